// Codec object, drivers, header acceptance and damaged input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "jls_test_util.h"

namespace {

// PGM/PPM: "P5"/"P6", columns, rows, maxval, then samples (big-endian above 8 bits).
// Returned as the codec's sample layout (little-endian above 8 bits).
Bytes pnm_samples(const Bytes& f) {
  // Steps over four fields separated by white space to find where the samples begin. A "#" line in
  // the header would be counted as fields, so the source files must have none.
  size_t pos = 0;
  int fields = 0;
  while (fields < 4 && pos < f.size()) {
    while (pos < f.size() && std::isspace(f[pos])) ++pos;
    while (pos < f.size() && !std::isspace(f[pos])) ++pos;
    ++fields;
  }
  // Exactly one white space byte ends the header. Skipping more could swallow samples whose value
  // happens to be that of a blank.
  ++pos;
  // maxval is the fourth field: find it again for the sample width.
  std::string head(f.begin(), f.begin() + static_cast<long>(pos));
  int w = 0, h = 0, maxval = 0;
  // Room for the two characters that "%2s" reads and the terminator.
  char magic[3] = {};
  std::sscanf(head.c_str(), "%2s %d %d %d", magic, &w, &h, &maxval);
  Bytes out(f.begin() + static_cast<long>(pos), f.end());
  if (maxval > 255)
    for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  // For one-byte samples these are the bytes as they stand in the file.
  return out;
}

// Every 0xFF in the scan data is followed by a byte below 0x80 (a stuffed bit).
void expect_stuffed(const Bytes& s) {
  // Returns nothing because ASSERT_LT needs a void function; a failure there leaves this helper
  // but not the test that called it.
  const Bytes d = scan_data(s);
  for (size_t i = 0; i + 1 < d.size(); ++i)
    if (d[i] == 0xFF) {
      ASSERT_LT(d[i + 1], 0x80) << "at scan byte " << i;
    }
  if (!d.empty()) {
    // A final 0xFF would lack the byte that carries its stuffed bit and would run into the 0xFF of
    // the marker behind it.
    EXPECT_NE(d.back(), 0xFF);
  }
}

Bytes encode_gray8(int w, int h, Content c = Content::smooth_noise) {
  Image im = make_image(w, h, 8, 1, c, 3);
  Bytes out;
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(our_encode(im, out), 0);
  return out;
}

// Inserts segment bytes right after the frame segment of a stream.
Bytes insert_after_frame(const Bytes& s, const Bytes& seg) {
  // The stream must begin with SOI and then the frame segment, whose length sits in bytes 4 and 5.
  // It counts itself but not the marker: for one component it is 11, so the new segment goes in at
  // byte 15.
  const size_t lf = (s[4] << 8) | s[5];
  Bytes out(s.begin(), s.begin() + static_cast<long>(4 + lf));
  out.insert(out.end(), seg.begin(), seg.end());
  out.insert(out.end(), s.begin() + static_cast<long>(4 + lf), s.end());
  return out;
}

// ---------------------------------------------------------------- conformance files

TEST(Conformance, lossless_files_equal_their_sources) {
  struct Case {
    const char* jls;
    const char* source;
  } cases[] = {{"t8c2e0.jls", "test8.ppm"},
               {"t16e0.jls", "test16.pgm"},
               {"t16e3.jls", "t16e3.pgm"},
               {"t8nde0.jls", "test8bs2.pgm"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.jls);
    const Bytes stream = read_file(c.jls);
    const Bytes want = pnm_samples(read_file(c.source));
    // An empty read is reported as such here, instead of as a puzzling decoder result.
    ASSERT_FALSE(stream.empty());
    Bytes got;
    // Starts at a value that no decoded image has, so a length the decoder did not set is noticed.
    int len = -1;
    ASSERT_EQ(our_decode(stream, got, want.size(), &len), 0);
    EXPECT_EQ(len, static_cast<int>(want.size()));
    EXPECT_EQ(got, want);
  }
}

TEST(Conformance, near_lossless_files_equal_charls) {
  for (const char* name : {"t8c2e3.jls", "t8nde3.jls", "t8nde0.jls", "t16e3.jls"}) {
    SCOPED_TRACE(name);
    const Bytes stream = read_file(name);
    // CharLS's output is the reference, because a near-lossless file does not reproduce its source
    // image.
    const Bytes want = charls_decode(stream);
    Bytes got;
    ASSERT_EQ(our_decode(stream, got, want.size()), 0);
    EXPECT_EQ(got, want);
  }
}

TEST(Conformance, refused_files_give_their_codes) {
  // The exact code is pinned, not just the refusal, so that a file turned away by a different
  // check fails the test.
  struct Case {
    const char* name;
    int code;
  } cases[] = {{"t8c0e0.jls", -2014}, {"t8c0e3.jls", -2014}, {"t8c1e0.jls", -2017},
               {"t8c1e3.jls", -2017}, {"t8sse0.jls", -2013}, {"t8sse3.jls", -2013}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes got;
    EXPECT_EQ(our_decode(read_file(c.name), got, 256 * 256 * 3), c.code);
  }
}

TEST(Conformance, cut_files_give_a_damage_or_header_code) {
  for (const char* name : {"t8c2e0.jls", "t16e3.jls", "t8nde0.jls"}) {
    const Bytes full = read_file(name);
    // The small cuts fall within the first bytes, the thirds and halves further in, and the last
    // three take one to three bytes off the end. Even a stream that lacks only the last byte of
    // EOI must be refused.
    for (size_t cut :
         {size_t{0}, size_t{1}, size_t{2}, size_t{5}, size_t{20}, size_t{40}, full.size() / 3,
          full.size() / 2, full.size() - 3, full.size() - 2, full.size() - 1}) {
      SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(cut));
      Bytes part(full.begin(), full.begin() + static_cast<long>(cut));
      Bytes got;
      const int r = our_decode(part, got, 256 * 256 * 3);
      // Either damaged scan data (-2506) or one of the header codes from -2001 to -2009. Success
      // is not accepted for any cut.
      EXPECT_TRUE(r == -2506 || (r <= -2001 && r >= -2009)) << r;
    }
  }
}

