// Coding parameters and tables: derived values, default thresholds, header compatibility,
// gradient and quantisation tables, context statistics and run-length state.
#include "JPEG_LS_impl.h"

#include <cstdlib>
#include <cstring>

using namespace jls_detail;

// Derives the coder's working values and lookup tables from the alphabet size and the error bound
// NEAR, and checks that a header fits this coder. set_derived has to run before prepareLUTs, which
// reads m_alpha, m_NEAR, m_lossy and m_lutmax from it and also needs the thresholds in m_T1 to
// m_T3. The threshold, header and quantiser steps work from their arguments alone. init_stats and
// init_process_run put the adaptive state at its starting point, the latter from entry 0 of the
// run-length table J. Set-up steps that can fail return a negative code after a message.
const int CJPEG_LS::J[32] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,  2,  3,  3,  3,  3,
                             4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};

void CJPEG_LS::set_derived(int alpha, int near_) {
  m_alpha = alpha;
  m_ceil_half_alpha = (alpha + 1) / 2;
  // For a power-of-two alphabet this sets every bit above the sample bits: 256 gives 0xFFFFFF00,
  // so one AND shows whether a value lies outside 0..255.
  m_highmask = -alpha;
  m_NEAR = near_;
  m_lossy = near_ > 0;
  m_bpp = smallest_pow2_at_least(2, alpha);
  if (m_lossy) {
    m_qdiv_near = 2 * near_ + 1;
    // Number of distinct quantised errors. With alpha 256 and NEAR 2 the step is 5, so the range
    // is 264 / 5 = 52 and beta is 52 * 5 = 260.
    m_range = (alpha + 4 * near_) / m_qdiv_near;
    m_beta = m_range * m_qdiv_near;
    m_qbeta = m_range;
    m_ceil_half_qbeta = (m_range + 1) / 2;
    m_negNEAR = -near_;
    m_alpha1eps = alpha - 1 + near_;
    msg("Near-lossless mode: NEAR = %d  beta = %d  qbeta = %d\n", near_, m_beta, m_qbeta);
  } else {
    m_qdiv_near = 1;
    m_range = alpha;
    m_beta = m_qbeta = alpha;
    m_ceil_half_qbeta = m_ceil_half_alpha;
    m_negNEAR = 0;
    m_alpha1eps = alpha - 1;
  }
  m_qbpp = smallest_pow2_at_least(1, m_range);
  const int limit = m_bpp < 8 ? 2 * (m_bpp + 8) : 4 * m_bpp;
  // Longest unary prefix before the escape code, which needs one stop bit and m_qbpp raw bits
  // within the limit. With 8 bits for both depths: 32 - 8 - 1 = 23.
  m_limit = limit - m_qbpp - 1;
  m_lutmax = alpha <= 256 ? 256 : LUTMAX;
  m_bpp16 = alpha > 256;
}

// Fills in only thresholds that arrive as zero or less; positive ones stay as given. Alpha 256
// gives factor 1, so NEAR 0 yields 3, 7, 21 and NEAR 2 yields 9, 17, 35. T1 is settled first
// because T2 falls back to it, and T3 to T2, which keeps the defaults in ascending order.
void CJPEG_LS::set_thresholds(int alpha, int near_, int* t1, int* t2, int* t3) {
  if (alpha <= 0) return;
  const int factor = ((alpha < 4096 ? alpha : 4096) + 127) / 256;
  int b1, b2, b3;
  if (factor >= 1) {
    b1 = factor + 2 + 3 * near_;
    b2 = 4 * factor + 3 + 5 * near_;
    b3 = 17 * factor + 4 + 7 * near_;
  } else {
    const int l = 256 / alpha;
    b1 = (3 / l > 2 ? 3 / l : 2) + 3 * near_;
    b2 = (7 / l > 3 ? 7 / l : 3) + 5 * near_;
    b3 = (21 / l > 4 ? 21 / l : 4) + 7 * near_;
  }
  if (*t1 <= 0) {
    *t1 = b1;
    if (*t1 < near_ + 1 || *t1 > alpha - 1) *t1 = near_ + 1;
  }
  if (*t2 <= 0) {
    *t2 = b2;
    if (*t2 < *t1 || *t2 > alpha - 1) *t2 = *t1;
  }
  if (*t3 <= 0) {
    *t3 = b3;
    if (*t3 < *t2 || *t3 > alpha - 1) *t3 = *t2;
  }
}

