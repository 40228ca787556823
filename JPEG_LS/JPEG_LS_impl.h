// Inline bit I/O, marker codes and the shared scan-coding templates of CJPEG_LS. Included only
// by the codec's own sources; each lossless/near-lossless source instantiates what it needs.
#ifndef VDZ_JPEG_LS_IMPL_H
#define VDZ_JPEG_LS_IMPL_H

#include "CJPEG_LS.h"

#include <cstdlib>

// The per-sample helpers are forced inline into the line loops.
#define JLS_HOT inline __attribute__((always_inline))

namespace jls_detail {
// (v ^ s) - s with s 0 or -1: v or -v without a branch.
inline int apply_sign(int v, int s) { return (v ^ s) - s; }
// Median edge predictor. With ra 100 and rb 110, an rc of 112 gives 100, an rc of 95 gives 110,
// and an rc of 104 gives 100 + 110 - 104 = 106, so the result stays between ra and rb.
inline int median_predict(int ra, int rb, int rc) {
  int mx = ra > rb ? ra : rb;
  int mn = ra > rb ? rb : ra;
  if (rc >= mx) return mn;
  if (rc <= mn) return mx;
  return ra + rb - rc;
}
// Golomb parameter: the smallest k with n * 2^k >= a. The unsigned compare cannot wrap for
// a below 2^31, and the loop ends by k = 31.
inline int golomb_k(int n, int a) {
  // For n 4 and a 30 the left side runs 4, 8, 16, 32, so k is 3.
  int k = 0;
  while ((static_cast<unsigned>(n) << k) < static_cast<unsigned>(a) && k < 31) ++k;
  return k;
}
// Largest Golomb parameter a valid stream can need; larger ones only come from damaged data.
constexpr int kMaxK = 17;

// Marker codes.
constexpr int kSOI = 0xFFD8, kEOI = 0xFFD9, kSOS = 0xFFDA, kDRI = 0xFFDD, kSOF55 = 0xFFF7,
              kLSE = 0xFFF8, kRST0 = 0xFFD0;

// Returns the exponent, not the power: 256 gives 8 and 257 gives 9. The result is at least
// `minimum`, and the search stops at 30 so the shift stays within an int.
inline int smallest_pow2_at_least(int minimum, int value) {
  int b = minimum;
  while ((1 << b) < value && b < 30) ++b;
  return b;
}
}  // namespace jls_detail

// ---------------------------------------------------------------- bit writer

JLS_HOT void CJPEG_LS::emit_byte() {
  // Flushing comes before the store, so there is room for the byte taken from the top of the
  // register.
  if (m_fp >= BUFSIZE) flushbuff();
  unsigned b = m_reg >> 24;
  m_buff[m_fp++] = static_cast<unsigned char>(b);
  if (b == 0xFF) {
    // The next byte starts with a stuffed 0 bit.
    m_reg = (m_reg << 7) & 0x7FFFFFFFu;
    // Only 7 places come free, because the stuffed 0 now fills the top bit of the register.
    m_bits += 7;
  } else {
    m_reg <<= 8;
    m_bits += 8;
  }
}

// m_bits counts the free low bits of m_reg. Each call leaves at least 25 free, so n may be up to
// 24 without running out of the register. v must have no bits set above its low n, or they would
// be ORed into bits already queued.
JLS_HOT void CJPEG_LS::put_bits(unsigned v, int n) {
  m_bits -= n;
  m_reg |= v << m_bits;
  while (m_bits <= 24) emit_byte();
}

// The free low bits of m_reg are already 0, so writing zeros only moves the counter. Steps of 24
// keep m_bits above 0 until emit_byte makes room again.
JLS_HOT void CJPEG_LS::put_zeros(int n) {
  while (n > 0) {
    int s = n > 24 ? 24 : n;
    m_bits -= s;
    while (m_bits <= 24) emit_byte();
    n -= s;
  }
}

