// Near-lossless scan decoding: lines of one component, sample-interleaved lines.
#include "JPEG_LS_impl.h"

int CJPEG_LS::lossy_regular_mode_d(int ctx, int sign, int px) {
  return dec_regular<true>(ctx, sign, px);
}

int CJPEG_LS::lossy_end_of_run_d(int ra, int rb, int ritype) {
  return dec_end_of_run<true>(ra, rb, ritype);
}

// Returns 0 for a good line and 1 for damaged or used-up data. The clamping variant serves
// alphabets larger than the gradient tables.
int CJPEG_LS::lossy_undoscanline(pixel* psl, pixel* sl, int no, int color) {
  if (m_alpha > LUTMAX) return dec_line<true, true>(psl, sl, no, color);
  return dec_line<true, false>(psl, sl, no, color);
}

// `samples` counts every component, so it is the pixel count times m_components.
int CJPEG_LS::lossy_undoscanline_pixel(pixel* psl, pixel* sl, int samples) {
  if (m_alpha > LUTMAX) return dec_line_pixel<true, true>(psl, sl, samples);
  return dec_line_pixel<true, false>(psl, sl, samples);
}
