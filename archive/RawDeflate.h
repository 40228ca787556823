// Raw deflate decoding on zlib's inflate (window bits -15), with the largest piece handed
// to zlib at once as a parameter so that the piece boundaries can be tested. Internal.
#ifndef VDZ_RAW_DEFLATE_H
#define VDZ_RAW_DEFLATE_H

namespace vdz::archive {

// One inflate call with the finish flag; output capacity min(*len, outLimit).
int inflateRawOnce(char* out, unsigned long* len, const char* in, unsigned int inLen,
                   unsigned long outLimit);
// Input and output offered in pieces of at most piece bytes.
int inflateRawPieces(char* out, long* len, const char* in, long inLen, unsigned long piece);

}  // namespace vdz::archive

#endif
