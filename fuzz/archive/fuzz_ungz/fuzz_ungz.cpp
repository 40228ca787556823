// Fuzz target: CZipShot::ungz and ungz_l against zlib's own raw inflate.
//
// Input: bytes 0-1 choose the output capacity (little-endian, x 16), the rest is the
// raw deflate stream, placed at the end of its own buffer so over-reads fault.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CZipShot.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;
constexpr size_t kMaxOut = 2 << 20;

// zlib's verdict: decoded length, or -1 when the stream does not end within kMaxOut.
long reference(const uint8_t* in, size_t n, std::vector<uint8_t>* out) {
  out->resize(kMaxOut);
  z_stream s{};
  if (inflateInit2(&s, -MAX_WBITS) != Z_OK) std::abort();
  s.next_in = const_cast<uint8_t*>(in);
  s.avail_in = static_cast<uInt>(n);
  s.next_out = out->data();
  s.avail_out = static_cast<uInt>(out->size());
  int rc = inflate(&s, Z_FINISH);
  long len = rc == Z_STREAM_END ? static_cast<long>(s.total_out) : -1;
  inflateEnd(&s);
  return len;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  const size_t cap = (static_cast<size_t>(data[0]) | (static_cast<size_t>(data[1]) << 8)) * 16;
  const size_t n = size - 2;
  char* in = static_cast<char*>(std::malloc(n > 0 ? n : 1));
  std::memcpy(in, data + 2, n);
  static std::vector<uint8_t> want;
  const long ref = reference(data + 2, n, &want);

  std::vector<char> out(cap + 1);
  unsigned long len = cap;
  int rc = CZipShot::ungz(cap ? out.data() : nullptr, &len, in, static_cast<unsigned>(n));
  long llen = static_cast<long>(cap);
  std::vector<char> out2(cap + 1);
  int rc2 = CZipShot::ungz_l(cap ? out2.data() : nullptr, &llen, in, static_cast<long>(n));
  if (ref >= 0 && static_cast<size_t>(ref) <= cap) {
    if (rc != 0 || rc2 != 0) std::abort();
    if (len != static_cast<unsigned long>(ref) || llen != ref) std::abort();
    if (std::memcmp(out.data(), want.data(), len) != 0) std::abort();
    if (std::memcmp(out2.data(), want.data(), len) != 0) std::abort();
  } else if (ref >= 0) {
    if (rc != Z_BUF_ERROR || rc2 != Z_BUF_ERROR) std::abort();  // room too small
  } else if (rc == 0 || rc2 == 0) {
    std::abort();  // zlib finds no end within more room than we have
  }
  std::free(in);
  return 0;
}
