// Decoding driver: header acceptance up to the scan, restart points, the rows of a scan,
// and the whole stream.
#include "JPEG_LS_impl.h"
#include "NumberText.h"

using namespace jls_detail;

// Decodes a complete JPEG-LS stream into the caller's buffer. JLSDecoder has decode_initialize
// read the markers up to the scan and fix the geometry and coding parameters, then allocates
// lines, builds tables and runs decode_rows. Each row is rebuilt from the row above and written
// out before the lines are swapped, with expect_restart called at interval boundaries. The bit
// reader must be started with bitiinit before coded data and stopped with bitiflush before a
// marker is looked for. One scan is decoded, so colour is accepted only when interleaved by
// sample.
int CJPEG_LS::decode_initialize() {
  m_multi = 0;
  m_got_restart = 0;
  bufiinit();
  if (alloc_headers(6) != 0) return JLS_ERR_NOMEM;
  // 64 is the standard's default RESET, in force unless a parameter segment replaces it.
  for (auto* s : m_head_scan) s->RES = 64;
  jpeg_ls* f = m_head_frame;
  jpeg_ls* s0 = m_head_scan[0];
  long count = 0;
  int marker = 0;
  int r = seek_marker(&marker);
  if (r < 0) {
    msg("*** Premature End of File seeking SOI\n");
    return -2001;
  }
  if (marker != kSOI) {
    msg("Marker %04x found: first marker must be SOI (%04x) in this implementation\n", marker,
        kSOI);
    return -2002;
  }
  count += r;
  r = seek_marker(&marker);
  if (r < 0) {
    msg("*** Premature End of File seeking SOF_LS\n");
    return -2003;
  }
  if (marker != kSOF55) {
    msg("Marker %04x found: second marker must be SOF_LS (%04x) in this implementation\n", marker,
        kSOF55);
    return -2004;
  }
  count += r;
  r = read_jpegls_frame(f);
  if (r < 0) {
    msg("*** Premature End of File reading frame header\n");
    return -2005;
  }
  count += r;
  // The scan record starts with the frame's alphabet, and the value left there after the LSE
  // segments is copied back to the frame further down.
  s0->alp = f->alp;
  // DRI and LSE segments may come in any order and number before SOS. Another marker is just
  // counted, and the next seek goes on from the bytes after it.
  for (;;) {
    r = seek_marker(&marker);
    if (r < 0) {
      msg("*** Premature End of File seeking SOS or LSE marker\n");
      return -2006;
    }
    count += r;
    if (marker == kDRI) {
      count += read_jpegls_restartmarker(s0);
      // An interval of 0 switches restarts off, so a later DRI can cancel an earlier one. It also
      // keeps decode_rows from dividing by zero.
      m_got_restart = s0->restart_interval != 0;
    } else if (marker == kLSE) {
      r = read_jpegls_extmarker(s0);
      if (r < 0) {
        msg("*** Premature End of File\n");
        return -2007;
      }
      count += r;
    } else if (marker == kSOS) {
      break;
    }
  }
  r = read_jpegls_scan(s0);
  if (r < 0) {
    msg("*** Premature End of File reading scan marker segment\n");
    return -2008;
  }
  count += r;
  if (s0->shift != 0) {
    msg("Got shift = %d != 0 : not implemented.\n", s0->shift);
    return -2009;
  }
  m_NEAR = s0->_near;
  m_color_mode = s0->color_mode;
  m_columns = f->columns;
  m_rows = f->rows;
  m_components = f->comp;
  f->alp = s0->alp;
  m_number_of_scans = m_color_mode ? 1 : m_components;
  m_restart_interval = s0->restart_interval;
  const int alpha = s0->alp;
  // The alphabet is checked before the thresholds, whose defaults divide by it.
  if (alpha < 1 || alpha > 65536) {
    msg("Got alpha = %d\n", alpha);
    return -2011;
  }
  set_thresholds(alpha, s0->_near, &s0->T1, &s0->T2, &s0->T3);
  m_T1 = s0->T1;
  m_T2 = s0->T2;
  m_T3 = s0->T3;
  m_RESET = s0->RES;
  m_lossy = m_NEAR != 0;
  r = check_compatibility(f, s0, 0);
  if (r < 0) {
    msg("check_compatibility = %d\n", r);
    return r;
  }
  // Interleaved lines hold every component at the same width, so sampling factors other than 1
  // cannot be represented.
  if (m_components > 1) {
    for (int i = 0; i < m_components; ++i) {
      if (f->samplingx[i] != 1 || f->samplingy[i] != 1) {
        msg("ERROR: Cannot use -P (PPM output) with subsampled compressed components\n");
        return -2013;
      }
    }
  }
  // Selects the line layout. Modes 0 and 1 use the per-component layout and pass only with a
  // single component; the remaining mode uses one line of interleaved pixels.
  if (m_color_mode == 0) {
    if (m_components > 1) {
      msg("ERROR: Cannot use -P (PPM output) with plane intereleaved mode\n");
      return -2014;
    }
    m_multi = 1;
  } else if (m_color_mode == 1) {
    m_multi = 1;
    if (m_components != 1) {
      msg("ERROR: Number of files, %d, for output must be equal to number of image components, %d\n",
          1, m_components);
      return -2017;
    }
  } else {
    m_multi = 0;
  }
  // A power of two shares no bit with the number below it: 256 & 255 is 0 and passes, while 200 &
  // 199 is 192 and is refused.
  if (alpha & (alpha - 1)) {
    msg("Sorry, this version has been optimized for alphabet size = power of 2, got %d\n", alpha);
    return -2021;
  }
  if (s0->need_table && alpha > 256) {
    msg("Sorry, mapping tables are only supported for 8 bpp images in this implementation.\n");
    return JLS_ERR_MAPPING;
  }
  set_derived(alpha, m_NEAR);
  // Component 0 is enough, because the per-component layout is reached only with one component.
  m_c_columns[0] = m_columns;
  m_c_rows[0] = m_rows;
  static const char* const kModes[] = {"plane by plane", "line intlv", "sample intlv"};
  if (m_multi)
    msg("Image: cols= %d rows= %d alpha=%d comp=%d mode=%d (%s)\nParameters: Ta=%d Tb=%d Tc=%d "
        "RESET=%d limit=%d",
        m_columns, m_rows, m_alpha, m_components, m_color_mode, kModes[m_color_mode], m_T1, m_T2,
        m_T3, m_RESET, m_limit);
  else
    msg("Image: cols=%d rows=%d alpha=%d comp=%d mode=%d (%s)\nParameters: Ta=%d Tb=%d Tc=%d "
        "RESET=%d limit=%d",
        m_columns, m_rows, m_alpha, m_components, m_color_mode, kModes[m_color_mode], m_T1, m_T2,
        m_T3, m_RESET, m_limit);
  msg("\n");
  m_marker_bytes = count;
  return static_cast<int>(count);
}

