// Camera conversions under arbitrary image sizes and modes: the first 5 input bytes give
// width, height (16-bit each) and mode, the rest is the frame. Sizes are capped to what the
// frame holds, which ends its allocation, so any read or write past the image faults.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "RTFerryImage.h"
#include "RTYuvKernel.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > 5 + 65536) return 0;
  int w = int(int16_t(data[0] | data[1] << 8)) % 300,
      h = int(int16_t(data[2] | data[3] << 8)) % 300;
  int mode = data[4] & 3;
  const uint8_t* frame = data + 5;
  size_t n = size - 5;
  long pixels = long(w) * long(h);
  if (pixels > long(n / 2)) return 0;
  std::unique_ptr<uint8_t[]> yuv(new uint8_t[n]);
  std::memcpy(yuv.get(), frame, n);
  const uint8_t* in = yuv.get() + n - (pixels > 0 ? size_t(pixels) * 2 : 0);
  size_t outSize = pixels > 0 ? size_t(pixels) * 3 : 0;
  std::unique_ptr<uint8_t[]> rgb(new uint8_t[outSize + 1]);
  uint8_t* out = rgb.get() + 1;
  qxConvertYUVtoRGB(reinterpret_cast<char*>(const_cast<uint8_t*>(in)), reinterpret_cast<char*>(out),
                    short(w), short(h), mode);
  rtyuv::Order order = rtyuv::orderOfMode(mode);
  for (long g = 0; g < pixels / 2; ++g) {
    const uint8_t* p = in + 4 * g;
    int y0 = order == rtyuv::Order::YUYV ? p[0] : p[1],
        u = order == rtyuv::Order::YUYV ? p[1] : p[0];
    int y1 = order == rtyuv::Order::YUYV ? p[2] : p[3],
        v = order == rtyuv::Order::YUYV ? p[3] : p[2];
    uint8_t e[6];
    rtyuv::pixel(y0, u, v, e);
    rtyuv::pixel(y1, u, v, e + 3);
    if (std::memcmp(e, out + 6 * g, 6) != 0) abort();
  }
  if (w > 0 && h > 0) {
    QRTyuv2rgb4matlab(out, in, unsigned(w), unsigned(h), mode);
    if (size_t(pixels) * 4 <= n) QRTbgrx2rgb4matlab(out, yuv.get() + n - size_t(pixels) * 4, w, h);
  }
  return 0;
}
