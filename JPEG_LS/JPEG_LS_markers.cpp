// Marker segments: frame, scan, extension (parameters and mapping tables) and restart
// interval, written and read.
#include "JPEG_LS_impl.h"

#include <cstdio>
#include <cstdlib>

using namespace jls_detail;

// Returns the bytes written including the marker, -1 for a failed write, or a distinct code from
// -101 to -105 for a field out of range. Checks alternate with writes, so a refused header may
// already be partly in the output.
int CJPEG_LS::write_jpegls_frame(const jpeg_ls* h) {
  int ct = 0;
  if (write_marker(kSOF55) < 0) return -1;
  ct += 2;
  if (check_range(h->comp, "frame components", 1, 255)) return -101;
  // The precision is the number of bits that holds the alphabet: an alp of 256 gives 8, and so
  // does 200.
  const int bpp = smallest_pow2_at_least(1, h->alp);
  // The segment length counts itself but not the marker: 2 for the length, 1 for precision, 4 for
  // the dimensions, 1 for the count, and 3 for each component.
  if (write_2_bytes(8 + 3 * h->comp) < 0 || write_n_bytes(static_cast<unsigned>(bpp), 1) < 0)
    return -1;
  ct += 3;
  if (check_range(h->rows, "rows", 1, 65535)) return -102;
  if (write_2_bytes(h->rows) < 0) return -1;
  if (check_range(h->columns, "columns", 1, 65535)) return -103;
  if (write_2_bytes(h->columns) < 0 || write_n_bytes(static_cast<unsigned>(h->comp), 1) < 0)
    return -1;
  ct += 5;
  for (int i = 0; i < h->comp && i < 6; ++i) {
    if (write_n_bytes(static_cast<unsigned>(h->comp_ids[i]), 1) < 0) return -1;
    if (check_range(h->samplingx[i], "sampling(x)", 1, 4)) return -104;
    if (check_range(h->samplingy[i], "sampling(y)", 1, 4)) return -105;
    // Both factors share a byte, horizontal in the high half: 2 and 1 give 33. The checks above
    // keep each within its four bits.
    if (write_n_bytes(static_cast<unsigned>(h->samplingx[i] * 16 + h->samplingy[i]), 1) < 0 ||
        write_n_bytes(0, 1) < 0)
      return -1;
    ct += 3;
  }
  return ct;
}

// Returns the bytes written, which is 8 + 2 * comp on success, or a negative code. Like the frame
// writer, it can fail after part of the segment is out.
int CJPEG_LS::write_jpegls_scan(const jpeg_ls* h) {
  int ct = 0;
  if (write_marker(kSOS) < 0) return -1;
  ct += 2;
  if (check_range(h->comp, "scan components", 1, 4)) return -106;
  // Mode 0 and a single component go together. Both mismatches are refused here, before the length
  // is written.
  if (h->comp == 1 && h->color_mode != 0) {
    msg("Interleave for 1 component must be PLANE_INT: got %d\n", h->color_mode);
    return -107;
  }
  if (h->comp > 1 && h->color_mode == 0) {
    msg("Interleave for multi-component scan must be nonzero: got %d\n", 0);
    return -108;
  }
  if (write_2_bytes(6 + 2 * h->comp) < 0 || write_n_bytes(static_cast<unsigned>(h->comp), 1) < 0)
    return -1;
  ct += 3;
  for (int i = 0; i < h->comp; ++i) {
    if (write_n_bytes(static_cast<unsigned>(h->comp_ids[i]), 1) < 0 || write_n_bytes(0, 1) < 0)
      return -1;
    ct += 2;
  }
  if (check_range(h->_near, "NEAR", 0, 255)) return -109;
  if (write_n_bytes(static_cast<unsigned>(h->_near), 1) < 0) return -1;
  if (check_range(h->color_mode, "INTERLEAVE", 0, 2)) return -110;
  if (write_n_bytes(static_cast<unsigned>(h->color_mode), 1) < 0) return -1;
  if (check_range(h->shift, "SHIFT", 0, 15)) return -111;
  if (write_n_bytes(static_cast<unsigned>(h->shift), 1) < 0) return -1;
  return ct + 3;
}

