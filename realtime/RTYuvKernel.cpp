#include "RTYuvKernel.h"

#include "yuv422.h"

namespace rtyuv {

namespace {

uint8_t clampTrunc(double x) {
  int i = int(x);  // toward zero
  return uint8_t(i < 0 ? 0 : (i > 255 ? 255 : i));
}

}  // namespace

void pixel(int y, int u, int v, uint8_t out[3]) {
  const vdz_yuv::Coefficients& c = vdz_yuv::kCalibrated;
  double du = double(u - 128), dv = double(v - 128), dy = double(y);
  out[0] = clampTrunc((dy + c.rU * du) + c.rV * dv);
  out[1] = clampTrunc((dy - c.gU * du) - c.gV * dv);
  out[2] = clampTrunc((dy + c.bU * du) + c.bV * dv);
}

// The camera helpers share voridevedoz's kernel (compiled into this library as well), so
// both libraries turn the same frame into the same bytes.
void convertGroups(uint8_t* rgb, const uint8_t* yuv, size_t groups, Order order) {
  vdz_yuv::convert(rgb, yuv, groups,
                   order == Order::YUYV ? vdz_yuv::Order::YUYV : vdz_yuv::Order::UYVY,
                   vdz_yuv::kCalibrated);
}

}  // namespace rtyuv
