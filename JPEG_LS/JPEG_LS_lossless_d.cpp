// Lossless scan decoding: lines of one component, sample-interleaved lines, run lengths.
#include "JPEG_LS_impl.h"

int CJPEG_LS::lossless_regular_mode_d(int ctx, int sign, int px) {
  return dec_regular<false>(ctx, sign, px);
}

int CJPEG_LS::lossless_end_of_run_d(int ra, int rb, int ritype) {
  return dec_end_of_run<false>(ra, rb, ritype);
}

int CJPEG_LS::lossless_undoscanline(pixel* psl, pixel* sl, int no, int color) {
  if (m_alpha > LUTMAX) return dec_line<false, true>(psl, sl, no, color);
  return dec_line<false, false>(psl, sl, no, color);
}

int CJPEG_LS::lossless_undoscanline_pixel(pixel* psl, pixel* sl, int samples) {
  if (m_alpha > LUTMAX) return dec_line_pixel<false, true>(psl, sl, samples);
  return dec_line_pixel<false, false>(psl, sl, samples);
}

// Run length of at most `remaining` samples; `remaining` means the run ends the line. A
// remainder that reaches the end of the line is damage (an interruption sample must follow):
// -1, and nothing is written past the line.
int CJPEG_LS::process_run_dec(int remaining, int color) {
  int& index = m_melcstate[color];
  int cnt = 0;
  for (;;) {
    if (get_bits(1)) {
      const int order = m_melcorder[color];
      if (order > remaining - cnt) return remaining;
      cnt += order;
      if (index < 31) {
        ++index;
        m_melclen[color] = J[index];
        m_melcorder[color] = 1 << J[index];
      }
      if (cnt == remaining) return cnt;
    } else {
      const int len = m_melclen[color];
      const int rest = len ? static_cast<int>(get_bits(len)) : 0;
      if (rest >= remaining - cnt) return -1;
      cnt += rest;
      m_limit_reduce = len + 1;
      if (index > 0) {
        --index;
        m_melclen[color] = J[index];
        m_melcorder[color] = 1 << J[index];
      }
      return cnt;
    }
  }
}