TEST(Conformance, output_one_byte_short_gives_2_with_leading_samples) {
  const Bytes stream = read_file("t8c2e0.jls");
  const Bytes want = pnm_samples(read_file("test8.ppm"));
  Bytes got;
  // An arbitrary start value, so that the -1 expected below must have been written by the decoder.
  int len = 12345;
  EXPECT_EQ(our_decode(stream, got, want.size() - 1, &len), 2);
  EXPECT_EQ(len, -1);
  // One byte too few leaves no room for the last pixel of three bytes, so only the samples before
  // it are compared.
  EXPECT_TRUE(std::equal(want.begin(), want.end() - 3, got.begin()));
}

// ---------------------------------------------------------------- header acceptance

Bytes gray8_scan() { return scan_data(encode_gray8(8, 4)); }

TEST(Headers, builder_streams_get_their_codes) {
  // Valid scan data of an 8 x 4 image. The builder's sof takes precision, rows, columns and
  // components, so sof(8, 4, 8, 1) describes that same image, and the altered part of each case is
  // what earns its code.
  const Bytes d = gray8_scan();
  struct Case {
    const char* what;
    Bytes stream;
    int code;
  } cases[] = {
      {"no marker", Bytes{0, 1, 2, 3, 0xFF, 0x10}, -2001},
      {"empty", Bytes{}, -2001},
      {"SOS first", JlsBuilder().sos(1).raw(d).eoi().bytes(), -2002},
      {"SOI then SOS", JlsBuilder().soi().sos(1).raw(d).eoi().bytes(), -2004},
      {"SOI only", JlsBuilder().soi().bytes(), -2003},
      {"bad Lf", JlsBuilder().soi().sof(8, 4, 8, 1, 12).sos(1).raw(d).eoi().bytes(), -2005},
      {"seven components", JlsBuilder().soi().sof(8, 4, 8, 7).sos(1).raw(d).eoi().bytes(), -2005},
      {"frame cut", JlsBuilder().soi().marker(0xF7).u16(11).byte(8).bytes(), -2005},
      {"no SOS", JlsBuilder().soi().sof(8, 4, 8, 1).eoi().bytes(), -2006},
      {"LSE id 3",
       JlsBuilder()
           .soi()
           .sof(8, 4, 8, 1)
           .marker(0xF8)
           .u16(5)
           .byte(3)
           .u16(0)
           .sos(1)
           .raw(d)
           .eoi()
           .bytes(),
       -2007},
      {"LSE Wt 4",
       JlsBuilder().soi().sof(8, 4, 8, 1).lse2(1, 4, {1, 2}).sos(1).raw(d).eoi().bytes(), -2007},
      {"LSE id 1 bad length",
       JlsBuilder()
           .soi()
           .sof(8, 4, 8, 1)
           .marker(0xF8)
           .u16(12)
           .byte(1)
           .u16(255)
           .u16(3)
           .u16(7)
           .u16(21)
           .byte(0)
           .sos(1)
           .raw(d)
           .eoi()
           .bytes(),
       -2007},
      {"Tm not 0", JlsBuilder().soi().sof(8, 4, 8, 1).sos(1, 0, 0, 0, 1).raw(d).eoi().bytes(),
       -2008},
      {"five scan components", JlsBuilder().soi().sof(8, 4, 8, 1).sos(5, 0, 2).raw(d).eoi().bytes(),
       -2008},
      {"PT not 0", JlsBuilder().soi().sof(8, 4, 8, 1).sos(1, 0, 0, 1).raw(d).eoi().bytes(), -2009},
      {"MAXVAL 999",
       JlsBuilder().soi().sof(10, 4, 8, 1).lse1(999, 0, 0, 0, 0).sos(1).raw(d).eoi().bytes(),
       -2021},
      {"16-bit T3 5000",
       JlsBuilder()
           .soi()
           .sof(16, 4, 8, 1)
           .lse1(65535, 18, 67, 5000, 64)
           .sos(1)
           .raw(d)
           .eoi()
           .bytes(),
       -201},
      {"ids 0,1,2",
       JlsBuilder().soi().sof(8, 4, 8, 3, -1, 0x11, 0).sos(3, 0, 2).raw(d).eoi().bytes(), -308},
      {"RESET 256 at 8 bits",
       JlsBuilder().soi().sof(8, 4, 8, 1).lse1(255, 0, 0, 0, 256).sos(1).raw(d).eoi().bytes(),
       -307},
      {"thresholds out of order",
       JlsBuilder().soi().sof(8, 4, 8, 1).lse1(255, 9, 5, 21, 64).sos(1).raw(d).eoi().bytes(),
       -304},
      {"scan misses components",
       JlsBuilder().soi().sof(8, 4, 8, 3).sos(2, 0, 2).raw(d).eoi().bytes(), -309},
      {"P 0", JlsBuilder().soi().sof(0, 4, 8, 1).sos(1).raw(d).eoi().bytes(), -303},
      {"P 1", JlsBuilder().soi().sof(1, 4, 8, 1).sos(1).raw(d).eoi().bytes(), -303},
      {"P 31", JlsBuilder().soi().sof(31, 4, 8, 1).sos(1).raw(d).eoi().bytes(), -2011},
      {"P 255", JlsBuilder().soi().sof(255, 4, 8, 1).sos(1).raw(d).eoi().bytes(), -2011},
      {"zero columns", JlsBuilder().soi().sof(8, 4, 0, 1).sos(1).raw(d).eoi().bytes(), -302},
      {"other marker after scan",
       JlsBuilder().soi().sof(8, 4, 8, 1).sos(1).raw(d).marker(0xFE).u16(2).bytes(), -2507},
      {"nothing after scan", JlsBuilder().soi().sof(8, 4, 8, 1).sos(1).raw(d).bytes(), -2506},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes got;
    // The room given is far above what these small images need, so result 2 for a short output
    // cannot hide the header's code.
    EXPECT_EQ(our_decode(c.stream, got, 1 << 16), c.code);
  }
}