// Writes m as (m >> k) zeros, a 1, then the k low bits. For m 13 and k 2, high is 3 and low is
// binary 101, giving the six bits 000101. When high reaches the limit, an escape is written
// instead: `limit` zeros, a 1, and m - 1 in m_qbpp bits. get_golomb must be called with the same k
// and limit.
JLS_HOT void CJPEG_LS::put_golomb(int m, int k, int limit) {
  int high = m >> k;
  if (high < limit) {
    unsigned low = (1u << k) | (static_cast<unsigned>(m) & ((1u << k) - 1));
    // The leading zeros come for free when the whole code fits one put_bits call; longer codes are
    // split so that no call passes its width limit.
    if (high + 1 + k <= 24) {
      put_bits(low, high + 1 + k);
    } else {
      put_zeros(high);
      put_bits(low, k + 1);
    }
  } else {
    put_zeros(limit);
    put_bits((1u << m_qbpp) | static_cast<unsigned>(m - 1), m_qbpp + 1);
  }
}

// ---------------------------------------------------------------- bit reader

JLS_HOT int CJPEG_LS::get_byte() {
  if (__builtin_expect(m_fp >= BUFSIZE, 0)) {
    // After the end of data the reader supplies zeros, so decoding carries on without a test per
    // sample; the line decoders look at m_eod once the line is finished.
    if (m_eod) return 0;
    return fillinbuff();
  }
  return m_buff[m_fp++];
}

// In the reader m_bits is the shift for the next byte, so 24 - m_bits bits are valid. The loop
// normally stops with at least 25 of them, or with at least 17 when a 0xFF has to wait. That
// minimum covers a read of kMaxK bits.
JLS_HOT void CJPEG_LS::fill() {
  while (m_bits >= 0) {
    int b = get_byte();
    if (b != 0xFF) {
      m_reg |= static_cast<unsigned>(b) << m_bits;
      m_bits -= 8;
    } else {
      // A 0xFF must be taken together with its successor, and with m_bits at 7 or less the pair
      // does not fit. The byte is put back and read again on a later fill.
      if (m_bits <= 7) {
        --m_fp;
        return;
      }
      unsigned c = static_cast<unsigned>(get_byte());
      m_reg |= 0xFFu << m_bits;
      // A set top bit means no stuffed bit follows the 0xFF, so both bytes go in whole. Otherwise
      // the top bit of c is the stuffed 0; shifting by one less lays it over the last 1 of the
      // 0xFF, and only 15 bits are added.
      if (c & 0x80) {
        m_reg |= c << (m_bits - 8);
        m_bits -= 16;
      } else {
        m_reg |= c << (m_bits - 7);
        m_bits -= 15;
      }
    }
  }
}

JLS_HOT void CJPEG_LS::skip_bits(int n) {
  m_reg <<= n;
  m_bits += n;
  fill();
}

// n must be at least 1, since a shift by 32 is undefined. Callers with a possible width of 0 test
// for it first.
JLS_HOT unsigned CJPEG_LS::get_bits(int n) {
  unsigned v = m_reg >> (32 - n);
  skip_bits(n);
  return v;
}

// Mapped error value of one limited-length Golomb code, or -1 for a code no encoder writes.
JLS_HOT int CJPEG_LS::get_golomb(int k, int limit) {
  int zeros = 0;
  unsigned top;
  // Zeros are counted a byte at a time. The limit test ends the loop on damaged data or on the
  // zeros supplied after the end of input.
  while ((top = m_reg >> 24) == 0) {
    zeros += 8;
    if (zeros > limit) return -1;
    skip_bits(8);
  }
  // top is nonzero here, so the table supplies the zeros before its first 1. For 000101 with k 2,
  // z is 3, the low bits are 1, and the result is (3 << 2) | 1 = 13.
  int z = m_zeroLUT[top];
  zeros += z;
  if (zeros < limit) {
    int n = z + 1 + k;
    // 24 - m_bits is the number of valid bits held. A code longer than that is taken in two steps,
    // with a refill between them.
    if (n <= 24 - m_bits) {
      // Unary end and the k low bits in one step.
      int low = k ? static_cast<int>((m_reg << (z + 1)) >> (32 - k)) : 0;
      skip_bits(n);
      return (zeros << k) | low;
    }
    skip_bits(z + 1);
    return (zeros << k) | (k ? static_cast<int>(get_bits(k)) : 0);
  }
  // Exactly `limit` zeros mark the escape code, whose value was stored less one.
  if (zeros > limit) return -1;
  skip_bits(z + 1);
  return static_cast<int>(get_bits(m_qbpp)) + 1;
}

