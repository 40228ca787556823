/*
 * Decodes raw deflate data for the two CZipShot entry points. Both try inflateWhole first; on
 * false they start again from the first input byte with zlib, in a single call for ungz and in a
 * loop of pieces for ungz_l. *len is the capacity going in and is changed only when the stream's
 * end was reached, so the zlib attempt still sees the full room.
 */
#include "RawDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include "CZipShot.h"
#include "OneShotInflate.h"

namespace vdz::archive {

int inflateRawOnce(char* out, unsigned long* len, const char* in, unsigned int inLen,
                   unsigned long outLimit) {
  if (len == nullptr || (in == nullptr && inLen > 0) || (out == nullptr && *len > 0)) {
    return Z_STREAM_ERROR;
  }
  // inflate refuses a null next_out even with no room, so a null buffer of length 0 is given this
  // address instead.
  unsigned char dummy = 0;
  z_stream s{};
  s.next_in = in != nullptr ? reinterpret_cast<Bytef*>(const_cast<char*>(in)) : &dummy;
  s.avail_in = inLen;
  s.next_out = out != nullptr ? reinterpret_cast<Bytef*>(out) : &dummy;
  // avail_out is 32 bits wide: without the clamp a capacity of 0x100000010 would be cut to 16.
  s.avail_out = static_cast<uInt>(std::min<unsigned long>({*len, outLimit, 0xffffffffUL}));
  int rc = inflateInit2(&s, -MAX_WBITS);
  if (rc != Z_OK) return rc;
  rc = inflate(&s, Z_FINISH);
  if (rc == Z_STREAM_END) {
    *len = s.total_out;
    return inflateEnd(&s);
  }
  if (rc == Z_BUF_ERROR && s.avail_in == 0 && s.avail_out == 0) {
    // Output full and input used up: the stream is cut short only when no more output
    // can come out of what was read; one byte of scratch room tells.
    unsigned char scratch = 0;
    s.next_out = &scratch;
    s.avail_out = 1;
    int probe = inflate(&s, Z_FINISH);
    inflateEnd(&s);
    // Example: 11 decoded bytes into room for 10. If the input is used up, the probe yields the
    // eleventh byte and the answer is "buffer too small"; if no byte comes out, the stream was
    // truncated, a data error.
    return (probe == Z_STREAM_END || s.avail_out == 0) ? Z_BUF_ERROR : Z_DATA_ERROR;
  }
  inflateEnd(&s);
  if (rc == Z_NEED_DICT) return Z_DATA_ERROR;
  if (rc == Z_BUF_ERROR) return s.avail_in > 0 || s.avail_out == 0 ? Z_BUF_ERROR : Z_DATA_ERROR;
  return rc;
}

int inflateRawPieces(char* out, long* len, const char* in, long inLen, unsigned long piece) {
  if (len == nullptr || *len < 0 || inLen < 0 || (in == nullptr && inLen > 0) ||
      (out == nullptr && *len > 0) || piece == 0) {
    return Z_STREAM_ERROR;
  }
  piece = std::min<unsigned long>(piece, 0xffffffffUL);
  unsigned char dummy = 0;
  z_stream s{};
  int rc = inflateInit2(&s, -MAX_WBITS);
  if (rc != Z_OK) return rc;
  s.next_in = in != nullptr ? reinterpret_cast<Bytef*>(const_cast<char*>(in)) : &dummy;
  // Both counts start at 0 so that the loop's first pass loads the first pieces. The pointers are
  // set only once: zlib advances them, and the pieces lie end to end.
  s.avail_in = 0;
  s.next_out = out != nullptr ? reinterpret_cast<Bytef*>(out) : &dummy;
  s.avail_out = 0;
  std::uint64_t restIn = static_cast<std::uint64_t>(inLen);
  std::uint64_t restOut = static_cast<std::uint64_t>(*len);
  for (;;) {
    // With inLen 10 and piece 4 the rounds offer 4, 4 and 2 bytes. Refilling before the call means
    // that a call without progress cannot be helped by bytes still held back.
    if (s.avail_in == 0 && restIn > 0) {
      s.avail_in = static_cast<uInt>(std::min<std::uint64_t>(restIn, piece));
      restIn -= s.avail_in;
    }
    if (s.avail_out == 0 && restOut > 0) {
      s.avail_out = static_cast<uInt>(std::min<std::uint64_t>(restOut, piece));
      restOut -= s.avail_out;
    }
    uInt inBefore = s.avail_in;
    uInt outBefore = s.avail_out;
    rc = inflate(&s, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    // No progress means the capacity is filled or the input ended before the stream.
    bool stuck =
        rc == Z_BUF_ERROR || (rc == Z_OK && s.avail_in == inBefore && s.avail_out == outBefore);
    if (rc == Z_NEED_DICT || (rc != Z_OK && rc != Z_BUF_ERROR) || stuck) {
      inflateEnd(&s);
      if (rc == Z_NEED_DICT) return Z_DATA_ERROR;
      // Truncated input gives Z_BUF_ERROR here, where inflateRawOnce answers Z_DATA_ERROR.
      return stuck ? Z_BUF_ERROR : rc;
    }
  }
  *len = static_cast<long>(s.total_out);
  return inflateEnd(&s);
}

}  // namespace vdz::archive

// The whole stream at hand: the fast one-shot road first; zlib answers whatever it leaves.
int CZipShot::ungz(char* out, unsigned long* len, const char* in, unsigned int inLen) {
  std::size_t got = 0;
  if (len != nullptr &&
      vdz::archive::inflateWhole(false, in, inLen, out, std::min(*len, 0xffffffffUL), &got)) {
    *len = got;
    return Z_OK;
  }
  return vdz::archive::inflateRawOnce(out, len, in, inLen, 0xffffffffUL);
}

int CZipShot::ungz_l(char* out, long* len, const char* in, long inLen) {
  std::size_t got = 0;
  // The sign tests keep a negative length from becoming a huge size_t; inflateRawPieces then
  // answers it with Z_STREAM_ERROR.
  if (len != nullptr && *len >= 0 && inLen >= 0 &&
      vdz::archive::inflateWhole(false, in, static_cast<std::size_t>(inLen), out,
                                 static_cast<std::size_t>(*len), &got)) {
    *len = static_cast<long>(got);
    return Z_OK;
  }
  return vdz::archive::inflateRawPieces(out, len, in, inLen, 0xffffffffUL);
}