TEST(Headers, accepted_variants_decode_to_the_image) {
  Image im = make_image(8, 4, 8, 1, Content::smooth_noise, 3);
  Bytes base;
  ASSERT_EQ(our_encode(im, base), 0);
  // The 0xFF 0x00 and 0xFF 0x7F pairs look like the start of a marker but are none; the decoder
  // has to search on to the real SOI.
  Bytes garbage{0x00, 0x12, 0xFF, 0x00, 0xFF, 0x7F, 0x55};
  garbage.insert(garbage.end(), base.begin(), base.end());
  Bytes trailing = base;
  // The last 0xFF could begin another marker, yet nothing after EOI may affect the result.
  trailing.insert(trailing.end(), {0x01, 0x02, 0xFF});
  struct Case {
    const char* what;
    Bytes stream;
  } cases[] = {
      {"garbage before SOI", garbage},
      {"bytes after EOI", trailing},
      {"COM before SOS", insert_after_frame(base, JlsBuilder().com("hello").bytes())},
      {"APP8 before SOS",
       insert_after_frame(base, JlsBuilder().marker(0xE8).u16(4).u16(0x1234).bytes())},
      {"DRI 0", insert_after_frame(base, JlsBuilder().dri(0).bytes())},
      {"DRI Lr 2", insert_after_frame(base, JlsBuilder().marker(0xDD).u16(2).bytes())},
      {"DRI beyond rows", insert_after_frame(base, JlsBuilder().dri(70000, 6).bytes())},
      {"LSE MAXVAL 0 RESET 0", insert_after_frame(base, JlsBuilder().lse1(0, 0, 0, 0, 0).bytes())},
      {"LSE defaults written out",
       insert_after_frame(base, JlsBuilder().lse1(255, 3, 7, 21, 64).bytes())},
      {"fill bytes before EOI",
       [&] {
         // Takes off the two bytes of EOI and puts them back behind two extra 0xFF bytes, which
         // may precede any marker.
         Bytes s(base.begin(), base.end() - 2);
         s.insert(s.end(), {0xFF, 0xFF, 0xFF, 0xD9});
         return s;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes got;
    int len = -1;
    ASSERT_EQ(our_decode(c.stream, got, im.data.size(), &len), 0);
    // Extra segments and stray bytes must not change the reported length either.
    EXPECT_EQ(len, static_cast<int>(im.data.size()));
    EXPECT_EQ(got, im.data);
  }
}

TEST(Headers, lse_maxval_above_precision_gives_two_byte_output) {
  // A 12-bit image's stream relabelled as an 8-bit frame whose LSE sets MAXVAL 4095.
  Image im12 = make_image(9, 5, 12, 1, Content::smooth_noise, 1);
  Bytes frame8 = charls_encode(im12);
  // Byte 6 is the precision: SOI, the frame marker and the segment length take the six bytes
  // before it.
  frame8[6] = 8;
  frame8 = insert_after_frame(frame8, JlsBuilder().lse1(4095, 0, 0, 0, 0).bytes());
  Bytes got;
  // The output holds 9 x 5 samples of two bytes, 90 in all. The sample width has to follow MAXVAL
  // 4095, as the stated 8 bits would give 45 bytes.
  ASSERT_EQ(our_decode(frame8, got, im12.data.size()), 0);
  EXPECT_EQ(got, im12.data);
}

TEST(Headers, two_component_image_decodes_but_reports_no_type) {
  // 4 x 2 pixels of zeros: each row is one run to its end (four 1 bits, then two).
  const Bytes s = JlsBuilder().soi().sof(8, 2, 4, 2).sos(2, 0, 2).byte(0xFC).eoi().bytes();
  auto c = new_codec();
  // 4 x 2 pixels of two components take 16 bytes. The fill value shows up any byte the decoder
  // leaves unwritten, which zeros would hide.
  Bytes out(16, 0xEE);
  int len = -1;
  ASSERT_EQ(c->JLSDecoder(s.data(), static_cast<int>(s.size()), out.data(), 16, &len), 0);
  EXPECT_EQ(len, 16);
  EXPECT_EQ(out, Bytes(16, 0));
  int cols = -1, rows = -1, bpp = -1, comps = -1;
  c->JLSDecoderParam(&cols, &rows, &bpp, &comps);
  // The values stay at -1 although the decoding succeeded: two components match none of the image
  // types.
  EXPECT_EQ(cols, -1);
  EXPECT_EQ(comps, -1);
}

// ---------------------------------------------------------------- mapping tables

TEST(MappingTable, eight_bit_samples_are_mapped_through_the_table) {
  Image im = make_image(8, 4, 8, 1, Content::ramp, 1);
  Bytes base;
  ASSERT_EQ(our_encode(im, base), 0);
  std::vector<unsigned> table(256);
  // Each byte of an entry differs (entry 1 is 0x010203), so a wrong byte order or width cannot go
  // unnoticed.
  for (unsigned i = 0; i < 256; ++i) table[i] = 0x10203 * i;
  for (int wt : {1, 2, 3}) {
    SCOPED_TRACE(wt);
    Bytes got;
    const Bytes s = insert_after_frame(base, JlsBuilder().lse2(2, wt, table).bytes());
    // Each one-byte sample becomes an entry of wt bytes, so the output grows by that factor.
    ASSERT_EQ(our_decode(s, got, im.data.size() * wt), 0);
    for (size_t i = 0; i < im.data.size(); ++i) {
      const unsigned v = table[im.data[i]];
      unsigned g = got[i];
      // Two-byte entries are stored low byte first: entry 1 gives 03 02.
      if (wt == 2) g = got[2 * i] | (got[2 * i + 1] << 8);
      // Three-byte entries are stored high byte first, like the components of a pixel: entry 1
      // gives 01 02 03.
      if (wt == 3) g = (got[3 * i] << 16) | (got[3 * i + 1] << 8) | got[3 * i + 2];
      // Only the low wt bytes of an entry count. The mask matters at 3 bytes too, since 0x10203 *
      // 255 no longer fits in 24 bits.
      ASSERT_EQ(g, v & ((1u << (8 * wt)) - 1)) << i;
    }
  }
}

TEST(MappingTable, sample_beyond_the_table_or_two_byte_samples_are_refused) {
  Image im = make_image(8, 4, 8, 1, Content::ramp, 1);  // samples up to 8 + 9 + ...
  Bytes base;
  ASSERT_EQ(our_encode(im, base), 0);
  Bytes got;
  // Three entries cover only the samples 0 to 2, and the ramp goes beyond them.
  EXPECT_EQ(
      our_decode(insert_after_frame(base, JlsBuilder().lse2(0, 1, {1, 2, 3}).bytes()), got, 1024),
      JLS_ERR_MAPPING);
  Image im12 = make_image(8, 4, 12, 1, Content::ramp, 1);
  Bytes base12;
  ASSERT_EQ(our_encode(im12, base12), 0);
  // One entry for each 12-bit value, so the refusal must come from the two-byte samples and not
  // from a sample outside the table.
  std::vector<unsigned> table(4096, 7);
  EXPECT_EQ(
      our_decode(insert_after_frame(base12, JlsBuilder().lse2(0, 1, table).bytes()), got, 1 << 16),
      JLS_ERR_MAPPING);
}

// ---------------------------------------------------------------- damaged scan data

TEST(Damage, run_remainder_reaching_the_line_end_is_refused) {
  // 5 samples, all contexts 0: four 1 bits fill 4 samples and raise J to 1; the 0 bit's
  // remainder 1 then reaches the end of the line, where no interruption sample can follow.
  const Bytes bad = JlsBuilder().soi().sof(8, 1, 5, 1).sos(1).byte(0xF4).eoi().bytes();
  Bytes got;
  int len = -1;
  EXPECT_EQ(our_decode(bad, got, 5, &len), -2506);
  // Five 1 bits are a run to the end of the line.
  const Bytes good = JlsBuilder().soi().sof(8, 1, 5, 1).sos(1).byte(0xF8).eoi().bytes();
  // 0xF8 is 11111 and three padding bits. The first four 1 bits stand for one sample each; the
  // fifth stands for two, but only one is left, so the run ends with the line.
  ASSERT_EQ(our_decode(good, got, 5, &len), 0);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(got, Bytes(5, 0));
}

TEST(Damage, flipped_bytes_never_give_success_with_a_short_image) {
  for (int bits : {8, 12, 16}) {
    Image im = make_image(23, 11, bits, 1, Content::smooth_noise, 2);
    Bytes s;
    ASSERT_EQ(our_encode(im, s), 0);
    // Every position is tried, header and end marker included, not just the scan data.
    for (size_t pos = 0; pos < s.size(); ++pos) {
      // The lowest bit, the highest bit, all bits, and a mixture.
      for (int mask : {0x01, 0x80, 0xFF, 0x5A}) {
        Bytes t = s;
        t[pos] ^= static_cast<uint8_t>(mask);
        Bytes got;
        int len = -1;
        const int r = our_decode(t, got, im.data.size(), &len);
        // Any refusal is a proper answer to damage; only a claimed success is looked at further.
        if (r != 0) continue;
        // A flip in the header may describe another image; success means all of it.
        const Bytes hdr = header_through_sos(t);
        int cols = 0, rows = 0;
        // Bytes 7 to 10 hold rows and columns, so they are read only if the header reaches that
        // far. Otherwise the size stays 0 x 0.
        if (hdr.size() > 10) {
          rows = (t[7] << 8) | t[8];
          cols = (t[9] << 8) | t[10];
        }
        const size_t full = static_cast<size_t>(rows) * cols * im.sample_bytes();
        // Either the original image's size or the full size of the image that the changed header
        // describes; a length in between would be a partial image passed off as whole.
        ASSERT_TRUE(len == static_cast<int>(im.data.size()) || static_cast<size_t>(len) == full)
            << "pos " << pos << " len " << len;
      }
    }
  }
}

TEST(Damage, near_lossless_and_interleaved_flips_stay_in_bounds) {
  Image im = make_image(19, 9, 8, 3, Content::smooth_noise, 2);
  CharlsOptions o;
  o.near_ = 2;
  const Bytes s = charls_encode(im, o);
  for (size_t pos = 0; pos < s.size(); ++pos) {
    Bytes t = s;
    // This mask can only enlarge the stated size: 9 rows become 172 and 19 columns become 182.
    // Such an image does not fit the 513 bytes given, so unlike above a success must have the
    // original length.
    t[pos] ^= 0xA5;
    Bytes got;
    int len = -1;
    if (our_decode(t, got, im.data.size(), &len) == 0) {
      ASSERT_EQ(len, static_cast<int>(im.data.size()));
    }
  }
}

// ---------------------------------------------------------------- object and encoder

TEST(Encoder, param_results_and_type_codes) {
  // Result 1 stands for a size outside 1 to 65535 and 2 for a type text that is not recognised.
  // Types are case-sensitive, and the whole text has to match.
  struct Case {
    int cols, rows;
    const char* type;
    int result;
  } cases[] = {{0, 1, "GRAY8", 1},     {65536, 1, "GRAY8", 1}, {1, 0, "GRAY8", 1},
               {65535, 1, "GRAY8", 0}, {5, 5, "GRAY7", 2},     {5, 5, "GRAY17", 2},
               {5, 5, "gray8", 2},     {5, 5, "GRAY", 2},      {5, 5, "RGBX", 2},
               {5, 5, "RRGB", 2},      {5, 5, "RGBAA", 2},     {5, 5, nullptr, 2},
               {5, 5, "", 2},          {5, 5, "BGR", 0},       {5, 5, "ARGB", 0},
               {5, 5, "BGR0", 0},      {5, 5, "GREY 12", 0},   {5, 5, "GRAY16", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type ? c.type : "(null)");
    // A new object for each case, so that an earlier accepted set-up cannot influence a later one.
    auto codec = new_codec();
    EXPECT_EQ(codec->JLSEncoderParam(c.cols, c.rows, c.type), c.result);
  }
  // The low byte of a code is the number of bits per pixel, and 0x200 marks colour where 0x100
  // marks grey: three components of 8 bits give 0x18 = 24, hence 0x218.
  EXPECT_EQ(CJPEG_LS::check_image_type("BGR"), 0x218);
  EXPECT_EQ(CJPEG_LS::check_image_type("ARGB"), 0x220);
  EXPECT_EQ(CJPEG_LS::check_image_type("BGR0"), 0x220);
  EXPECT_EQ(CJPEG_LS::check_image_type("GREY 12"), 0x10C);
  // More digits than an int can hold must give "no type", not a wrapped number that happens to be
  // valid.
  EXPECT_EQ(CJPEG_LS::check_image_type("GRAY99999999999999999999"), 0);
  // Given numbers instead of a text, the depth is rounded up to whole bytes: 2 bits give 0x108 and
  // 12 bits give 0x110, whereas "GREY 12" above keeps its 12.
  EXPECT_EQ(CJPEG_LS::check_image_type(2, 1), 0x108);
  EXPECT_EQ(CJPEG_LS::check_image_type(12, 1), 0x110);
  EXPECT_EQ(CJPEG_LS::check_image_type(17, 1), 0);
  EXPECT_EQ(CJPEG_LS::check_image_type(8, 2), 0);
  EXPECT_EQ(CJPEG_LS::check_image_type(8, 3), 0x218);
  EXPECT_EQ(CJPEG_LS::check_image_type(8, 4), 0x220);
  for (auto p :
       {std::pair<int, int>{0x108, 1}, {0x110, 2}, {0x218, 3}, {0x220, 4}, {0x100, 0}, {0, 0}})
    EXPECT_EQ(CJPEG_LS::bytesize_image_type(p.first), p.second);
}

TEST(Encoder, results_1_2_3) {
  Image im = make_image(16, 8, 12, 1, Content::noise, 4);
  Bytes out(4096);
  // A marker value: failed calls must leave the length alone, which is checked after the results
  // 3, 1 and 2 have each occurred once.
  int len = 777;
  auto fresh = new_codec();
  EXPECT_EQ(
      fresh->JLSEncoder(im.data.data(), static_cast<int>(im.data.size()), out.data(), 4096, &len),
      3);

  auto c = new_codec();
  ASSERT_EQ(c->JLSEncoderParam(16, 8, "GRAY12"), 0);
  // 16 x 8 samples of two bytes need 256 bytes; one is missing.
  EXPECT_EQ(
      c->JLSEncoder(im.data.data(), static_cast<int>(im.data.size()) - 1, out.data(), 4096, &len),
      1);

  // Set up again before each call, because an encode uses up its set-up even when it fails.
  // Without this the next call would give 3 and hide the result under test.
  ASSERT_EQ(c->JLSEncoderParam(16, 8, "GRAY12"), 0);
  // 20 bytes cannot even hold the markers and segments before the scan data, which take 25 for one
  // component.
  EXPECT_EQ(c->JLSEncoder(im.data.data(), static_cast<int>(im.data.size()), out.data(), 20, &len),
            2);
  EXPECT_EQ(len, 777);

  ASSERT_EQ(c->JLSEncoderParam(16, 8, "GRAY12"), 0);
  ASSERT_EQ(c->JLSEncoder(im.data.data(), static_cast<int>(im.data.size()), out.data(), 4096, &len),
            0);
  // Each encode needs its own set-up; the old one is used up.
  EXPECT_EQ(c->JLSEncoder(im.data.data(), static_cast<int>(im.data.size()), out.data(), 4096, &len),
            3);
  // Null or negative buffers are empty buffers.
  ASSERT_EQ(c->JLSEncoderParam(16, 8, "GRAY12"), 0);
  // The stated length is ignored when the pointer is null, so the input counts as too short.
  EXPECT_EQ(c->JLSEncoder(nullptr, static_cast<int>(im.data.size()), out.data(), 4096, &len), 1);
  ASSERT_EQ(c->JLSEncoderParam(16, 8, "GRAY12"), 0);
  EXPECT_EQ(c->JLSEncoder(im.data.data(), static_cast<int>(im.data.size()), nullptr, 4096, &len),
            2);
  ASSERT_EQ(c->JLSEncoderParam(16, 8, "GRAY12"), 0);
  EXPECT_EQ(c->JLSEncoder(im.data.data(), static_cast<int>(im.data.size()), out.data(), -5, &len),
            2);
}

TEST(Encoder, image_sizes_use_64_bit_products) {
  auto c = new_codec();
  ASSERT_EQ(c->JLSEncoderParam(65535, 32769, "GRAY16"), 0);
  // 65535 * 32769 * 2 wraps to 65534 in 32 bits.
  Bytes zeros(65534, 0);
  Bytes out(1 << 20);
  int len = 0;
  // With a wrapped product the 65534 bytes would seem to be exactly enough, and the encoder would
  // read past them; result 1 shows that the true size was compared.
  EXPECT_EQ(c->JLSEncoder(zeros.data(), 65534, out.data(), static_cast<int>(out.size()), &len), 1);
}

TEST(Encoder, grey_samples_above_precision_are_refused) {
  Image im = make_image(10, 3, 12, 1, Content::ramp, 1);
  // 4096 is the first value beyond 12 bits, and index 17 lies inside the second row, so a check of
  // the first sample alone would miss it.
  set_sample(im, 17, 4096);
  Bytes out;
  EXPECT_EQ(our_encode(im, out), JLS_ERR_SAMPLE_RANGE);
  // The largest 12-bit value is accepted in the same place, which fixes the limit exactly.
  set_sample(im, 17, 4095);
  EXPECT_EQ(our_encode(im, out), 0);
}

TEST(Encoder, stream_layout_of_a_grey_image) {
  const Bytes s = encode_gray8(300, 7);
  // SOI; the frame segment with length 11, precision 8, 7 rows, 300 columns (0x012C) and one
  // component with id 1; then the scan header with NEAR 0. No LSE segment stands between them, as
  // default parameters are not written out.
  const Bytes head{0xFF, 0xD8, 0xFF, 0xF7, 0x00, 0x0B, 0x08, 0x00, 0x07, 0x01, 0x2C, 0x01, 0x01,
                   0x11, 0x00, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00};
  // Ensures that at least one scan byte lies between the header and the two bytes of EOI, and that
  // the comparison below stays within the stream.
  ASSERT_GT(s.size(), head.size() + 2);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), s.begin()));
  EXPECT_EQ(s[s.size() - 2], 0xFF);
  EXPECT_EQ(s[s.size() - 1], 0xD9);
}

