// Encoding driver: the image parameters, the rows of a scan, and the whole stream.
#include "JPEG_LS_impl.h"
#include "NumberText.h"

using namespace jls_detail;

// Encodes one image into a JPEG-LS stream in the caller's buffer. JLSEncoderParam turns the size
// and type into coding parameters and allocates the lines; JLSEncoder then writes the headers,
// prepares tables and statistics, runs encode_rows and ends with EOI. Each row is read, coded
// against the row above and swapped into its place. The m_encoderReady flag ties the two calls
// together, and m_jlsFlag carries a full output buffer back from the stream writer.
int CJPEG_LS::JLSEncoderParam(int cols, int rows, const char* type) {
  // Dropped before the checks, so a refused call cannot leave an earlier set-up usable.
  m_encoderReady = false;
  if (cols < 1 || cols > 65535 || rows < 1 || rows > 65535) return 1;
  m_type = check_image_type(type);
  if (m_type == 0) return 2;
  m_columns = cols;
  m_rows = rows;
  m_NEAR = 0;
  // These stay 0 until JLSEncoder passes them through set_thresholds.
  m_T1 = m_T2 = m_T3 = 0;
  m_RESET = 64;
  m_shift = 0;
  m_need_lse = m_need_table = m_need_restart = 0;
  m_restart_interval = 0;
  int alpha;
  // Only grey codes have this bit: 0x10C has it, 0x218 and 0x220 do not.
  if (m_type & 0x100) {
    m_components = 1;
    m_color_mode = 0;
    m_multi = 1;
    m_c_columns[0] = cols;
    m_c_rows[0] = rows;
    // The low byte is the depth, so GRAY12 gives an alphabet of 4096.
    alpha = 1 << (m_type & 0xFF);
  } else {
    m_components = m_type == 0x218 ? 3 : 4;
    m_color_mode = 2;
    m_multi = 0;
    alpha = 256;
  }
  for (int i = 0; i < 6; ++i) {
    m_samplingx[i] = m_samplingy[i] = 1;
    if (i > 0 || !m_multi) {
      m_c_columns[i] = cols;
      m_c_rows[i] = rows;
    }
  }
  m_whose_max_size_columns = m_whose_max_size_rows = 0;
  set_derived(alpha, 0);
  static const char* const kModes[] = {"plane by plane", "line intlv", "sample intlv"};
  msg("Number of contexts (non-run): %d regular + %d EOR = %d\n", 364, 2, 366);
  if (m_multi)
    msg("Image: cols= %d rows= %d alpha=%d comp=%d mode=%d (%s)", cols, rows, m_alpha, m_components,
        m_color_mode, kModes[m_color_mode]);
  else
    msg("Image: cols=%d rows=%d alpha=%d comp=%d mode=%d (%s)", cols, rows, m_alpha, m_components,
        m_color_mode, kModes[m_color_mode]);
  msg("\n");
  // Comes last because the line lengths depend on the layout, columns and components set above.
  if (encode_initbuffers(m_multi, m_components) != 0) return JLS_ERR_NOMEM;
  m_encoderReady = true;
  return 0;
}

