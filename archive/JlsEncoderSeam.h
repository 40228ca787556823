// The JPEG-LS encoder as the frame compression sees it, so that frames can be encoded
// by whatever codec the library has and tests can put in a fake one. Internal.
#ifndef VDZ_JLS_ENCODER_SEAM_H
#define VDZ_JLS_ENCODER_SEAM_H

namespace vdz::archive {

class JlsEncoder {
 public:
  virtual ~JlsEncoder() = default;
  // 0, or the codec's code.
  virtual int param(int width, int height, const char* type) = 0;
  virtual int encode(const unsigned char* data, int len, unsigned char* out, int outSize,
                     int* written) = 0;
};

// A new encoder for one frame (the caller deletes it), or null when there is no codec.
using JlsEncoderFactory = JlsEncoder* (*)();
JlsEncoder* newJlsEncoder();
// Replaces the factory (tests); null restores the library's own.
void setJlsEncoderFactory(JlsEncoderFactory factory);

}  // namespace vdz::archive

#endif
