// The exported camera image helpers over the YUV kernel.
#include <cstdint>
#include <cstring>

#include "RTFerryImage.h"
#include "RTYuvKernel.h"

namespace {

// Writes pixel pair by pair into the MATLAB planes; `n` pixels, `w` columns, `h` rows.
void toPlanes(uint8_t* out, const uint8_t* yuv, uint64_t n, uint64_t w, uint64_t h,
              rtyuv::Order order) {
  uint8_t pair[6];
  // Four input bytes carry two pixels, so an odd last pixel stays unwritten: with n = 5 the loop
  // ends after pixels 0 to 3.
  for (uint64_t k = 0; k + 1 < n; k += 2, yuv += 4) {
    rtyuv::convertGroups(pair, yuv, 1, order);
    for (int i = 0; i < 2; ++i) {
      uint64_t px = k + uint64_t(i);
      // The planes are column-major, so the index is the column times the height plus the row.
      // With w = 4 and h = 2, pixel 5 is column 1, row 1 and lands at 1 * 2 + 1 = 3.
      uint64_t at = (px % w) * h + px / w;
      out[at] = pair[3 * i];
      out[n + at] = pair[3 * i + 1];
      out[2 * n + at] = pair[3 * i + 2];
    }
  }
}

}  // namespace

extern "C" {

RTI_EXPORT int qxConvertYUVtoRGB(char* yuv, char* rgb, short width, short height, int mode) {
  long pixels = long(width) * long(height);
  if (pixels < 1 || !yuv || !rgb) return 0;
  rtyuv::convertGroups(reinterpret_cast<uint8_t*>(rgb), reinterpret_cast<const uint8_t*>(yuv),
                       size_t(pixels / 2), rtyuv::orderOfMode(mode));
  return 0;
}

RTI_EXPORT void QRTyuv2rgb4matlab(unsigned char* rgb, const unsigned char* yuv, unsigned width,
                                  unsigned height, int mode) {
  uint64_t n = uint64_t(width) * uint64_t(height);
  if (n == 0 || !rgb || !yuv) return;
  toPlanes(rgb, yuv, n, width, height, rtyuv::orderOfMode(mode));
}

RTI_EXPORT void QRTbgrx2rgb4matlab(unsigned char* rgb, const unsigned char* pixels, int width,
                                   int height) {
  if (width <= 0 || height <= 0 || !rgb || !pixels) return;
  const size_t w = size_t(width), h = size_t(height), n = w * h;
  for (size_t r = 0; r < h; ++r) {
    for (size_t c = 0; c < w; ++c) {
      const unsigned char* px = pixels + (r * w + c) * 4;
      size_t at = c * h + r;
      // Byte 0 of each 4-byte pixel is skipped; bytes 1, 2 and 3 go to the first, second and third
      // plane.
      rgb[at] = px[1];
      rgb[n + at] = px[2];
      rgb[2 * n + at] = px[3];
    }
  }
}

// `position` counts from 1 and the copy is cut at the end of `size`: size 10, position 8 and
// length 5 leave room for 3 bytes. A length of 0 or less copies nothing, yet the address of the
// position is still returned. The two ranges may overlap, since memmove does the copy.
RTI_EXPORT void* QRTmemcpy(void* dst, long position, long size, const void* src, long length) {
  if (!dst || !src || position < 1 || position > size) return nullptr;
  char* at = static_cast<char*>(dst) + (position - 1);
  long room = size - position + 1;
  long n = length < room ? length : room;
  if (n > 0) std::memmove(at, src, size_t(n));
  return at;
}

}  // extern "C"
