// Near-lossless scan encoding: lines of one component, sample-interleaved lines.
#include "JPEG_LS_impl.h"

void CJPEG_LS::lossy_regular_mode(int ctx, int sign, int px, pixel* x) {
  enc_regular<true>(ctx, sign, px, x);
}

void CJPEG_LS::lossy_end_of_run(int ra, int rb, pixel* x, int ritype) {
  enc_end_of_run<true>(ra, rb, x, ritype);
}

// Changes sl: samples are replaced by their reconstructed values, which must be kept as the
// previous line for the next call.
void CJPEG_LS::lossy_doscanline(pixel* psl, pixel* sl, int no, int color) {
  if (m_alpha > LUTMAX)
    enc_line<true, true>(psl, sl, no, color);
  else
    enc_line<true, false>(psl, sl, no, color);
}

// Also overwrites sl with reconstructed values, a whole pixel at a time; `samples` counts all
// components.
void CJPEG_LS::lossy_doscanline_pixel(pixel* psl, pixel* sl, int samples) {
  if (m_alpha > LUTMAX)
    enc_line_pixel<true, true>(psl, sl, samples);
  else
    enc_line_pixel<true, false>(psl, sl, samples);
}
