#include "yuv422.h"

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace vdz_yuv {

const Coefficients kStandard = {0.0, 1.402, 0.344, 0.714, 1.772, 0.0};
const Coefficients kCalibrated = {0.0340861, 1.41159, 0.349382, 0.71879, 1.781, 0.00553894};

namespace {

// The six values stay within about -500..760, so the truncation cannot overflow an int.
inline unsigned char toByte(double v) {
  int i = static_cast<int>(v);
  if (i < 0) return 0;
  if (i > 255) return 255;
  return static_cast<unsigned char>(i);
}

template <Order O>
void groupOne(unsigned char* out, const unsigned char* in, const Coefficients& c) {
  const int u = O == Order::UYVY ? in[0] : in[1];
  const int y0 = O == Order::UYVY ? in[1] : in[0];
  const int v = O == Order::UYVY ? in[2] : in[3];
  const int y1 = O == Order::UYVY ? in[3] : in[2];
  const double du = u - 128.0;
  const double dv = v - 128.0;
  const double ys[2] = {static_cast<double>(y0), static_cast<double>(y1)};
  for (int p = 0; p < 2; ++p) {
    const double y = ys[p];
    out[3 * p] = toByte((y + c.rU * du) + c.rV * dv);
    out[3 * p + 1] = toByte((y - c.gU * du) - c.gV * dv);
    out[3 * p + 2] = toByte((y + c.bU * du) + c.bV * dv);
  }
}

template <Order O>
void convertScalar(unsigned char* rgb, const unsigned char* yuv, std::size_t groups,
                   const Coefficients& c) {
  for (std::size_t g = 0; g < groups; ++g) groupOne<O>(rgb + 6 * g, yuv + 4 * g, c);
}

// Lanes are laid out so that three vectors hold R0 G0 | B0 R1 | G1 B1, the output order.
// G's subtractions become additions of negated coefficients, which IEEE arithmetic
// rounds identically. Truncation is cvttpd2dq; the two saturating packs clamp to 0..255
// exactly as the scalar rule does.
template <Order O>
void convertPacked(unsigned char* rgb, const unsigned char* yuv, std::size_t groups,
                   const Coefficients& c) {
  const __m128d u0 = _mm_set_pd(-c.gU, c.rU), v0 = _mm_set_pd(-c.gV, c.rV);
  const __m128d u1 = _mm_set_pd(c.rU, c.bU), v1 = _mm_set_pd(c.rV, c.bV);
  const __m128d u2 = _mm_set_pd(c.bU, -c.gU), v2 = _mm_set_pd(c.bV, -c.gV);
  // U and V lose their offset as integers, which is exact.
  const __m128i bias =
      O == Order::UYVY ? _mm_set_epi32(0, 128, 0, 128) : _mm_set_epi32(128, 0, 128, 0);
  const __m128i zero = _mm_setzero_si128();
  for (std::size_t g = 0; g < groups; ++g) {
    std::int32_t word;
    std::memcpy(&word, yuv + 4 * g, 4);
    __m128i x = _mm_cvtsi32_si128(word);
    x = _mm_unpacklo_epi16(_mm_unpacklo_epi8(x, zero), zero);
    x = _mm_sub_epi32(x, bias);
    const __m128d lo = _mm_cvtepi32_pd(x);                           // byte 0, byte 1
    const __m128d hi = _mm_cvtepi32_pd(_mm_shuffle_epi32(x, 0x0E));  // byte 2, byte 3
    __m128d du, dv, y0, y1, y01;
    if (O == Order::UYVY) {
      du = _mm_unpacklo_pd(lo, lo);
      y0 = _mm_unpackhi_pd(lo, lo);
      dv = _mm_unpacklo_pd(hi, hi);
      y1 = _mm_unpackhi_pd(hi, hi);
      y01 = _mm_unpackhi_pd(lo, hi);
    } else {
      y0 = _mm_unpacklo_pd(lo, lo);
      du = _mm_unpackhi_pd(lo, lo);
      y1 = _mm_unpacklo_pd(hi, hi);
      dv = _mm_unpackhi_pd(hi, hi);
      y01 = _mm_unpacklo_pd(lo, hi);
    }
    const __m128d a = _mm_add_pd(_mm_add_pd(y0, _mm_mul_pd(u0, du)), _mm_mul_pd(v0, dv));
    const __m128d b = _mm_add_pd(_mm_add_pd(y01, _mm_mul_pd(u1, du)), _mm_mul_pd(v1, dv));
    const __m128d d = _mm_add_pd(_mm_add_pd(y1, _mm_mul_pd(u2, du)), _mm_mul_pd(v2, dv));
    const __m128i ab = _mm_unpacklo_epi64(_mm_cvttpd_epi32(a), _mm_cvttpd_epi32(b));
    const __m128i w = _mm_packs_epi32(ab, _mm_cvttpd_epi32(d));
    const __m128i bytes = _mm_packus_epi16(w, w);
    unsigned char* out = rgb + 6 * g;
    if (g + 1 < groups) {
      // The two spare bytes land on the next group's place, which is written next.
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
    } else {
      const std::uint64_t six = static_cast<std::uint64_t>(_mm_cvtsi128_si64(bytes));
      std::memcpy(out, &six, 6);
    }
  }
}

bool overlaps(const unsigned char* rgb, const unsigned char* yuv, std::size_t groups) {
  const std::uintptr_t o = reinterpret_cast<std::uintptr_t>(rgb);
  const std::uintptr_t i = reinterpret_cast<std::uintptr_t>(yuv);
  return o < i + 4 * groups && i < o + 6 * groups;
}

}  // namespace

void convert(unsigned char* rgb, const unsigned char* yuv, std::size_t groups, Order order,
             const Coefficients& c) noexcept {
  if (groups == 0) return;
  const bool packed = groups >= 2 && !overlaps(rgb, yuv, groups);
  if (order == Order::UYVY) {
    if (packed)
      convertPacked<Order::UYVY>(rgb, yuv, groups, c);
    else
      convertScalar<Order::UYVY>(rgb, yuv, groups, c);
  } else {
    if (packed)
      convertPacked<Order::YUYV>(rgb, yuv, groups, c);
    else
      convertScalar<Order::YUYV>(rgb, yuv, groups, c);
  }
}

}  // namespace vdz_yuv
