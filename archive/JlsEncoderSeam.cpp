/*
 * Hands out JPEG-LS encoders through a replaceable factory pointer: newJlsEncoder calls whichever
 * factory is stored, and the default one wraps a fresh CJPEG_LS in an adapter that owns it. The
 * pointer is atomic, so it can be swapped while other threads create encoders.
 */
#include "JlsEncoderSeam.h"

#include <atomic>
#include <new>

#include "CJPEG_LS.h"

namespace vdz::archive {
namespace {

// The library's own codec, one object per frame.
class CodecEncoder : public JlsEncoder {
 public:
  explicit CodecEncoder(CJPEG_LS* codec) : m_codec(codec) {}
  ~CodecEncoder() override { delete m_codec; }
  int param(int width, int height, const char* type) override {
    return m_codec->JLSEncoderParam(width, height, type);
  }
  int encode(const unsigned char* data, int len, unsigned char* out, int outSize,
             int* written) override {
    return m_codec->JLSEncoder(data, len, out, outSize, written);
  }

 private:
  CJPEG_LS* m_codec;
};

JlsEncoder* libraryCodec() {
  CJPEG_LS* codec = new (std::nothrow) CJPEG_LS;
  if (codec == nullptr) return nullptr;
  JlsEncoder* e = new (std::nothrow) CodecEncoder(codec);
  // No adapter exists to delete the codec when the second allocation fails, so it is freed here.
  if (e == nullptr) delete codec;
  return e;
}

std::atomic<JlsEncoderFactory> g_factory{libraryCodec};

}  // namespace

JlsEncoder* newJlsEncoder() { return g_factory.load()(); }

void setJlsEncoderFactory(JlsEncoderFactory factory) {
  g_factory.store(factory != nullptr ? factory : libraryCodec);
}

}  // namespace vdz::archive
