// One-shot inflate of a zlib stream or raw deflate data whose whole input is at hand, for
// pieces whose decoded length is known, in one pass.
//
// A zlib stream carries the Adler-32 of its decoded bytes, which the fast decoder checks:
// its answer is taken as it stands. It reads a few streams zlib refuses (the lenient rules
// of InflateCheck.h: more than 286 literal/length or 30 distance codes in a header, length
// symbols 286-287 and distance symbols 30-31, the unused codewords of an empty or one-bit
// code, code lengths repeated past the header's count); such a stream whose check value
// fits what it decodes to gives 0 and those bytes where zlib gives -3. Raw deflate data
// carry no check: they are decoded under zlib's rules (inflateRawZlibRules). Every input
// the one pass leaves is answered by zlib itself, so results, lengths and produced bytes
// are otherwise those of zlib's one-shot calls. Internal.
#ifndef VDZ_ONE_SHOT_INFLATE_H
#define VDZ_ONE_SHOT_INFLATE_H

#include <cstddef>

namespace vdz::archive {

// True, with *produced, when in[0 .. inLen) decodes whole into out (capacity bytes) and its
// answer stands (above); false when only zlib can give the answer (out may then hold
// anything within its capacity). zlibWrapper: a zlib stream, else raw deflate data.
bool inflateWhole(bool zlibWrapper, const char* in, std::size_t inLen, char* out,
                  std::size_t capacity, std::size_t* produced);

// zlib's uncompress: the same result code, *len and bytes, but for the streams above.
int uncompressOneShot(char* out, unsigned long* len, const char* in, unsigned long inLen);

}  // namespace vdz::archive

#endif