// ---------------------------------------------------------------- context and sample coding

template <bool CL>
JLS_HOT int CJPEG_LS::context_of(int d1, int d2, int d3) const {
  if (CL) {
    // Gradients beyond the tables lie beyond T3 (< 4501): the outermost regions.
    d1 = d1 < -(LUTMAX - 1) ? -(LUTMAX - 1) : (d1 > LUTMAX - 1 ? LUTMAX - 1 : d1);
    d2 = d2 < -(LUTMAX - 1) ? -(LUTMAX - 1) : (d2 > LUTMAX - 1 ? LUTMAX - 1 : d2);
    d3 = d3 < -(LUTMAX - 1) ? -(LUTMAX - 1) : (d3 > LUTMAX - 1 ? LUTMAX - 1 : d3);
  }
  // The tables are indexed with signed gradients, so each pointer in m_lutp must have valid
  // entries on both sides of 0. A sum of 0 selects run mode; other sums go through m_classmap.
  return m_lutp[0][d1] + m_lutp[1][d2] + m_lutp[2][d3];
}

// Context index of every component of one pixel; true when all of them are 0 (run mode).
template <bool CL>
JLS_HOT bool CJPEG_LS::pixel_contexts(const pixel* prev, const pixel* cur, int* ctx) const {
  const int c = m_components;
  bool allzero = true;
  for (int k = 0; k < c; ++k) {
    // Neighbours of the same component lie c samples apart: prev[k + c] is above right, prev[k -
    // c] above left and cur[k - c] to the left. No early exit is possible, because regular coding
    // needs every context once one is nonzero.
    ctx[k] = context_of<CL>(prev[k + c] - prev[k], prev[k] - prev[k - c], prev[k - c] - cur[k - c]);
    allzero = allzero && ctx[k] == 0;
  }
  return allzero;
}

// Updates the statistics of context q after a sample. At m_RESET all three sums are halved so that
// newer samples weigh more. B is then brought back into -N < B <= 0, moving the correction C by at
// most one: with n_ 5 and b_ -6, b_ becomes -1 and C drops by one. q and e are evaluated several
// times, so pass plain variables. Encoder and decoder must run it with the same values to stay in
// step.
#define JLS_UPDATE_REGULAR(q, e, bstep)       \
  do {                                        \
    int n_ = m_N[q];                          \
    int b_ = m_B[q] + (bstep);                \
    int a_ = m_A[q] + ((e) < 0 ? -(e) : (e)); \
    if (n_ == m_RESET) {                      \
      a_ >>= 1;                               \
      b_ >>= 1;                               \
      n_ >>= 1;                               \
    }                                         \
    ++n_;                                     \
    m_A[q] = a_;                              \
    m_N[q] = n_;                              \
    if (b_ <= -n_) {                          \
      b_ += n_;                               \
      if (m_C[q] > -128) --m_C[q];            \
      if (b_ <= -n_) b_ = -n_ + 1;            \
    } else if (b_ > 0) {                      \
      b_ -= n_;                               \
      if (m_C[q] < 127) ++m_C[q];             \
      if (b_ > 0) b_ = 0;                     \
    }                                         \
    m_B[q] = b_;                              \
  } while (0)