// At a restart point: the marker RSTm with m = index mod 8 must follow the scan data.
int CJPEG_LS::expect_restart(uint32_t index) {
  // Leaves bit reading so that the marker can be read as plain bytes.
  bitiflush();
  int b = get_byte();
  if (m_eod || b != 0xFF) return -1;
  int c;
  // Extra 0xFF fill bytes may stand before the marker code, so they are skipped.
  do {
    c = get_byte();
  } while (c == 0xFF && !m_eod);
  // The marker numbers wrap after 7: index 9 must show RST1. A different number means that an
  // interval was lost or damaged.
  if (m_eod || c != (kRST0 & 0xFF) + static_cast<int>(index % 8)) return -1;
  m_marker_bytes += 2;
  bitiinit();
  return 0;
}

// Decodes the rows of the scan: 0, 2 (output full) or -1 (the data ended early or are damaged).
int CJPEG_LS::decode_rows() {
  const int comps = m_components;
  const int cols = m_columns;
  for (int row = 0; row < m_rows; ++row) {
    // Stops before decoding a row that has no room. Overflow in the last row is not seen here, so
    // JLSDecoder tests the flag again.
    if (m_imgFull[0]) return 2;
    if (m_got_restart && row > 0 && row % m_restart_interval == 0) {
      // Counts markers from 0: with an interval of 4, row 4 expects index 0 and row 8 index 1.
      if (expect_restart(static_cast<uint32_t>(row / m_restart_interval - 1)) != 0) {
        msg("*** Premature EOF: expected %d rows, got %d\n", m_rows, row);
        return -1;
      }
      // Repeats the encoder's reset at the same row. If any of the three were left out, the two
      // sides would predict differently and the rest would decode wrongly.
      init_stats(m_lossy ? m_range : m_alpha);
      init_process_run(comps);
      zero_decoder_previous();
    }
    int bad;
    int w;
    if (m_multi) {
      pixel* cur = m_c_cscanline[0];
      pixel* prev = m_c_pscanline[0];
      // The first sample has no left neighbour, so the sample above it stands in. After the swap,
      // the same place serves as the upper-left neighbour in the next row.
      cur[0] = cur[-1] = prev[1];
      bad = m_lossy ? lossy_undoscanline(prev, cur, cols, 0)
                    : lossless_undoscanline(prev, cur, cols, 0);
      if (bad) {
        msg("*** Premature EOF: expected %d rows, got %d\n", m_rows, row);
        return -1;
      }
      w = write_one_line(cur + 1, cols);
      // Repeats the last sample so that the next row finds an upper-right neighbour at the right
      // edge.
      cur[cols + 1] = cur[cols];
      decode_c_swaplines(0);
    } else {
      pixel* cur = m_cscanline;
      pixel* prev = m_pscanline;
      for (int k = 0; k < comps; ++k) cur[k] = cur[k - comps] = prev[comps + k];
      bad = m_lossy ? lossy_undoscanline_pixel(prev, cur, cols * comps)
                    : lossless_undoscanline_pixel(prev, cur, cols * comps);
      if (bad) {
        msg("*** Premature EOF: expected %d rows, got %d\n", m_rows, row);
        return -1;
      }
      w = write_one_line(cur + comps, cols * comps);
      // The same for whole pixels: with 10 columns of 3 components, places 33 to 35 take the
      // values of 30 to 32.
      for (int k = 0; k < comps; ++k) cur[(cols + 1) * comps + k] = cur[cols * comps + k];
      decode_swaplines();
    }
    // A mapping refusal keeps its own code, which JLSDecoder passes on, unlike the -1 for damaged
    // data.
    if (w < 0) return w;
  }
  return 0;
}

