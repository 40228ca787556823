#include "JlsEncoderSeam.h"

#include <atomic>

namespace vdz::archive {
namespace {

// The library has no JPEG-LS encoder of its own yet: frames stay raw.
JlsEncoder* noCodec() { return nullptr; }

std::atomic<JlsEncoderFactory> g_factory{noCodec};

}  // namespace

JlsEncoder* newJlsEncoder() { return g_factory.load()(); }

void setJlsEncoderFactory(JlsEncoderFactory factory) {
  g_factory.store(factory != nullptr ? factory : noCodec);
}

}  // namespace vdz::archive