// Codes one sample against its prediction. The order matters: the correction C, the Golomb
// parameter and the mapping all use the statistics from before this sample, and the update comes
// last, as in dec_regular.
template <bool NL>
JLS_HOT void CJPEG_LS::enc_regular(int q, int sign, int px, pixel* x) {
  using namespace jls_detail;
  const int s = sign < 0 ? -1 : 0;
  px += apply_sign(m_C[q], s);
  // A bit in m_highmask shows that the corrected prediction left the sample range; its sign tells
  // which end to clamp to.
  if (px & m_highmask) px = px < 0 ? 0 : m_alpha - 1;
  int e;
  if (!NL) {
    e = apply_sign(*x - px, s);
    // Errors are reduced modulo the alphabet to shorten the codes. With m_alpha 256 and
    // m_ceil_half_alpha 128, an error of 200 becomes -56, and the decoder's mask restores the
    // sample.
    if (e < 0) e += m_alpha;
    if (e >= m_ceil_half_alpha) e -= m_alpha;
  } else {
    e = m_qdiv[apply_sign(*x - px, s)];
    // The reconstruction is computed from e before its modulo reduction and stored back into the
    // line, so that later predictions see the value the decoder will have.
    int rx = px + apply_sign(m_qmul[e], s);
    if (rx & m_highmask) rx = rx < 0 ? 0 : m_alpha - 1;
    *x = static_cast<pixel>(rx);
    if (e < 0) e += m_range;
    if (e >= m_ceil_half_qbeta) e -= m_range;
  }
  const int k = golomb_k(m_N[q], m_A[q]);
  int em = e;
  // ~e exchanges e with -e - 1. With k 0 and a strongly negative bias this gives -1 the shortest
  // code instead of 0. The statistics below still take the plain e.
  if (!NL && k == 0 && 2 * m_B[q] <= -m_N[q]) em = ~e;
  // Folds signed errors into nonnegative ones: 3 becomes 6 and -3 becomes 5.
  const int merr = em >= 0 ? 2 * em : -2 * em - 1;
  put_golomb(merr, k, m_limit);
  JLS_UPDATE_REGULAR(q, e, NL ? e * m_qdiv_near : e);
}

// Mirror of enc_regular. Returns the sample, or -1 for damaged data; valid samples are never
// negative, so the two cannot be confused.
template <bool NL>
JLS_HOT int CJPEG_LS::dec_regular(int q, int sign, int px) {
  using namespace jls_detail;
  const int s = sign < 0 ? -1 : 0;
  px += apply_sign(m_C[q], s);
  if (px & m_highmask) px = px < 0 ? 0 : m_alpha - 1;
  const int k = golomb_k(m_N[q], m_A[q]);
  if (k > kMaxK) return -1;
  const int merr = get_golomb(k, m_limit);
  // A valid mapped error lies below the range; larger ones would drive A out of bounds.
  if (merr < 0 || merr >= m_range) return -1;
  // Undoes the folding: 6 gives 3 and 5 gives -3.
  int e = (merr & 1) ? -((merr + 1) >> 1) : (merr >> 1);
  // Must come before the update, because the encoder chose the mapping from the old B and N.
  if (!NL && k == 0 && 2 * m_B[q] <= -m_N[q]) e = ~e;
  JLS_UPDATE_REGULAR(q, e, NL ? e * m_qdiv_near : e);
  if (!NL) return (px + apply_sign(e, s)) & (m_alpha - 1);
  int rx = px + apply_sign(m_qmul[e], s);
  // The encoder reduced e modulo m_range, so the sum can be a whole m_beta off; one correction
  // brings it back before the clamp.
  if (rx < m_negNEAR)
    rx += m_beta;
  else if (rx > m_alpha1eps)
    rx -= m_beta;
  if (rx & m_highmask) rx = rx < 0 ? 0 : m_alpha - 1;
  return rx;
}

