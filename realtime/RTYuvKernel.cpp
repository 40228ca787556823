#include "RTYuvKernel.h"

#include <emmintrin.h>

#include <cstring>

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

namespace {

// R, G and B of both pixels of one group as packed doubles (lane 0 the first pixel), in the
// rule's order of additions.
struct GroupValues {
  __m128d r, g, b;
};

inline GroupValues groupValues(const Products& p, const uint8_t* yuv, int iy0, int iu, int iy1,
                               int iv) {
  const uint8_t u = yuv[iu], v = yuv[iv];
  const __m128d y = _mm_set_pd(double(yuv[iy1]), double(yuv[iy0]));
  return {_mm_add_pd(_mm_add_pd(y, _mm_set1_pd(p.rU[u])), _mm_set1_pd(p.rV[v])),
          _mm_sub_pd(_mm_sub_pd(y, _mm_set1_pd(p.gU[u])), _mm_set1_pd(p.gV[v])),
          _mm_add_pd(_mm_add_pd(y, _mm_set1_pd(p.bU[u])), _mm_set1_pd(p.bV[v]))};
}

// Truncates toward zero (cvttpd) and saturates to 0..255 while narrowing (packs, packus).
inline __m128i toBytes(__m128i r, __m128i g, __m128i b) {
  return _mm_packus_epi16(_mm_packs_epi32(r, g), _mm_packs_epi32(b, _mm_setzero_si128()));
}

}  // namespace

void convertGroups(uint8_t* rgb, const uint8_t* yuv, size_t groups, Order order) {
  const Products& p = products();
  const int iy0 = order == Order::YUYV ? 0 : 1, iu = order == Order::YUYV ? 1 : 0;
  const int iy1 = order == Order::YUYV ? 2 : 3, iv = order == Order::YUYV ? 3 : 2;
  size_t g = 0;
  // Two groups at a time: four pixels per colour in one register. Each group is read before
  // anything of it is written, as the group-by-group rule does.
  for (; g + 2 <= groups; g += 2, yuv += 8, rgb += 12) {
    const GroupValues a = groupValues(p, yuv, iy0, iu, iy1, iv);
    const GroupValues c = groupValues(p, yuv + 4, iy0, iu, iy1, iv);
    // bytes: rA0 rA1 rC0 rC1 gA0 gA1 gC0 gC1 bA0 bA1 bC0 bC1
    const __m128i bytes =
        toBytes(_mm_unpacklo_epi64(_mm_cvttpd_epi32(a.r), _mm_cvttpd_epi32(c.r)),
                _mm_unpacklo_epi64(_mm_cvttpd_epi32(a.g), _mm_cvttpd_epi32(c.g)),
                _mm_unpacklo_epi64(_mm_cvttpd_epi32(a.b), _mm_cvttpd_epi32(c.b)));
    alignas(16) uint8_t t[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(t), bytes);
    const uint8_t out[12] = {t[0], t[4], t[8],  t[1], t[5], t[9],
                             t[2], t[6], t[10], t[3], t[7], t[11]};
    std::memcpy(rgb, out, 12);
  }
  for (; g < groups; ++g, yuv += 4, rgb += 6) {
    const GroupValues a = groupValues(p, yuv, iy0, iu, iy1, iv);
    alignas(16) uint8_t t[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(t),
                    toBytes(_mm_cvttpd_epi32(a.r), _mm_cvttpd_epi32(a.g), _mm_cvttpd_epi32(a.b)));
    // bytes: r0 r1 0 0 g0 g1 0 0 b0 b1
    const uint8_t out[6] = {t[0], t[4], t[8], t[1], t[5], t[9]};
    std::memcpy(rgb, out, 6);
  }
}

}  // namespace rtyuv