TEST(Encoder, scan_data_is_bit_stuffed_after_every_ff) {
  // Full-range noise produces many 0xFF bytes.
  for (int bits : {8, 12, 16}) {
    for (unsigned seed = 1; seed <= 4; ++seed) {
      Image im = make_image(97, 31, bits, 1, Content::noise, seed);
      Bytes s;
      ASSERT_EQ(our_encode(im, s), 0);
      expect_stuffed(s);
      Bytes got;
      ASSERT_EQ(our_decode(s, got, im.data.size()), 0);
      EXPECT_EQ(got, im.data);
    }
  }
  Image rgb = make_image(64, 16, 8, 3, Content::noise, 3);
  Bytes s;
  ASSERT_EQ(our_encode(rgb, s), 0);
  // Interleaved colour scans have to obey the same stuffing rule.
  expect_stuffed(s);
}

TEST(Encoder, final_ff_is_followed_by_a_zero_byte_that_the_decoder_passes) {
  // Search images whose scan data end in 0xFF 0x00.
  int found = 0;
  // Sizes run over 7 to 15 columns and 2 to 4 rows; small images make many different endings cheap
  // to try. The search stops after three finds.
  for (unsigned seed = 1; seed < 3000 && found < 3; ++seed) {
    Image im = make_image(7 + seed % 9, 2 + seed % 3, 8, 1,
                          seed % 2 ? Content::noise : Content::smooth_noise, seed);
    Bytes s;
    ASSERT_EQ(our_encode(im, s), 0);
    const Bytes d = scan_data(s);
    // The size is tested first, because d.size() - 2 would wrap around for shorter data.
    if (d.size() < 2 || d[d.size() - 2] != 0xFF) continue;
    ++found;
    EXPECT_LT(d.back(), 0x80);
    // CharLS must accept the extra byte too, so it is not a private habit of our encoder and
    // decoder.
    EXPECT_EQ(charls_decode(s), im.data);
    Bytes got;
    ASSERT_EQ(our_decode(s, got, im.data.size()), 0);
    EXPECT_EQ(got, im.data);
  }
  // Without a single find the loop would have checked nothing.
  EXPECT_GT(found, 0);
  // A stream whose coded bits end exactly with 0xFF gets a 0x00 byte for the stuffed bit.
  EXPECT_EQ(CJPEG_LSTestAccess::write_bits({{0x7F, 7}, {1, 1}}), (Bytes{0xFF, 0x00}));
  // Each pair is a value and its number of bits. After 0xFF comes a stuffed 0, then six 1 bits,
  // then one 0 to fill the byte: 01111110 = 0x7E.
  EXPECT_EQ(CJPEG_LSTestAccess::write_bits({{0xFF, 8}, {0x3F, 6}}), (Bytes{0xFF, 0x7E}));
  // The bits 101 go in from the top and zeros fill the rest: 10100000 = 0xA0.
  EXPECT_EQ(CJPEG_LSTestAccess::write_bits({{0x5, 3}}), (Bytes{0xA0}));
}