// Statistics of the two run interruption contexts. Here B counts negative errors instead of
// summing them. A grows by the error magnitude for ritype 0 and by the magnitude less one for
// ritype 1.
#define JLS_UPDATE_RI(q, e, em, ritype)   \
  do {                                    \
    if ((e) < 0) ++m_B[q];                \
    m_A[q] += ((em) + 1 - (ritype)) >> 1; \
    if (m_N[q] == m_RESET) {              \
      m_A[q] >>= 1;                       \
      m_N[q] >>= 1;                       \
      m_B[q] >>= 1;                       \
    }                                     \
    ++m_N[q];                             \
  } while (0)

// Codes the sample that broke a run. ritype 1 means ra and rb agree, within m_NEAR in
// near-lossless mode, and predicts from ra; ritype 0 predicts from rb and flips the sign when ra
// is larger. process_run must have been called first, since it sets m_limit_reduce.
template <bool NL>
JLS_HOT void CJPEG_LS::enc_end_of_run(int ra, int rb, pixel* x, int ritype) {
  using namespace jls_detail;
  const int q = 365 + ritype;
  int e;
  if (!NL) {
    if (ritype) {
      e = *x - ra;
    } else {
      e = *x - rb;
      if (ra > rb) e = -e;
    }
    if (e < 0) e += m_alpha;
    if (e >= m_ceil_half_alpha) e -= m_alpha;
  } else {
    int rx;
    if (ritype) {
      e = m_qdiv[*x - ra];
      rx = ra + m_qmul[e];
    } else if (rb < ra) {
      e = m_qdiv[rb - *x];
      rx = rb - m_qmul[e];
    } else {
      e = m_qdiv[*x - rb];
      rx = rb + m_qmul[e];
    }
    if (rx & m_highmask) rx = rx < 0 ? 0 : m_alpha - 1;
    *x = static_cast<pixel>(rx);
    if (e < 0) e += m_range;
    if (e >= m_ceil_half_qbeta) e -= m_range;
  }
  const int temp = ritype ? m_A[q] + (m_N[q] >> 1) : m_A[q];
  const int k = golomb_k(m_N[q], temp);
  // When fewer than half the past errors were negative, positive errors get the shorter code. With
  // ritype 0 and alt false, -3 maps to 6 - 1 = 5 and 3 maps to 6.
  const bool alt = k == 0 && 2 * m_B[q] < m_N[q];
  const int map = (e != 0 && alt && e > 0) || (e < 0 && !alt) ? 1 : 0;
  const int em = 2 * (e < 0 ? -e : e) - ritype - map;
  // The limit shrinks by the bits just spent on the run remainder.
  put_golomb(em, k, m_limit - m_limit_reduce);
  JLS_UPDATE_RI(q, e, em, ritype);
}

template <bool NL>
JLS_HOT int CJPEG_LS::dec_end_of_run(int ra, int rb, int ritype) {
  using namespace jls_detail;
  const int q = 365 + ritype;
  const int temp = ritype ? m_A[q] + (m_N[q] >> 1) : m_A[q];
  const int k = golomb_k(m_N[q], temp);
  if (k > kMaxK) return -1;
  const int em = get_golomb(k, m_limit - m_limit_reduce);
  if (em < 0) return -1;
  // em + ritype is twice the magnitude less map, so its parity yields map: 5 with ritype 0 gives
  // map 1 and magnitude 3.
  const int t = em + ritype;
  const int map = t & 1;
  const int mag = (t + map) >> 1;
  // Keeps a damaged value out of the statistics and out of the m_qmul index.
  if (mag > m_range / 2) return -1;
  const bool alt = k == 0 && 2 * m_B[q] < m_N[q];
  // map set: negative unless the alternative mapping; map clear: the other way round.
  const int e = (map != 0) == !alt ? -mag : mag;
  JLS_UPDATE_RI(q, e, em, ritype);
  if (!NL) {
    if (ritype) return (ra + e) & (m_alpha - 1);
    return (rb + (ra > rb ? -e : e)) & (m_alpha - 1);
  }
  int rx;
  if (ritype)
    rx = ra + m_qmul[e];
  else if (rb < ra)
    rx = rb - m_qmul[e];
  else
    rx = rb + m_qmul[e];
  if (rx < m_negNEAR)
    rx += m_beta;
  else if (rx > m_alpha1eps)
    rx -= m_beta;
  if (rx & m_highmask) rx = rx < 0 ? 0 : m_alpha - 1;
  return rx;
}