// Returns the code of the first test that fails, or 0. Defaults must already be filled in, since a
// T1 still at 0 fails the threshold test.
int CJPEG_LS::check_compatibility(const jpeg_ls* frame, const jpeg_ls* scan, int scanIndex) {
  if (scan->color_mode > 2) {
    msg("Color mode %d not supported\n", scan->color_mode);
    return -301;
  }
  if (frame->columns <= 0 || frame->rows <= 0) {
    msg("Image size must be positive for this implementation.\n");
    return -302;
  }
  if (frame->alp < 4) {
    msg("Alphabet size must be >= 4, got %d\n", frame->alp);
    return -303;
  }
  if (!(scan->_near < scan->T1 && scan->T1 <= scan->T2 && scan->T2 <= scan->T3 &&
        scan->T3 < scan->alp)) {
    msg("Bad thresholds: must be %d <= T1 <= T2 <= T3 <= %d\n", scan->_near + 1, scan->alp - 1);
    return -304;
  }
  if (frame->comp >= 256) {
    msg("Too many components (must be less than 255)\n");
    return -305;
  }
  if (scan->_near >= scan->alp) {
    msg("Error for near-lossless must be smaller than alphabet (%d), got %d", scan->alp,
        scan->_near);
    return -306;
  }
  if (scan->RES < 3 || scan->RES >= (scan->alp > 256 ? scan->alp : 256)) {
    msg("Reset parameter must be between %d and %d\n", 3, scan->alp - 1);
    return -307;
  }
  for (int i = 0; i < frame->comp && i < 6; ++i) {
    if (frame->comp_ids[i] != i + 1) {
      msg("Components id in frame not compatible with this implementation.\n");
      return -308;
    }
  }
  if (scan->color_mode != 0 || frame->comp == 1) {
    if (scan->comp != frame->comp) {
      msg("In this implementation, when single scan, all components must be in the scan.\n");
      return -309;
    }
    for (int i = 0; i < scan->comp && i < 6; ++i) {
      if (scan->comp_ids[i] != i + 1) {
        msg("Components id in single scan not compatible with this implementation.\n");
        return -310;
      }
    }
  } else {
    if (scan->comp != 1) {
      msg("Only 1 component per scan for plane interleaved mode\n");
      return -311;
    }
    // In plane-interleaved mode scan number scanIndex, counted from 0, must carry component
    // scanIndex + 1.
    if (scan->comp_ids[0] != scanIndex + 1) {
      msg("Components id in multiple scan not compatible with this implementation.\n");
      return -312;
    }
  }
  return 0;
}

