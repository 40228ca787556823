#include "OneShotInflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <cstdint>
#include <system_error>
#include <thread>

#include "InflateCheck.h"

namespace vdz::archive {

namespace {

// From this input size on raw deflate data are walked on a second thread while they are
// decoded.
constexpr std::size_t kWalkAside = std::size_t(256) << 10;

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
                  std::size_t capacity, std::size_t* produced, bool walkBeside) {
  if (in == nullptr || out == nullptr || produced == nullptr) return false;
  libdeflate_decompressor* d = threadDecompressor();
  if (d == nullptr) return false;
  std::size_t used = 0, got = 0;
  if (zlibWrapper) {
    // The decoder checks the stream's Adler-32 against the bytes it produced.
    if (libdeflate_zlib_decompress_ex(d, in, inLen, out, capacity, &used, &got) !=
        LIBDEFLATE_SUCCESS)
      return false;
    *produced = got;
    return true;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(in);
  InflateWalk walk;
  std::thread aside;
  if (walkBeside && inLen >= kWalkAside) {
    try {
      aside = std::thread([&walk, bytes, inLen] { walk = walkInflate(bytes, inLen, false); });
    } catch (const std::system_error&) {
      // No thread to spare: walk after decoding.
    }
  }
  const libdeflate_result r =
      libdeflate_deflate_decompress_ex(d, in, inLen, out, capacity, &used, &got);
  if (aside.joinable())
    aside.join();
  else if (r == LIBDEFLATE_SUCCESS)
    walk = walkInflate(bytes, inLen, false, walkBeside ? kWalkSplitFrom : SIZE_MAX);
  // Both decoders must have read the stream to the same end.
  if (r != LIBDEFLATE_SUCCESS || !walk.accepted || walk.produced != got || walk.used != used)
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