// ---------------------------------------------------------------- decoder object

TEST(Decoder, buffers_and_reuse) {
  Image im = make_image(12, 6, 8, 3, Content::smooth_noise, 8);
  Bytes s;
  ASSERT_EQ(our_encode(im, s), 0);
  auto c = new_codec();
  Bytes out(im.data.size());
  int len = -1;
  ASSERT_EQ(c->JLSDecoder(s.data(), static_cast<int>(s.size()), out.data(),
                          static_cast<int>(out.size()), &len),
            0);
  EXPECT_EQ(out, im.data);
  int cols = 0, rows = 0, bpp = 0, comps = 0;
  c->JLSDecoderParam(&cols, &rows, &bpp, &comps);
  EXPECT_EQ(cols, 12);
  EXPECT_EQ(rows, 6);
  EXPECT_EQ(bpp, 8);
  EXPECT_EQ(comps, 3);
  // The same object again, with empty buffers: nothing of the last call is used.
  EXPECT_EQ(c->JLSDecoder(nullptr, static_cast<int>(s.size()), out.data(),
                          static_cast<int>(out.size()), &len),
            -2001);
  // A negative length counts as empty input, so no marker is found, just as with the null pointer
  // before.
  EXPECT_EQ(c->JLSDecoder(s.data(), -1, out.data(), static_cast<int>(out.size()), &len), -2001);
  // The input is whole here, so the missing output buffer decides the result.
  EXPECT_EQ(c->JLSDecoder(s.data(), static_cast<int>(s.size()), nullptr,
                          static_cast<int>(out.size()), &len),
            2);
  EXPECT_EQ(c->JLSDecoder(s.data(), static_cast<int>(s.size()), out.data(), -1, &len), 2);
  len = -1;
  // After four failed calls the same object must decode fully again; no error state may stay
  // behind.
  ASSERT_EQ(c->JLSDecoder(s.data(), static_cast<int>(s.size()), out.data(),
                          static_cast<int>(out.size()), &len),
            0);
  EXPECT_EQ(len, static_cast<int>(im.data.size()));
  // A decoded object cannot encode without its own set-up.
  EXPECT_EQ(c->JLSEncoder(im.data.data(), static_cast<int>(im.data.size()), out.data(),
                          static_cast<int>(out.size()), &len),
            3);
}