int CJPEG_LS::prepareLUTs() {
  const int h = m_lutmax;
  const int m = h < m_alpha ? h : m_alpha;
  if (m_T3 >= m) {
    msg("Sorry, current implementation does not support threshold T3 > %d, got %d\n", m - 1, m_T3);
    return -201;
  }
  // The pointers aim at the middle of each table so that negative gradients index it directly.
  for (int i = 0; i < 3; ++i) m_lutp[i] = &m_vLUT[i][h];
  const bool all_zero = m_lossy && m_NEAR >= m_alpha - 1;
  for (int d = -(m - 1); d <= m - 1; ++d) {
    int r;
    if (all_zero) {
      r = 0;
    } else if (d <= -m_T3) {
      r = 7;
    } else if (d <= -m_T2) {
      r = 5;
    } else if (d <= -m_T1) {
      r = 3;
    } else if (d < -m_NEAR) {
      r = 1;
    } else if (d <= m_NEAR) {
      r = 0;
    } else if (d < m_T1) {
      r = 2;
    } else if (d < m_T2) {
      r = 4;
    } else if (d < m_T3) {
      r = 6;
    } else {
      r = 8;
    }
    // Weights 81, 9 and 1 make the sum of three lookups a single base-9 index from 0 to 728.
    // Region 0 is flat, odd regions are negative and even ones positive: with thresholds 3, 7, 21
    // and NEAR 0, d = -3 gives 3 and d = 3 gives 4.
    m_lutp[0][d] = 81 * r;
    m_lutp[1][d] = 9 * r;
    m_lutp[2][d] = r;
  }
  // Context map: each unfilled index gets the next number, its mirror the negated one.
  std::memset(m_classmap, 0, sizeof m_classmap);
  bool done[729] = {};
  done[0] = true;
  int next = 0;
  for (int idx = 1; idx < 729; ++idx) {
    if (done[idx]) continue;
    const int q1 = idx / 81, q2 = (idx / 9) % 9, q3 = idx % 9;
    const int first = q1 ? q1 : (q2 ? q2 : q3);
    const int sign = (first % 2 == 0) ? 1 : -1;
    // Swaps each odd region with the even one above it, which negates the gradient. Index 1
    // therefore maps to -1 and its mirror, index 2, to +1; 728 indices share 364 contexts, and
    // index 0 stays 0.
    auto neg = [](int c) { return c == 0 ? 0 : ((c % 2) ? c + 1 : c - 1); };
    const int mirror = 81 * neg(q1) + 9 * neg(q2) + neg(q3);
    ++next;
    m_classmap[idx] = sign * next;
    m_classmap[mirror] = -sign * next;
    done[idx] = done[mirror] = true;
  }
  return 0;
}

void CJPEG_LS::free_qtables() {
  std::free(m_qdiv0);
  std::free(m_qmul0);
  m_qdiv0 = m_qmul0 = m_qdiv = m_qmul = nullptr;
}

// Can be called again for another alphabet because it drops the old tables first. If the second
// allocation fails, the first block stays in m_qdiv0 until free_qtables runs.
int CJPEG_LS::prepare_qtables(int alpha, int near_) {
  free_qtables();
  const size_t n = 2 * static_cast<size_t>(alpha) - 1;
  m_qdiv0 = static_cast<int*>(safecalloc(n, sizeof(int)));
  if (!m_qdiv0) {
    msg("qdiv  table\n");
    return -202;
  }
  m_qmul0 = static_cast<int*>(safecalloc(n, sizeof(int)));
  if (!m_qmul0) {
    msg("qmul  table\n");
    return -203;
  }
  m_qdiv = m_qdiv0 + alpha - 1;
  m_qmul = m_qmul0 + alpha - 1;
  const int q = 2 * near_ + 1;
  for (int e = -(alpha - 1); e <= alpha - 1; ++e) {
    // Negative errors are negated before dividing so that rounding is symmetric. With NEAR 2,
    // errors -2..2 give 0, while 3 gives 1 and -3 gives -1.
    m_qdiv[e] = e >= 0 ? (near_ + e) / q : -((near_ - e) / q);
    m_qmul[e] = q * e;
  }
  return 0;
}

void CJPEG_LS::init_stats(int range) {
  // Range 256 starts at 288 / 64 = 4; small ranges are held at 2.
  const int a = (range + 32) / 64 > 2 ? (range + 32) / 64 : 2;
  for (int i = 0; i < CONTEXTS; ++i) {
    m_N[i] = 1;
    m_A[i] = a;
    m_B[i] = 0;
    m_C[i] = 0;
  }
}

void CJPEG_LS::init_process_run(int) {
  for (int i = 0; i < 6; ++i) {
    m_melcstate[i] = 0;
    m_melclen[i] = J[0];
    m_melcorder[i] = 1 << J[0];
  }
  m_limit_reduce = 0;
}
