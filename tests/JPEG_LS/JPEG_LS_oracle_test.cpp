// Our streams against CharLS's, both ways.
#include <gtest/gtest.h>

#include <cmath>

#include "jls_test_util.h"

namespace {

// Holds the codec under test and CharLS against each other, with CharLS as the reference. An image
// is made from a size, a depth, a component count, a content and a seed, encoded by one side and
// decoded by the other. Comparisons are byte for byte: of streams where the two encoders should
// agree, and of decoded samples. The parameterised suites draw their cases from list functions;
// the other tests build theirs in place.
struct EncodeCase {
  int w, h, bits, comps;
  Content content;
};

// GoogleTest wants unique names of letters, digits and underscores, so the content appears as its
// number: a 17 x 13, 8-bit, one-component image of content 0 gives "17x13_8b_1c_0". Two equal
// entries in the case list would clash.
std::string case_name(const EncodeCase& c) {
  return std::to_string(c.w) + "x" + std::to_string(c.h) + "_" + std::to_string(c.bits) + "b_" +
         std::to_string(c.comps) + "c_" + std::to_string(static_cast<int>(c.content));
}

class OursToCharls : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(OursToCharls, charls_decodes_our_stream_and_streams_are_byte_equal) {
  const EncodeCase& c = GetParam();
  Image im = make_image(c.w, c.h, c.bits, c.comps, c.content, 7);
  Bytes ours;
  ASSERT_EQ(our_encode(im, ours), 0);
  // Checked before the streams are compared, so a difference in bytes can be told apart from a
  // stream that CharLS cannot read back to the image.
  EXPECT_EQ(charls_decode(ours), im.data);
  Bytes back;
  ASSERT_EQ(our_decode(ours, back, im.data.size()), 0);
  EXPECT_EQ(back, im.data);
  // CharLS 2.4.1 mis-encodes some four-component run interruptions (its own stream does not
  // decode back); there only its decoder serves as the oracle.
  const Bytes ref = charls_encode(im);
  // By now our stream has passed both decoders; only the comparison of bytes is dropped, and only
  // when CharLS's own stream fails its own round trip.
  if (c.comps == 4 && charls_decode(ref) != im.data) return;
  EXPECT_EQ(ours, ref);
}

std::vector<EncodeCase> encode_cases() {
  std::vector<EncodeCase> v;
  const Content all[] = {Content::constant, Content::ramp,         Content::noise,
                         Content::checker,  Content::smooth_noise, Content::one_component_differs};
  // One component at each depth with each content: 3 x 6 = 18 cases.
  for (int bits : {8, 12, 16})
    for (Content ct : all) v.push_back({17, 13, bits, 1, ct});
  // Several components are tried at 8 bits only, the one depth at which this list has them.
  for (int comps : {3, 4})
    for (Content ct : all) v.push_back({17, 13, 8, comps, ct});
  // Shapes at the edges: a single pixel, a single column, a single row, and 65535 columns, the
  // most that the frame header's 16-bit field can hold.
  for (auto wh : {std::pair<int, int>{1, 1}, {1, 1000}, {1000, 1}, {257, 3}, {65535, 1}})
    for (int bits : {8, 12, 16}) v.push_back({wh.first, wh.second, bits, 1, Content::smooth_noise});
  v.push_back({1, 1, 8, 3, Content::noise});
  v.push_back({257, 3, 8, 4, Content::smooth_noise});
  // Uniform rows wider than 32768 drive the run index to its top.
  v.push_back({40000, 3, 8, 1, Content::constant});
  v.push_back({40000, 2, 8, 3, Content::constant});
  v.push_back({300, 200, 12, 1, Content::smooth_noise});
  v.push_back({300, 200, 8, 3, Content::smooth_noise});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, OursToCharls, ::testing::ValuesIn(encode_cases()),
                         [](const auto& info) { return case_name(info.param); });

// ---------------------------------------------------------------- CharLS -> ours

struct DecodeCase {
  int w, h, bits, comps, near_;
  // Fields left at 0 ask CharLS for its defaults, so {} means no preset at all.
  charls::jpegls_pc_parameters pc;
};

class CharlsToOurs : public ::testing::TestWithParam<DecodeCase> {};

// The reference is CharLS's decoding rather than the source image, because with NEAR above 0 the
// two may differ.
TEST_P(CharlsToOurs, decoding_equals_charls_decoding) {
  const DecodeCase& c = GetParam();
  Image im = make_image(c.w, c.h, c.bits, c.comps, Content::smooth_noise, 11);
  CharlsOptions o;
  o.near_ = c.near_;
  o.pc = c.pc;
  const Bytes stream = charls_encode(im, o);
  const Bytes ref = charls_decode(stream);
  Bytes ours;
  ASSERT_EQ(our_decode(stream, ours, ref.size()), 0);
  EXPECT_EQ(ours, ref);
  // With NEAR 0 the coding is lossless, so the source image must come back as well.
  if (c.near_ == 0) {
    EXPECT_EQ(ours, im.data);
  }
  // No sample may be further than NEAR from its source. The byte count is divided by the sample
  // width, since deeper samples take two bytes.
  for (size_t i = 0; i < ref.size() / im.sample_bytes(); ++i) {
    // The copy lends the decoded bytes the geometry and depth of the source, which get_sample
    // needs to find sample i.
    Image r = im;
    r.data = ours;
    ASSERT_LE(std::abs(get_sample(r, i) - get_sample(im, i)), c.near_) << "sample " << i;
  }
}

std::vector<DecodeCase> decode_cases() {
  std::vector<DecodeCase> v;
  for (int bits : {8, 12, 16})
    for (int near_ = 0; near_ <= 3; ++near_)
      for (int comps : {1, 3, 4}) {
        // Leaves 12 cases at 8 bits and 4 each at 12 and 16 bits, 20 in all.
        if (comps > 1 && bits != 8) continue;
        v.push_back({67, 29, bits, comps, near_, {}});
      }
  // Presets: thresholds 9 with RESET 31; RESET 255 at 8 bits; a 12-bit frame with MAXVAL 4095.
  v.push_back({64, 40, 8, 1, 0, {255, 9, 9, 9, 31}});
  v.push_back({64, 40, 8, 1, 2, {255, 9, 9, 9, 31}});
  // Only RESET is given here; the zeros leave MAXVAL and the thresholds at their defaults. 255 is
  // the largest RESET an 8-bit image allows.
  v.push_back({64, 40, 8, 1, 0, {0, 0, 0, 0, 255}});
  v.push_back({64, 40, 8, 1, 1, {0, 0, 0, 0, 255}});
  // RESET 300 is valid only because MAXVAL 4095 lifts its upper limit above 255.
  v.push_back({64, 40, 12, 1, 0, {4095, 0, 0, 0, 300}});
  // Low precisions with NEAR > 0 take explicit thresholds: the defaults differ there.
  v.push_back({50, 20, 6, 1, 1, {63, 5, 8, 12, 64}});
  v.push_back({50, 20, 4, 1, 1, {15, 3, 5, 7, 64}});
  v.push_back({50, 20, 2, 1, 0, {}});
  v.push_back({50, 20, 7, 1, 0, {}});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, CharlsToOurs, ::testing::ValuesIn(decode_cases()),
                         [](const auto& info) {
                           const DecodeCase& c = info.param;
                           // The size is not part of the name, so the index at the end keeps names
                           // distinct. The first preset case, after the 20 plain ones, becomes
                           // "8b_1c_near0_reset31_t9_20".
                           return std::to_string(c.bits) + "b_" + std::to_string(c.comps) +
                                  "c_near" + std::to_string(c.near_) + "_reset" +
                                  std::to_string(c.pc.reset_value) + "_t" +
                                  std::to_string(c.pc.threshold1) + "_" +
                                  std::to_string(info.index);
                         });

TEST(CharlsToOurs, even_destination_size_fill_byte_before_eoi_is_accepted) {
  // Find an image whose stream has odd length, so CharLS appends a fill byte.
  for (unsigned seed = 1; seed < 40; ++seed) {
    Image im = make_image(31, 7, 8, 1, Content::noise, seed);
    CharlsOptions o;
    if (charls_encode(im, o).size() % 2 == 0) continue;
    o.options = charls::encoding_options::even_destination_size;
    const Bytes stream = charls_encode(im, o);
    // Shows that the option took effect: without the fill byte this image's stream has an odd
    // length.
    ASSERT_EQ(stream.size() % 2, 0u);
    Bytes ours;
    ASSERT_EQ(our_decode(stream, ours, im.data.size()), 0);
    EXPECT_EQ(ours, im.data);
    return;
  }
  // Reached only when none of the 39 seeds gave an odd length; failing here keeps the test from
  // passing without having checked anything.
  FAIL() << "no odd-length stream found";
}

// Strips of `interval` rows encoded by CharLS, joined into one stream with a DRI segment and
// RSTm markers between the strips' scan data.
Bytes splice_strips(const Image& im, int interval, int wrong_marker_at = -1) {
  Bytes header;
  Bytes body;
  const size_t row_bytes = static_cast<size_t>(im.w) * im.comps * im.sample_bytes();
  int strip = 0;
  for (int y = 0; y < im.h; y += interval, ++strip) {
    Image part = im;
    // The last strip takes what is left: 13 rows at interval 4 give strips of 4, 4, 4 and 1 rows.
    part.h = std::min(interval, im.h - y);
    part.data.assign(im.data.begin() + static_cast<long>(y * row_bytes),
                     im.data.begin() + static_cast<long>((y + part.h) * row_bytes));
    // Each strip is encoded as an image of its own, so its coding state starts afresh, just as a
    // decoder resets it at a restart marker.
    const Bytes s = charls_encode(part);
    if (strip == 0) {
      header = header_through_sos(s);
    } else {
      // Restart markers count from 0xD0 to 0xD7 and start over: strip 1 follows 0xD0, strip 8
      // follows 0xD7 and strip 9 follows 0xD0 again.
      int m = (strip - 1) % 8;
      // Puts the next number in place of the right one at this strip alone. The default of -1
      // matches no strip.
      if (strip == wrong_marker_at) m = (m + 1) % 8;
      body.push_back(0xFF);
      body.push_back(static_cast<uint8_t>(0xD0 + m));
    }
    const Bytes d = scan_data(s);
    body.insert(body.end(), d.begin(), d.end());
  }
  // Frame rows := whole image; DRI right after the frame segment.
  const size_t sof = 2;
  // The frame segment must directly follow the two bytes of SOI. Its length counts itself but not
  // the marker, so the segment ends at sof + 2 + lf: byte 15 for one component with lf 11.
  const size_t lf = (header[sof + 2] << 8) | header[sof + 3];
  // The header came from the first strip and still states that strip's rows.
  header[sof + 5] = static_cast<uint8_t>(im.h >> 8);
  header[sof + 6] = static_cast<uint8_t>(im.h & 0xFF);
  Bytes out(header.begin(), header.begin() + static_cast<long>(sof + 2 + lf));
  JlsBuilder dri;
  dri.dri(static_cast<uint32_t>(interval));
  out.insert(out.end(), dri.bytes().begin(), dri.bytes().end());
  out.insert(out.end(), header.begin() + static_cast<long>(sof + 2 + lf), header.end());
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

TEST(Restart, spliced_strips_decode_like_charls) {
  // The rows are chosen for their strips: 9 strips use all eight marker numbers, 19 rows at
  // interval 2 give 10 strips and wrap the number, and 24 rows at interval 24 have a DRI segment
  // but no marker.
  struct Case {
    int w, h, bits, comps, interval;
  } cases[] = {{40, 9, 8, 1, 1},         {40, 1 + 3 * 4, 8, 1, 4}, {33, 1 + 2 * 5, 12, 1, 5},
               {25, 1 + 9 * 2, 8, 3, 2}, {40, 20, 16, 1, 3},       {40, 24, 8, 1, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, interval " + std::to_string(c.interval) +
                 ", rows " + std::to_string(c.h));
    Image im = make_image(c.w, c.h, c.bits, c.comps, Content::smooth_noise, 5);
    const Bytes stream = splice_strips(im, c.interval);
    // Proves that the spliced stream itself is valid before our decoder is judged by it.
    ASSERT_EQ(charls_decode(stream), im.data);
    Bytes ours;
    ASSERT_EQ(our_decode(stream, ours, im.data.size()), 0);
    EXPECT_EQ(ours, im.data);
  }
}

TEST(Restart, wrong_marker_number_is_damage) {
  Image im = make_image(40, 13, 8, 1, Content::smooth_noise, 5);
  // Strip 2 should follow marker 0xD1 and gets 0xD2 instead.
  const Bytes stream = splice_strips(im, 4, 2);
  Bytes ours;
  EXPECT_EQ(our_decode(stream, ours, im.data.size()), -2506);
}

TEST(Restart, our_restart_intervals_decode_in_charls) {
  // From a marker after every row up to 100, which exceeds the 22 rows and so calls for none.
  for (uint32_t interval : {1u, 3u, 7u, 100u}) {
    SCOPED_TRACE(interval);
    Image im = make_image(29, 22, 8, 1, Content::smooth_noise, 3);
    auto c = new_codec();
    ASSERT_EQ(c->JLSEncoderParam(im.w, im.h, "GRAY8"), 0);
    CJPEG_LSTestAccess::set_restart(*c, interval);
    Bytes out(im.data.size() * 2 + 1024);
    int len = 0;
    ASSERT_EQ(c->JLSEncoder(im.data.data(), static_cast<int>(im.data.size()), out.data(),
                            static_cast<int>(out.size()), &len),
              0);
    // CharLS must see only the bytes written, not the unused rest of the buffer.
    out.resize(static_cast<size_t>(len));
    EXPECT_EQ(charls_decode(out), im.data);
    Bytes ours;
    ASSERT_EQ(our_decode(out, ours, im.data.size()), 0);
    EXPECT_EQ(ours, im.data);
  }
}

// ---------------------------------------------------------------- near-lossless encoder

TEST(NearLosslessEncoder, streams_are_byte_equal_to_charls) {
  struct Case {
    int w, h, bits, comps, near_;
  } cases[] = {{67, 29, 8, 1, 1}, {67, 29, 8, 1, 3}, {67, 29, 12, 1, 2}, {67, 29, 16, 1, 5},
               {40, 20, 8, 3, 2}, {40, 20, 8, 3, 1}, {1000, 2, 8, 1, 2}};
  for (const Case& c : cases) {
    for (Content ct : {Content::smooth_noise, Content::noise, Content::checker, Content::ramp}) {
      SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.comps) + " comps, NEAR " +
                   std::to_string(c.near_) + ", content " + std::to_string(static_cast<int>(ct)));
      Image im = make_image(c.w, c.h, c.bits, c.comps, ct, 9);
      Bytes ours;
      ASSERT_EQ(our_encode(im, ours, c.near_), 0);
      CharlsOptions o;
      o.near_ = c.near_;
      const Bytes ref = charls_encode(im, o);
      EXPECT_EQ(ours, ref);
      Bytes back;
      ASSERT_EQ(our_decode(ours, back, im.data.size()), 0);
      // Compared with CharLS's decoding, since a near-lossless stream need not give back the
      // source.
      EXPECT_EQ(back, charls_decode(ref));
    }
  }
}