// Codes the rows of one scan; 0, 1 (input short), 2 (output full) or a refusal.
int CJPEG_LS::encode_rows() {
  const int comps = m_components;
  const int cols = m_columns;
  const int maxval = m_alpha - 1;
  // Only two-byte grey below 16 bits can hold a value outside its alphabet, such as 1024 in a
  // GRAY10 image. Other types skip the scan of each row.
  const bool check_samples = m_multi && m_bpp16 && m_alpha < 65536;
  for (int row = 0; row < m_rows; ++row) {
    if (m_need_restart && m_restart_interval && row > 0 && row % m_restart_interval == 0) {
      // Each interval is coded on its own: statistics, run state and the row above restart.
      bitoflush();
      // Numbers the markers from 0 and wraps at 8: with an interval of 4, row 36 gives 36 / 4 - 1
      // = 8, hence RST0 again.
      if (write_marker(kRST0 + static_cast<int>((row / m_restart_interval - 1) % 8)) < 0) return 2;
      m_marker_bytes += 2;
      init_stats(m_lossy ? m_range : m_alpha);
      init_process_run(comps);
      zero_encoder_previous();
    }
    if (m_multi) {
      pixel* cur = m_c_cscanline[0];
      pixel* prev = m_c_pscanline[0];
      if (read_one_line(cur + 1, cols) < 0) return 1;
      if (check_samples) {
        pixel top = 0;
        for (int i = 1; i <= cols; ++i) top = cur[i] > top ? cur[i] : top;
        // Refused before this row is coded, but earlier rows are already in the output buffer, so
        // its contents must be discarded.
        if (top > maxval) return JLS_ERR_SAMPLE_RANGE;
      }
      // The decoder sets the same edge samples from its own row above. Both sides must agree on
      // them, or their predictions drift apart. In the first row they are 0.
      cur[0] = cur[-1] = prev[1];
      if (m_lossy)
        lossy_doscanline(prev, cur, cols, 0);
      else
        lossless_doscanline(prev, cur, cols, 0);
      cur[cols + 1] = cur[cols];
      encode_c_swaplines(0);
    } else {
      pixel* cur = m_cscanline;
      pixel* prev = m_pscanline;
      if (read_one_line(cur + comps, cols * comps) < 0) return 1;
      for (int k = 0; k < comps; ++k) cur[k] = cur[k - comps] = prev[comps + k];
      if (m_lossy)
        lossy_doscanline_pixel(prev, cur, cols * comps);
      else
        lossless_doscanline_pixel(prev, cur, cols * comps);
      for (int k = 0; k < comps; ++k) cur[(cols + 1) * comps + k] = cur[cols * comps + k];
      encode_swaplines();
    }
    // A full output buffer is noticed once a row. The flag is read again after the final flush,
    // which can still add bytes.
    if (m_jlsFlag) return 2;
  }
  bitoflush();
  return m_jlsFlag ? 2 : 0;
}

