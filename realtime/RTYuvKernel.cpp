#include "RTYuvKernel.h"

#include <emmintrin.h>

namespace rtyuv {

namespace {

// Calibrated coefficients of the camera channels.
constexpr double kRU = 0.0340861, kRV = 1.41159;
constexpr double kGU = 0.349382, kGV = 0.71879;
constexpr double kBU = 1.781, kBV = 0.00553894;

// The six products of every sample value: the same doubles the rule multiplies out per
// pixel, so taking them from here changes no result.
struct Products {
  double rU[256], rV[256], gU[256], gV[256], bU[256], bV[256];
  Products() {
    for (int s = 0; s < 256; ++s) {
      double d = double(s - 128);
      rU[s] = kRU * d;
      rV[s] = kRV * d;
      gU[s] = kGU * d;
      gV[s] = kGV * d;
      bU[s] = kBU * d;
      bV[s] = kBV * d;
    }
  }
};

const Products& products() {
  static const Products p;
  return p;
}

uint8_t clampTrunc(double x) {
  int i = int(x);  // toward zero
  return uint8_t(i < 0 ? 0 : (i > 255 ? 255 : i));
}

}  // namespace

void pixel(int y, int u, int v, uint8_t out[3]) {
  double du = double(u - 128), dv = double(v - 128), dy = double(y);
  out[0] = clampTrunc((dy + kRU * du) + kRV * dv);
  out[1] = clampTrunc((dy - kGU * du) - kGV * dv);
  out[2] = clampTrunc((dy + kBU * du) + kBV * dv);
}

void convertGroups(uint8_t* rgb, const uint8_t* yuv, size_t groups, Order order) {
  const Products& p = products();
  const int iy0 = order == Order::YUYV ? 0 : 1, iu = order == Order::YUYV ? 1 : 0;
  const int iy1 = order == Order::YUYV ? 2 : 3, iv = order == Order::YUYV ? 3 : 2;
  const __m128i zero = _mm_setzero_si128();
  for (size_t g = 0; g < groups; ++g, yuv += 4, rgb += 6) {
    const uint8_t u = yuv[iu], v = yuv[iv];
    // Both pixels of the group in one register: lane 0 the first, lane 1 the second.
    const __m128d y = _mm_set_pd(double(yuv[iy1]), double(yuv[iy0]));
    const __m128d r = _mm_add_pd(_mm_add_pd(y, _mm_set1_pd(p.rU[u])), _mm_set1_pd(p.rV[v]));
    const __m128d gr = _mm_sub_pd(_mm_sub_pd(y, _mm_set1_pd(p.gU[u])), _mm_set1_pd(p.gV[v]));
    const __m128d b = _mm_add_pd(_mm_add_pd(y, _mm_set1_pd(p.bU[u])), _mm_set1_pd(p.bV[v]));
    // Truncate toward zero, then saturate to 0..255 while narrowing: r0 r1 g0 g1 b0 b1.
    const __m128i rg = _mm_unpacklo_epi64(_mm_cvttpd_epi32(r), _mm_cvttpd_epi32(gr));
    const __m128i bz = _mm_cvttpd_epi32(b);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(rg, bz), zero);
    const uint64_t w = uint64_t(_mm_cvtsi128_si64(bytes));
    rgb[0] = uint8_t(w);
    rgb[1] = uint8_t(w >> 16);
    rgb[2] = uint8_t(w >> 32);
    rgb[3] = uint8_t(w >> 8);
    rgb[4] = uint8_t(w >> 24);
    rgb[5] = uint8_t(w >> 40);
  }
}

}  // namespace rtyuv