// Writes the coding parameters for id 1, or loads a mapping table from a file and writes it for id
// 2. Returns the segment size including the two marker bytes, or a negative code.
int CJPEG_LS::write_jpegls_extmarker(jpeg_ls* h, int id, const char* path) {
  if (id == 1) {
    // The length of 13 is 2 for itself, 1 for the id and five values of 2 bytes. The alphabet is
    // sent as its largest sample value, hence alp - 1.
    if (write_marker(kLSE) < 0 || write_2_bytes(13) < 0 || write_n_bytes(1, 1) < 0 ||
        write_2_bytes(h->alp - 1) < 0 || write_2_bytes(h->T1) < 0 || write_2_bytes(h->T2) < 0 ||
        write_2_bytes(h->T3) < 0 || write_2_bytes(h->RES) < 0)
      return -1;
    return 15;
  }
  if (id == 2) {
    if (m_bpp16) {
      msg("Sorry, mapping tables are only supported for 8 bpp images in this implementation.\n");
      return -112;
    }
    if (!path) {
      msg("Error:mapping file is undefine.\n");
      return -113;
    }
    FILE* f = std::fopen(path, "rb");
    if (!f) {
      msg("Error:mapping file(%s) open.\n", path);
      return -114;
    }
    // The file starts with a one-byte table id, a one-byte entry width and a four-byte highest
    // index, followed by the entries.
    const int tid = read_n_bytes_std(f, 1);
    const int wt = read_n_bytes_std(f, 1);
    const unsigned maxtab = static_cast<unsigned>(read_n_bytes_std(f, 4));
    // tid indexes h->TABLE, and maxtab sets the allocation size, so both are bounded before use.
    // As maxtab is unsigned, a negative read result fails the same test.
    if (tid > 5 || wt < 1 || wt > 3 || maxtab > 65535) {
      std::fclose(f);
      return JLS_ERR_TABLE_FILE;
    }
    unsigned* table = static_cast<unsigned*>(safecalloc(maxtab + 1, sizeof(unsigned)));
    if (!table) {
      std::fclose(f);
      return JLS_ERR_NOMEM;
    }
    for (unsigned i = 0; i <= maxtab; ++i) {
      unsigned v = 0;
      for (int b = 0; b < wt; ++b) {
        int c = std::fgetc(f);
        if (c == EOF) {
          msg("Error Reading Table File - Premature EOF found.\n");
          std::free(table);
          std::fclose(f);
          return -115;
        }
        // Entries are stored high byte first: bytes 1 and 2 make 258.
        v = (v << 8) | static_cast<unsigned>(c);
      }
      table[i] = v;
    }
    std::fclose(f);
    // The old table is released only after the new one has been read in full, so a bad file leaves
    // h unchanged. From here h owns the new table.
    std::free(h->TABLE[tid]);
    h->TABLE[tid] = table;
    h->TID = tid;
    h->Wt = wt;
    h->MAXTAB = static_cast<int>(maxtab);
    // The 5 covers the length field, segment id, table id and width. A table of 256 one-byte
    // entries gives 261, and the function returns 263.
    const int ll = wt * static_cast<int>(maxtab + 1) + 5;
    if (write_marker(kLSE) < 0 || write_2_bytes(ll) < 0 || write_n_bytes(2, 1) < 0 ||
        write_n_bytes(static_cast<unsigned>(tid), 1) < 0 ||
        write_n_bytes(static_cast<unsigned>(wt), 1) < 0)
      return -1;
    for (unsigned i = 0; i <= maxtab; ++i)
      if (write_n_bytes(table[i], wt) < 0) return -1;
    return ll + 2;
  }
  msg("LSE Parameter %i not defined in this implementation.\n", id);
  return -116;
}

// Intervals above 65535 need the four-byte form, with length 6 instead of 4. The result includes
// the marker.
int CJPEG_LS::write_jpegls_restartmarker(const jpeg_ls* h) {
  const bool wide = h->restart_interval > 65535;
  if (write_marker(kDRI) < 0 || write_2_bytes(wide ? 6 : 4) < 0 ||
      write_n_bytes(h->restart_interval, wide ? 4 : 2) < 0)
    return -1;
  return wide ? 8 : 6;
}

// Called after the marker itself has been consumed. Returns the segment length, without the
// marker, or -1.
int CJPEG_LS::read_jpegls_frame(jpeg_ls* h) {
  const int lf = read_n_bytes(2);
  const int p = read_n_bytes(1);
  check_range(p, "bpp", 2, 16);
  // Precisions above 16 bits cannot be held; alphabet 0 refuses them unless an LSE MAXVAL
  // sets the alphabet.
  h->alp = p <= 16 ? 1 << p : 0;
  h->rows = read_n_bytes(2);
  h->columns = read_n_bytes(2);
  const int nf = read_n_bytes(1);
  check_range(nf, "COMP", 1, 255);
  if (input_used_up()) {
    msg("read_jpegls_frame: EOF while reading frame marker\n");
    return -1;
  }
  // The count bounds the loop below, which fills the per-component arrays of h.
  if (nf == 0 || nf > 6) return -1;
  h->comp = nf;
  for (int i = 0; i < nf; ++i) {
    h->comp_ids[i] = read_n_bytes(1);
    const int s = read_n_bytes(1);
    h->samplingx[i] = s >> 4;
    h->samplingy[i] = s & 15;
    check_range(h->samplingx[i], "sampling(x)", 1, 4);
    check_range(h->samplingy[i], "sampling(y)", 1, 4);
    check_range(read_n_bytes(1), "Tq", 0, 0);
  }
  if (input_used_up()) {
    msg("read_jpegls_frame: EOF while reading frame marker\n");
    return -1;
  }
  if (lf != 8 + 3 * nf) {
    std::fprintf(stderr, "read_jpegls_frame: inconsistent marker length: expected %d, got %d\n", lf,
                 8 + 3 * nf);
    return -1;
  }
  return 8 + 3 * nf;
}

