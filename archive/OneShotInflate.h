// One-shot inflate of a zlib stream or raw deflate data whose whole input is at hand, for
// pieces whose decoded length is known. The fast decoder answers where its answer is
// certain to be zlib's (the stream decodes whole into the room given and zlib would accept
// it); every other input is answered by zlib itself, so results, lengths and produced bytes
// are always those of zlib's one-shot calls. Internal.
#ifndef VDZ_ONE_SHOT_INFLATE_H
#define VDZ_ONE_SHOT_INFLATE_H

#include <cstddef>

namespace vdz::archive {

// True, with *produced, when in[0 .. inLen) decodes whole into out (capacity bytes) and
// zlib would decode it the same; false when only zlib can give the answer (out may then
// hold anything within its capacity). zlibWrapper: a zlib stream, else raw deflate data.
bool inflateWhole(bool zlibWrapper, const char* in, std::size_t inLen, char* out,
                  std::size_t capacity, std::size_t* produced);

// zlib's uncompress: the same result code, *len and bytes.
int uncompressOneShot(char* out, unsigned long* len, const char* in, unsigned long inLen);

}  // namespace vdz::archive

#endif