int CJPEG_LS::JLSEncoder(const unsigned char* in, int inLen, unsigned char* out, int outCap,
                         int* outLen) {
  m_marker_bytes = 0;
  if (m_type == 0 || !m_encoderReady) return 3;
  // The set-up is spent here, before the length is checked, so a call with a wrong inLen also
  // needs a new JLSEncoderParam.
  m_encoderReady = false;
  encodeInitOutBuffer(out, outCap);
  encodeInitInBuffer(in, inLen);
  bitoinit();
  // Computed in 64 bits, since 65535 x 65535 pixels of 4 bytes is far beyond an int. The length
  // must match exactly: 100 x 50 pixels need 10000 bytes as GRAY12 and 15000 as RGB.
  const long long expected =
      static_cast<long long>(m_columns) * m_rows * (m_bpp16 ? 2 : m_components);
  if (inLen != expected) return 1;
  const double t0 = get_utime();
  m_number_of_scans = m_color_mode != 0 ? 1 : m_components;
  // Releases the headers on every return below, including when only some of them could be
  // allocated.
  struct HeaderGuard {
    CJPEG_LS* s;
    ~HeaderGuard() { s->free_headers(); }
  } guard{this};
  if (alloc_headers(m_number_of_scans) != 0) return JLS_ERR_NOMEM;
  jpeg_ls* f = m_head_frame;
  f->columns = m_columns;
  f->rows = m_rows;
  f->alp = m_alpha;
  f->comp = m_components;
  for (int i = 0; i < m_components; ++i) {
    f->samplingx[i] = m_samplingx[i];
    f->samplingy[i] = m_samplingy[i];
    // Component ids count from 1, and the scan headers below must name the same ids.
    f->comp_ids[i] = i + 1;
  }
  f->_near = m_NEAR;
  f->color_mode = m_color_mode;
  f->need_lse = m_need_lse;
  f->shift = m_shift;
  for (int s = 0; s < m_number_of_scans; ++s) {
    jpeg_ls* h = m_head_scan[s];
    h->alp = m_alpha;
    h->_near = m_NEAR;
    h->T1 = m_T1;
    h->T2 = m_T2;
    h->T3 = m_T3;
    h->RES = m_RESET;
    h->shift = m_shift;
    h->color_mode = m_color_mode;
    h->restart_interval = m_restart_interval;
    if (m_color_mode != 0) {
      h->comp = m_components;
      for (int i = 0; i < m_components; ++i) h->comp_ids[i] = i + 1;
    } else {
      h->comp = 1;
      h->comp_ids[0] = s + 1;
    }
  }
  if (write_marker(kSOI) < 0) return 2;
  int r = write_jpegls_frame(f);
  // The full-buffer flag is tested before r, here and after each later segment, so that lack of
  // room is reported as 2 and not as a refusal.
  if (m_jlsFlag) return 2;
  if (r < 0) return r;
  m_marker_bytes += 2 + r;

  jpeg_ls* s0 = m_head_scan[0];
  // Replaces the zeros copied into the scan headers above. It has to precede the parameter
  // segment, the lookup tables and the compatibility check, which come after it.
  set_thresholds(m_alpha, m_NEAR, &m_T1, &m_T2, &m_T3);
  for (int s = 0; s < m_number_of_scans; ++s) {
    m_head_scan[s]->T1 = m_T1;
    m_head_scan[s]->T2 = m_T2;
    m_head_scan[s]->T3 = m_T3;
  }
  if (m_need_lse) {
    r = write_jpegls_extmarker(s0, 1, nullptr);
    if (m_jlsFlag) return 2;
    if (r < 0) return r;
    m_marker_bytes += r;
  }
  if (m_need_table) {
    r = write_jpegls_extmarker(s0, 2, m_mappingtablefilename);
    if (m_jlsFlag) return 2;
    if (r < 0) return r;
    m_marker_bytes += r;
  }
  if (m_need_restart) {
    r = write_jpegls_restartmarker(s0);
    if (m_jlsFlag) return 2;
    if (r < 0) return r;
    m_marker_bytes += r;
  }
  msg("Parameters: T1=%d T2=%d T3=%d RESET=%d limit=%d\n", m_T1, m_T2, m_T3, m_RESET, m_limit);
  if ((r = prepareLUTs()) < 0) return r;
  if (m_lossy && (r = prepare_qtables(m_alpha, m_NEAR)) < 0) return r;
  if ((r = check_compatibility(f, s0, 0)) < 0) return r;

  // Images set up here always have one scan.
  r = write_jpegls_scan(s0);
  if (m_jlsFlag) return 2;
  if (r < 0) return r;
  m_marker_bytes += r;
  // Statistics, run state and the row above start exactly as in the decoder, and as after a
  // restart marker.
  init_stats(m_lossy ? m_range : m_alpha);
  init_process_run(m_components);
  zero_encoder_previous();
  r = encode_rows();
  if (r != 0) return r;
  if (write_marker(kEOI) < 0) return 2;
  m_marker_bytes += 2;
  encode_closebuffers(0);
  // The flush on closing can also run out of room, so success is not certain until this test.
  if (m_jlsFlag) return 2;

  const long long samples = static_cast<long long>(m_columns) * m_rows * m_components;
  const double bits = 8.0 * m_jlsBufferCnt;
  const double secs = get_utime() - t0;
  msg("Marker segment bytes: %ld\n", m_marker_bytes);
  // For 1,000,000 samples of 8 bits coded into 500,000 bytes this reports 4.000 bps and 2.000 : 1.
  msg("Total bits out: %ld  Symbols in: %ld  %5s bps  (%5s : 1)\n", static_cast<long>(bits),
      static_cast<long>(samples), vdz::formatFixed(bits / static_cast<double>(samples), 3).c_str(),
      vdz::formatFixed(m_bpp * static_cast<double>(samples) / bits, 3).c_str());
  msg("Time = %1s secs : %1s KSymbols/sec\n", vdz::formatFixed(secs, 3).c_str(),
      vdz::formatFixed(secs > 0 ? static_cast<double>(samples) / (1024 * secs) : 0.0, 0).c_str());
  if (outLen) *outLen = m_jlsBufferCnt;
  return 0;
}