// Returns the segment length without the marker, or -1. comp and comp_ids in h are replaced by
// those of this scan.
int CJPEG_LS::read_jpegls_scan(jpeg_ls* h) {
  const int ls = read_n_bytes(2);
  const int ns = read_n_bytes(1);
  // Unlike the later range checks, this one ends the read, because ns drives the loop below.
  if (check_range(ns, "scan components", 1, 4)) return -1;
  h->comp = ns;
  for (int i = 0; i < ns; ++i) {
    h->comp_ids[i] = read_n_bytes(1);
    if (read_n_bytes(1) != 0) {
      std::fprintf(stderr, "read_jpegls_scan: found nonzero table identifier, not supported\n");
      return -1;
    }
  }
  h->_near = read_n_bytes(1);
  check_range(h->_near, "NEAR", 0, 255);
  h->color_mode = read_n_bytes(1);
  check_range(h->color_mode, "INTERLEAVE", 0, 2);
  // Interleaving means nothing for one component, so whatever mode the stream gives is replaced by
  // 0.
  if (ns == 1) h->color_mode = 0;
  if (ns > 1 && h->color_mode == 0) {
    std::fprintf(stderr, "Interleave for multi-component scan must be nonzero: got %d\n", 0);
    return -1;
  }
  h->shift = read_n_bytes(1);
  check_range(h->shift, "SHIFT", 0, 15);
  if (input_used_up()) {
    std::fprintf(stderr, "read_jpegls_scan: EOF while reading frame marker\n");
    return -1;
  }
  if (ls != 6 + 2 * ns) {
    std::fprintf(stderr, "read_jpegls_scan: inconsistent marker length: expected %d, got %d\n", ls,
                 6 + 2 * ns);
    return -1;
  }
  return 6 + 2 * ns;
}

// Reads what write_jpegls_extmarker writes, again returning the length without the marker, or -1.
int CJPEG_LS::read_jpegls_extmarker(jpeg_ls* h) {
  const int ll = read_n_bytes(2);
  const int id = read_n_bytes(1);
  if (id == 1) {
    if (ll != 13) {
      std::fprintf(stderr, "read_jpegls_extmarker: bad marker length %d\n", ll);
      return -1;
    }
    const int maxval = read_n_bytes(2);
    const int t1 = read_n_bytes(2), t2 = read_n_bytes(2), t3 = read_n_bytes(2);
    const int reset = read_n_bytes(2);
    if (input_used_up()) {
      std::fprintf(stderr, "read_jpegls_extmarker: EOF while reading frame marker\n");
      return -1;
    }
    // MAXVAL 0 and RESET 0 stand for their defaults (2^P - 1 and 64).
    if (maxval != 0) h->alp = maxval + 1;
    // Thresholds are stored as read, zeros included; only MAXVAL and RESET are treated specially
    // here.
    h->T1 = t1;
    h->T2 = t2;
    h->T3 = t3;
    h->RES = reset != 0 ? reset : 64;
    return ll;
  }
  if (id == 2) {
    h->need_table = 1;
    const int tid = read_n_bytes(1);
    const int wt = read_n_bytes(1);
    if (wt < 1 || wt > 3) {
      std::fprintf(stderr,
                   "Width of mapping table entries must be either 1,2 or 3 in this "
                   "implementation. Sorry!\n");
      return -1;
    }
    // Takes off the 5 header bytes: a length of 261 with width 1 gives 256 entries, and MAXTAB
    // becomes 255.
    const int entries = (ll - 5) / wt;
    if (tid > 5 || entries < 1) return -1;
    unsigned* table =
        static_cast<unsigned*>(safecalloc(static_cast<size_t>(entries), sizeof(unsigned)));
    if (!table) return -1;
    for (int i = 0; i < entries; ++i) table[i] = static_cast<unsigned>(read_n_bytes(wt));
    // Tested before the table is handed over, so a cut-off segment frees the new table and keeps
    // the old one.
    if (input_used_up()) {
      std::free(table);
      return -1;
    }
    std::free(h->TABLE[tid]);
    h->TABLE[tid] = table;
    h->TID = tid;
    h->Wt = wt;
    h->MAXTAB = entries - 1;
    return wt * entries + 5;
  }
  std::fprintf(stderr, "LSE marker type %i not supported in this implementation.\n", id);
  return -1;
}

// The interval takes up all bytes after the length field, high byte first, so the two-byte and
// four-byte forms are read by the same loop.
int CJPEG_LS::read_jpegls_restartmarker(jpeg_ls* h) {
  const int lr = read_n_bytes(2);
  uint32_t v = 0;
  for (int i = 0; i < lr - 2; ++i) v = (v << 8) | static_cast<uint32_t>(get_byte());
  h->restart_interval = v;
  return lr;
}