// ---------------------------------------------------------------- parameters and tables

TEST(Parameters, default_thresholds) {
  // A 0 asks for the default and any other value is kept. alpha is the number of sample values, so
  // 256 means 8 bits.
  struct Case {
    int alpha, near_, t1, t2, t3;  // given
    int w1, w2, w3;                // want
  } cases[] = {{256, 0, 0, 0, 0, 3, 7, 21},    {4096, 0, 0, 0, 0, 18, 67, 276},
               {512, 0, 0, 0, 0, 4, 11, 38},   {65536, 0, 0, 0, 0, 18, 67, 276},
               {64, 0, 0, 0, 0, 2, 3, 5},      {64, 1, 0, 0, 0, 5, 8, 12},
               {256, 0, 10, 0, 0, 10, 10, 21}, {256, 0, 200, 300, 0, 200, 300, 300},
               {4, 0, 0, 0, 0, 2, 3, 3},       {256, 3, 0, 0, 0, 12, 22, 42}};
  auto c = new_codec();
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.alpha) + " near " + std::to_string(k.near_));
    // Serves both ways: the given thresholds go in and the completed ones come out in the same
    // places. With 200, 300 and 0 given, T3 is not the usual 21 but 300, so that it does not fall
    // below T2.
    int t[3] = {k.t1, k.t2, k.t3};
    CJPEG_LSTestAccess::thresholds(*c, k.alpha, k.near_, t);
    EXPECT_EQ(t[0], k.w1);
    EXPECT_EQ(t[1], k.w2);
    EXPECT_EQ(t[2], k.w3);
  }
}