// ---------------------------------------------------------------- lines

template <bool NL, bool CL>
void CJPEG_LS::enc_line(pixel* psl, pixel* sl, int no, int color) {
  using namespace jls_detail;
  // Samples count from 1. The caller must have set the border neighbours sl[0], psl[0] and psl[no
  // + 1], which the first and last positions read.
  int i = 1;
  while (i <= no) {
    const int ra = sl[i - 1], rb = psl[i], rc = psl[i - 1], rd = psl[i + 1];
    const int ctx = context_of<CL>(rd - rb, rb - rc, rc - ra);
    if (ctx == 0) {
      int cnt = 0;
      if (!NL) {
        while (i + cnt <= no && sl[i + cnt] == ra) ++cnt;
      } else {
        // Run samples are overwritten with ra, the value the decoder will fill in, since the next
        // line predicts from them.
        while (i + cnt <= no && std::abs(sl[i + cnt] - ra) <= m_NEAR) {
          sl[i + cnt] = static_cast<pixel>(ra);
          ++cnt;
        }
      }
      // A run that reaches the end of the line has no interruption sample.
      if (i + cnt > no) {
        process_run(cnt, 1, color);
        return;
      }
      process_run(cnt, 0, color);
      i += cnt;
      const int ra2 = sl[i - 1], rb2 = psl[i];
      const int ritype = NL ? (std::abs(rb2 - ra2) <= m_NEAR) : (ra2 == rb2);
      enc_end_of_run<NL>(ra2, rb2, &sl[i], ritype);
      ++i;
    } else {
      // Contexts that mirror each other share one set of statistics; a negative entry means the
      // error is coded with its sign flipped.
      const int sq = m_classmap[ctx];
      enc_regular<NL>(sq < 0 ? -sq : sq, sq < 0 ? -1 : 1, median_predict(ra, rb, rc), &sl[i]);
      ++i;
    }
  }
}

// Returns 0 for a good line and 1 for damage or used-up input. The neighbours must be set up as
// for enc_line.
template <bool NL, bool CL>
int CJPEG_LS::dec_line(pixel* psl, pixel* sl, int no, int color) {
  using namespace jls_detail;
  int i = 1;
  while (i <= no) {
    const int ra = sl[i - 1], rb = psl[i], rc = psl[i - 1], rd = psl[i + 1];
    const int ctx = context_of<CL>(rd - rb, rb - rc, rc - ra);
    if (ctx == 0) {
      const int left = no - i + 1;
      const int cnt = process_run_dec(left, color);
      if (cnt < 0) return 1;
      for (int j = 0; j < cnt; ++j) sl[i + j] = static_cast<pixel>(ra);
      i += cnt;
      // Leaves the loop rather than returning, so that the m_eod test below still applies.
      if (cnt == left) break;
      const int ra2 = sl[i - 1], rb2 = psl[i];
      const int ritype = NL ? (std::abs(rb2 - ra2) <= m_NEAR) : (ra2 == rb2);
      const int x = dec_end_of_run<NL>(ra2, rb2, ritype);
      if (x < 0) return 1;
      sl[i] = static_cast<pixel>(x);
      ++i;
    } else {
      const int sq = m_classmap[ctx];
      const int x = dec_regular<NL>(sq < 0 ? -sq : sq, sq < 0 ? -1 : 1, median_predict(ra, rb, rc));
      if (x < 0) return 1;
      sl[i] = static_cast<pixel>(x);
      ++i;
    }
  }
  return m_eod ? 1 : 0;
}