int CJPEG_LS::JLSDecoder(const unsigned char* in, int inLen, unsigned char* out, int outCap,
                         int* outLen) {
  decodeInitInBuffer(in, inLen);
  decodeInitOutBuffer(out, outCap);
  // Frees the headers and interleaved lines on every return path. What JLSDecoderParam reports
  // must therefore be held in members, not in the headers.
  struct HeaderGuard {
    CJPEG_LS* s;
    ~HeaderGuard() {
      s->free_headers();
      s->decode_closebuffers(0);
    }
  } guard{this};
  // Cleared first, so that a stream refused in its headers does not report the geometry of an
  // earlier image.
  m_type = 0;
  const double t0 = get_utime();
  int r = decode_initialize();
  if (r < 0) return r;
  m_type = check_image_type(m_bpp, m_components);
  if (decode_initbuffers(m_multi, m_components) != 0) return JLS_ERR_NOMEM;
  zero_decoder_previous();
  if ((r = prepareLUTs()) < 0) return r;
  if (m_lossy && (r = prepare_qtables(m_alpha, m_NEAR)) < 0) return r;
  bitiinit();
  init_stats(m_lossy ? m_range : m_alpha);
  init_process_run(m_components);
  r = decode_rows();
  if (r == 2) return 2;
  if (r == -1) {
    // Every early end of the scan is a damaged stream, whatever follows it.
    msg("Did not get EOI at end of compressed image\n");
    return -2506;
  }
  if (r < 0) return r;
  bitiflush();
  if (m_imgFull[0]) return 2;
  int marker = 0;
  r = seek_marker(&marker);
  if (r < 0) {
    msg("Did not get EOI at end of compressed image\n");
    return -2506;
  }
  // The count from seek_marker includes the marker's own two bytes, so 2 means that EOI followed
  // at once.
  if (r > 2) {
    msg("*** WARNING: %d extra bytes between end of scan and next marker.\n", r - 2);
    msg("***          Added to marker segment count.\n");
  }
  m_marker_bytes += r;
  if (marker != kEOI) {
    msg("In this implementation last marker must be EOI\n");
    return -2507;
  }
  const jpeg_ls* s0 = m_head_scan[0];
  if (s0->need_table)
    msg("A mapping table was used which had %i entries of %i bytes each.\n", s0->MAXTAB, s0->Wt);
  if (m_got_restart)
    msg("Restart markers were found with a restart interval of %i.\n",
        static_cast<int>(m_restart_interval));
  const long samples = static_cast<long>(m_columns) * m_rows * m_components;
  const double secs = get_utime() - t0;
  msg("Marker segment bytes: %ld\n", m_marker_bytes);
  msg("Total bits  in: %ld  Symbols out: %ld  %5s bps\n", 8L * m_jlsBufferCnt, samples,
      vdz::formatFixed(samples ? 8.0 * m_jlsBufferCnt / static_cast<double>(samples) : 0.0, 3)
          .c_str());
  msg("Time = %1s secs : %1s KSymbols/sec\n", vdz::formatFixed(secs, 3).c_str(),
      vdz::formatFixed(secs > 0 ? static_cast<double>(samples) / (1024 * secs) : 0.0, 0).c_str());
  // Set only on success; after an error the caller's variable keeps its old value.
  if (outLen) *outLen = m_imgBufferCnt[0];
  return 0;
}