TEST(Parameters, reset_and_component_checks) {
  auto c = new_codec();
  // Cleared, so each field not set below is 0.
  jpeg_ls f{}, s{};
  f.columns = f.rows = 4;
  f.comp = s.comp = 1;
  f.comp_ids[0] = s.comp_ids[0] = 1;
  // RESET may run from 3 to the larger of 255 and alpha - 1: 300 passes with alpha 4096 but 256
  // fails with alpha 256.
  struct Case {
    int alpha, reset, result;
  } cases[] = {{256, 255, 0},      {256, 256, -307}, {4096, 300, 0}, {4096, 4095, 0},
               {4096, 4096, -307}, {256, 3, 0},      {256, 2, -307}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.alpha) + " reset " + std::to_string(k.reset));
    f.alp = s.alp = k.alpha;
    s.T1 = 3;
    s.T2 = 3;
    s.T3 = 3;
    s.RES = k.reset;
    EXPECT_EQ(CJPEG_LSTestAccess::check(*c, f, s, 0), k.result);
  }
  // The loop ended with RESET 2, which would be refused with -307 before or instead of the
  // component ids.
  s.RES = 64;
  f.comp = s.comp = 3;
  s.color_mode = 2;
  // Ids that start at 0 are refused; the single component above had id 1.
  f.comp_ids[0] = 0;
  f.comp_ids[1] = 1;
  f.comp_ids[2] = 2;
  EXPECT_EQ(CJPEG_LSTestAccess::check(*c, f, s, 0), -308);
}

