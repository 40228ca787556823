#include "OneShotInflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include "InflateCheck.h"

namespace vdz::archive {

namespace {

// One decompressor per thread, made on first use.
libdeflate_decompressor* threadDecompressor() {
  struct Holder {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ~Holder() { libdeflate_free_decompressor(d); }
  };
  thread_local Holder holder;
  return holder.d;
}

}  // namespace

bool inflateWhole(bool zlibWrapper, const char* in, std::size_t inLen, char* out,
                  std::size_t capacity, std::size_t* produced) {
  if (in == nullptr || out == nullptr || produced == nullptr) return false;
  std::size_t used = 0, got = 0;
  if (!zlibWrapper) {
    // Nothing checks raw deflate data: decoded under zlib's rules themselves.
    if (!inflateRawZlibRules(reinterpret_cast<const unsigned char*>(in), inLen,
                             reinterpret_cast<unsigned char*>(out), capacity, &got, &used))
      return false;
    *produced = got;
    return true;
  }
  libdeflate_decompressor* d = threadDecompressor();
  if (d == nullptr) return false;
  // The decoder checks the stream's Adler-32 against the bytes it produced.
  if (libdeflate_zlib_decompress_ex(d, in, inLen, out, capacity, &used, &got) != LIBDEFLATE_SUCCESS)
    return false;
  *produced = got;
  return true;
}

int uncompressOneShot(char* out, unsigned long* len, const char* in, unsigned long inLen) {
  std::size_t got = 0;
  if (len != nullptr && inflateWhole(true, in, inLen, out, *len, &got)) {
    *len = got;
    return Z_OK;
  }
  return uncompress(reinterpret_cast<Bytef*>(out), len, reinterpret_cast<const Bytef*>(in), inLen);
}

}  // namespace vdz::archive
