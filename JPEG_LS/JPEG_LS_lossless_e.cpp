// Lossless scan encoding: lines of one component, sample-interleaved lines, run lengths.
#include "JPEG_LS_impl.h"

void CJPEG_LS::lossless_regular_mode(int ctx, int sign, int px, pixel* x) {
  enc_regular<false>(ctx, sign, px, x);
}

void CJPEG_LS::lossless_end_of_run(int ra, int rb, pixel* x, int ritype) {
  enc_end_of_run<false>(ra, rb, x, ritype);
}

// Alphabets above LUTMAX can give gradients outside the lookup tables, so they take the variant
// that clamps.
void CJPEG_LS::lossless_doscanline(pixel* psl, pixel* sl, int no, int color) {
  if (m_alpha > LUTMAX)
    enc_line<false, true>(psl, sl, no, color);
  else
    enc_line<false, false>(psl, sl, no, color);
}

void CJPEG_LS::lossless_doscanline_pixel(pixel* psl, pixel* sl, int samples) {
  if (m_alpha > LUTMAX)
    enc_line_pixel<false, true>(psl, sl, samples);
  else
    enc_line_pixel<false, false>(psl, sl, samples);
}

// Each full segment of m_melcorder samples costs a single 1 bit and raises the index, which
// lengthens later segments.
void CJPEG_LS::process_run(int runlen, int eoline, int color) {
  int& index = m_melcstate[color];
  int ones = 0;
  while (runlen >= m_melcorder[color]) {
    ++ones;
    runlen -= m_melcorder[color];
    if (index < 31) {
      ++index;
      m_melclen[color] = J[index];
      m_melcorder[color] = 1 << J[index];
    }
  }
  // A partial segment at the line end also gets a 1; the decoder cuts it to the samples left.
  if (eoline && runlen > 0) ++ones;
  while (ones > 0) {
    int n = ones > 24 ? 24 : ones;
    put_bits((1u << n) - 1, n);
    ones -= n;
  }
  if (!eoline) {
    // Must be saved before the index drops, as enc_end_of_run needs the length used here.
    m_limit_reduce = m_melclen[color] + 1;
    // runlen is below the segment length, so the extra top bit is the 0 that ends the ones.
    put_bits(static_cast<unsigned>(runlen), m_melclen[color] + 1);
    if (index > 0) {
      --index;
      m_melclen[color] = J[index];
      m_melcorder[color] = 1 << J[index];
    }
  }
}