TEST(Parameters, context_map_pairs_every_number_with_its_negation) {
  auto c = new_codec();
  // The map is filled by this call, so it must succeed before the map is read.
  ASSERT_EQ(CJPEG_LSTestAccess::prepare(*c, 256, 0, 3, 7, 21), 0);
  const int* map = CJPEG_LSTestAccess::classmap(*c);
  EXPECT_EQ(map[0], 0);
  std::vector<int> pos(365, 0), neg(365, 0);
  // Three gradients with nine regions each give 9 x 9 x 9 = 729 entries. Entry 0 is the run
  // context; the other 728 share 364 context numbers, each used once with either sign.
  for (int i = 1; i < 729; ++i) {
    ASSERT_NE(map[i], 0) << i;
    // Also protects the counters on the next line, which end at index 364.
    ASSERT_LE(std::abs(map[i]), 364);
    (map[i] > 0 ? pos : neg)[std::abs(map[i])]++;
  }
  for (int n = 1; n <= 364; ++n) {
    EXPECT_EQ(pos[n], 1) << n;
    EXPECT_EQ(neg[n], 1) << n;
  }
  // T3 must stay below alpha, so 256 is refused for 8 bits. For 16 bits the limit is 4500, as the
  // two calls below show from both sides.
  EXPECT_EQ(CJPEG_LSTestAccess::prepare(*c, 256, 0, 3, 7, 256), -201);
  EXPECT_EQ(CJPEG_LSTestAccess::prepare(*c, 65536, 0, 18, 67, 4501), -201);
  EXPECT_EQ(CJPEG_LSTestAccess::prepare(*c, 65536, 0, 18, 67, 4500), 0);
}

TEST(Bytes, write_n_bytes_and_check_range_edges) {
  auto c = new_codec();
  std::vector<uint8_t> out(3);
  bool full = false;
  // The bytes are written high byte first, and the count written is returned.
  EXPECT_EQ(CJPEG_LSTestAccess::write_n(*c, 0x010203, 3, out, &full), 3);
  EXPECT_EQ(out, (Bytes{1, 2, 3}));
  EXPECT_FALSE(full);
  EXPECT_EQ(CJPEG_LSTestAccess::write_n(*c, 1, 5, out, &full), -1);
  // Four bytes do not fit into three: the result is -1 again, but now the full flag tells that
  // lack of room was the reason.
  EXPECT_EQ(CJPEG_LSTestAccess::write_n(*c, 0x01020304, 4, out, &full), -1);
  EXPECT_TRUE(full);
  // 0 means inside the range, and both limits belong to it.
  EXPECT_EQ(CJPEG_LSTestAccess::range(*c, 2, 2, 16), 0);
  EXPECT_EQ(CJPEG_LSTestAccess::range(*c, 16, 2, 16), 0);
  EXPECT_EQ(CJPEG_LSTestAccess::range(*c, 17, 2, 16), 1);
}

TEST(MessageFile, progress_lines_go_to_the_named_file) {
  const std::string path = std::string(VDZ_BINARY_DIR) + "/jpegls_msgfile_test.txt";
  // Removes what an earlier run may have left, so that the text read below can only come from this
  // one.
  std::remove(path.c_str());
  ::setenv("JPEG_LS_MSGFILE", path.c_str(), 1);
  Bytes s, back;
  {
    // The file name comes from the environment, so both the encoding and the decoding have to
    // happen before the variable is cleared.
    Image im = make_image(10, 4, 8, 1, Content::ramp, 1);
    ASSERT_EQ(our_encode(im, s), 0);
    ASSERT_EQ(our_decode(s, back, im.data.size()), 0);
  }
  ::unsetenv("JPEG_LS_MSGFILE");
  std::ifstream f(path);
  const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The 364 regular contexts are those of the context map; two more belong to the ends of runs.
  EXPECT_NE(text.find("Number of contexts (non-run): 364 regular + 2 EOR = 366\n"),
            std::string::npos);
  EXPECT_NE(text.find("Image: cols= 10 rows= 4 alpha=256 comp=1 mode=0 (plane by plane)\n"),
            std::string::npos);
  // The search stops at "limit=" because only the thresholds and RESET are fixed here, not the
  // number that follows.
  EXPECT_NE(text.find("Parameters: T1=3 T2=7 T3=21 RESET=64 limit="), std::string::npos);
  EXPECT_NE(text.find("Parameters: Ta=3 Tb=7 Tc=21 RESET=64 limit="), std::string::npos);
  EXPECT_NE(text.find("Marker segment bytes: "), std::string::npos);
  std::remove(path.c_str());
}

}  // namespace