// Codes whole pixels of m_components samples each. Pixel 0 of both lines and the pixel after the
// last in psl serve as borders, and ctx limits a pixel to six components.
template <bool NL, bool CL>
void CJPEG_LS::enc_line_pixel(pixel* psl, pixel* sl, int samples) {
  using namespace jls_detail;
  const int c = m_components;
  const int npix = samples / c;
  int ctx[6];
  int p = 1;
  while (p <= npix) {
    pixel* cur = sl + p * c;
    const pixel* prev = psl + p * c;
    if (pixel_contexts<CL>(prev, cur, ctx)) {
      const pixel* runval = cur - c;
      int cnt = 0;
      while (p + cnt <= npix) {
        pixel* q = sl + (p + cnt) * c;
        bool same = true;
        for (int k = 0; k < c; ++k) {
          if (NL ? std::abs(q[k] - runval[k]) > m_NEAR : q[k] != runval[k]) same = false;
        }
        if (!same) break;
        if (NL)
          for (int k = 0; k < c; ++k) q[k] = runval[k];
        ++cnt;
      }
      if (p + cnt > npix) {
        // One run covers all components, so only the run state of index 0 is used.
        process_run(cnt, 1, 0);
        return;
      }
      process_run(cnt, 0, 0);
      p += cnt;
      cur = sl + p * c;
      prev = psl + p * c;
      // In this mode every component of the interrupting pixel is coded with ritype 0, even one
      // that equals its neighbours.
      for (int k = 0; k < c; ++k) enc_end_of_run<NL>(cur[k - c], prev[k], &cur[k], 0);
      ++p;
    } else {
      for (int k = 0; k < c; ++k) {
        const int sq = m_classmap[ctx[k]];
        enc_regular<NL>(sq < 0 ? -sq : sq, sq < 0 ? -1 : 1,
                        median_predict(cur[k - c], prev[k], prev[k - c]), &cur[k]);
      }
      ++p;
    }
  }
}

// Mirror of enc_line_pixel, with the return values of dec_line. A run repeats the whole pixel to
// its left.
template <bool NL, bool CL>
int CJPEG_LS::dec_line_pixel(pixel* psl, pixel* sl, int samples) {
  using namespace jls_detail;
  const int c = m_components;
  const int npix = samples / c;
  int ctx[6];
  int p = 1;
  while (p <= npix) {
    pixel* cur = sl + p * c;
    const pixel* prev = psl + p * c;
    if (pixel_contexts<CL>(prev, cur, ctx)) {
      const int left = npix - p + 1;
      const int cnt = process_run_dec(left, 0);
      if (cnt < 0) return 1;
      const pixel* runval = cur - c;
      for (int j = 0; j < cnt; ++j)
        for (int k = 0; k < c; ++k) cur[j * c + k] = runval[k];
      p += cnt;
      if (cnt == left) break;
      cur = sl + p * c;
      prev = psl + p * c;
      for (int k = 0; k < c; ++k) {
        const int x = dec_end_of_run<NL>(cur[k - c], prev[k], 0);
        if (x < 0) return 1;
        cur[k] = static_cast<pixel>(x);
      }
      ++p;
    } else {
      for (int k = 0; k < c; ++k) {
        const int sq = m_classmap[ctx[k]];
        const int x = dec_regular<NL>(sq < 0 ? -sq : sq, sq < 0 ? -1 : 1,
                                      median_predict(cur[k - c], prev[k], prev[k - c]));
        if (x < 0) return 1;
        cur[k] = static_cast<pixel>(x);
      }
      ++p;
    }
  }
  return m_eod ? 1 : 0;
}

#endif