// ---------------------------------------------------------------- seeded sweep

// Random sizes, precisions, component counts, NEAR values and contents: our encoder against
// CharLS's (8 bits and above, where ours encodes), our decoder against CharLS's decoder on
// CharLS's streams (2 to 16 bits). Low precisions with NEAR > 0 carry this codec's default
// thresholds explicitly, so that CharLS writes them into the stream.
TEST(Sweep, random_images_match_charls_both_ways) {
  // The fixed seed makes each run draw the same images. Adding, removing or moving a draw changes
  // all the cases after it.
  std::mt19937 rng(2024);
  for (int it = 0; it < 400; ++it) {
    const int comps = rng() % 3 == 0 ? 3 + static_cast<int>(rng() % 2) : 1;
    const int bits = 2 + static_cast<int>(rng() % 15);
    const int w = 1 + static_cast<int>(rng() % 70), h = 1 + static_cast<int>(rng() % 20);
    int near_ = rng() % 3 == 0 ? 0 : static_cast<int>(rng() % 6);
    // NEAR may not exceed half of MAXVAL. As at most 5 is drawn, this acts only at 2 bits (3 / 2 =
    // 1) and 3 bits (7 / 2 = 3).
    near_ = std::min(near_, ((1 << bits) - 1) / 2);
    const Content ct = static_cast<Content>(rng() % 6);
    const int b = comps > 1 ? std::min(bits, 8) : bits;
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(b) + " bits " +
                 std::to_string(comps) + " comps NEAR " + std::to_string(near_) + " content " +
                 std::to_string(static_cast<int>(ct)));
    Image im = make_image(w, h, b, comps, ct, rng());
    CharlsOptions o;
    o.near_ = near_;
    if (b < 8 && near_ > 0) {
      auto c = new_codec();
      // Zeros ask for the default thresholds, which the call writes in their place.
      int t[3] = {0, 0, 0};
      CJPEG_LSTestAccess::thresholds(*c, 1 << b, near_, t);
      o.pc = {(1 << b) - 1, t[0], t[1], t[2], 64};
    }
    const Bytes ref = charls_encode(im, o);
    const Bytes refdec = charls_decode(ref);
    if (comps == 4 && near_ == 0 && refdec != im.data) continue;  // CharLS's own fault, above
    Bytes back;
    ASSERT_EQ(our_decode(ref, back, refdec.size()), 0);
    ASSERT_EQ(back, refdec);
    // Four components are left out because CharLS's stream cannot serve as the reference for them.
    if (b >= 8 && comps != 4) {
      Bytes ours;
      ASSERT_EQ(our_encode(im, ours, near_), 0);
      ASSERT_EQ(ours, ref);
    }
  }
}

}  // namespace
