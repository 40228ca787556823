/*
 * Checks the conversion of packed YUV 4:2:2 to RGB in the byte orders U Y0 V Y1 and Y0 U Y1 V.
 * Hand-worked pixels come first, then comparisons with the plain rule in yuv_ref, which acts as
 * the oracle. Each group of 4 input bytes yields two pixels, or 6 output bytes, and both functions
 * return the bytes written. Only RGBfromYUV422 takes a mode, so the calibrated coefficients are
 * tested in that byte order alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "voridevedoz.h"
#include "yuv_reference.h"

namespace {

struct Pixel {
  int r, g, b;
};

// One y serves both pixels of the group, so the same wanted colour is checked twice.
struct KnownCase {
  const char* what;
  int y, u, v;
  bool calibrated;
  Pixel want;
};

// Values worked out by hand from the coefficient tables.
const KnownCase kKnown[] = {
    {"grey stays grey, standard", 128, 128, 128, false, {128, 128, 128}},
    {"grey stays grey, calibrated", 128, 128, 128, true, {128, 128, 128}},
    {"101.402 and 99.286 truncate", 100, 128, 129, false, {101, 99, 100}},
    {"calibrated top corner clamps R and B, G 119.342156", 255, 255, 255, true, {255, 119, 255}},
    {"standard bottom corner: G 135.424", 0, 0, 0, false, {0, 135, 0}},
    {"calibrated bottom corner: G 136.726", 0, 0, 0, true, {0, 136, 0}},
    {"standard top corner: G 120.634", 255, 255, 255, false, {255, 120, 255}},
    {"negative sum truncates toward zero then clamps", 0, 128, 127, false, {0, 0, 0}},
    {"V' -1 with Y 1: R 1 - 1.402 = -0.402 truncates to 0", 1, 128, 127, false, {0, 1, 1}},
};

// Results are cut toward zero, not rounded, and then clamped to 0..255. For Y 100, U 128, V 129
// the offsets are 0 and 1: R = 100 + 1.402 gives 101, G = 100 - 0.714 gives 99, and B stays 100.
TEST(YuvConversion, known_values_in_both_byte_orders) {
  for (const KnownCase& k : kKnown) {
    SCOPED_TRACE(k.what);
    const unsigned char uyvy[4] = {static_cast<unsigned char>(k.u), static_cast<unsigned char>(k.y),
                                   static_cast<unsigned char>(k.v),
                                   static_cast<unsigned char>(k.y)};
    unsigned char rgb[6] = {};
    ASSERT_EQ(6, RGBfromYUV422(rgb, uyvy, 4, k.calibrated ? 1 : 0));
    for (int p = 0; p < 2; ++p) {
      EXPECT_EQ(k.want.r, rgb[3 * p]);
      EXPECT_EQ(k.want.g, rgb[3 * p + 1]);
      EXPECT_EQ(k.want.b, rgb[3 * p + 2]);
    }
    if (k.calibrated) continue;
    // Swapping the bytes of each pair turns U Y V Y into Y U Y V, so both functions must give
    // identical pixels.
    const unsigned char yuy2[4] = {uyvy[1], uyvy[0], uyvy[3], uyvy[2]};
    unsigned char rgb2[6] = {};
    ASSERT_EQ(6, RGBfromYUY2(rgb2, yuy2, 4));
    EXPECT_EQ(0, std::memcmp(rgb, rgb2, 6));
  }
}

// Different Y values show that each pixel uses its own: R is 11.402 and 201.402, G is 9.286 and
// 199.286, and B equals Y because U is 128.
TEST(YuvConversion, the_two_pixels_of_a_group_share_u_and_v) {
  const unsigned char uyvy[4] = {128, 10, 129, 200};  // V' = 1: R = Y + 1.402
  unsigned char rgb[6] = {};
  ASSERT_EQ(6, RGBfromYUV422(rgb, uyvy, 4, 0));
  const unsigned char want[6] = {11, 9, 10, 201, 199, 200};
  EXPECT_EQ(0, std::memcmp(want, rgb, 6));
  const unsigned char yuy2[4] = {10, 128, 200, 129};
  unsigned char rgb2[6] = {};
  ASSERT_EQ(6, RGBfromYUY2(rgb2, yuy2, 4));
  EXPECT_EQ(0, std::memcmp(want, rgb2, 6));
}

// The mode is compared with exactly 1. The values -1 and 255 have the lowest bit set too, yet they
// select the standard set, as 0 and 2 do.
TEST(YuvConversion, only_mode_1_selects_the_calibrated_set) {
  // Y 0, U = V = 0: G is 135 with the standard set and 136 with the calibrated one.
  const unsigned char zero[4] = {0, 0, 0, 0};
  const struct {
    int mode;
    int g;
  } modes[] = {{1, 136}, {0, 135}, {2, 135}, {-1, 135}, {255, 135}};
  for (const auto& m : modes) {
    SCOPED_TRACE(m.mode);
    unsigned char rgb[6] = {};
    ASSERT_EQ(6, RGBfromYUV422(rgb, zero, 4, m.mode));
    EXPECT_EQ(m.g, rgb[1]);
    EXPECT_EQ(m.g, rgb[4]);
  }
}

// The result is length / 4 * 6, so 11 bytes make two groups and 12 output bytes. Negative lengths
// must give 0, including -4, where the plain formula would give -6. The 0xEE fill exposes writes
// past the result.
TEST(YuvConversion, whole_groups_only_and_nothing_beyond_them_is_written) {
  const struct {
    int length, written;
  } lengths[] = {{0, 0}, {3, 0}, {4, 6}, {7, 6}, {8, 12}, {11, 12}, {-4, 0}, {-1, 0}};
  std::vector<unsigned char> yuv(16, 77);
  for (const auto& l : lengths) {
    SCOPED_TRACE(l.length);
    std::vector<unsigned char> rgb(32, 0xEE);
    EXPECT_EQ(l.written, RGBfromYUV422(rgb.data(), yuv.data(), l.length, 0));
    for (std::size_t i = static_cast<std::size_t>(l.written); i < rgb.size(); ++i)
      ASSERT_EQ(0xEE, rgb[i]) << "byte " << i;
    std::vector<unsigned char> rgb2(32, 0xEE);
    EXPECT_EQ(l.written, RGBfromYUY2(rgb2.data(), yuv.data(), l.length));
    for (std::size_t i = static_cast<std::size_t>(l.written); i < rgb2.size(); ++i)
      ASSERT_EQ(0xEE, rgb2[i]) << "byte " << i;
  }
}

// A null on either side gives 0 even though the length of 8 covers two whole groups.
TEST(YuvConversion, null_buffers_convert_nothing) {
  unsigned char buf[8] = {};
  EXPECT_EQ(0, RGBfromYUV422(nullptr, buf, 8, 0));
  EXPECT_EQ(0, RGBfromYUV422(buf, nullptr, 8, 1));
  EXPECT_EQ(0, RGBfromYUY2(nullptr, buf, 8));
  EXPECT_EQ(0, RGBfromYUY2(buf, nullptr, 8));
}

// Every Y, U and V through the fast path (many groups per call) equals the plain rule.
TEST(YuvConversion, every_sample_combination_matches_the_plain_rule) {
  // The set must be the one that the mode selects; RGBfromYUY2 is always compared with the
  // standard set.
  const struct {
    const char* what;
    bool uyvy;
    int mode;
    const yuv_ref::Set* set;
  } runs[] = {{"U Y0 V Y1 standard", true, 0, &yuv_ref::kStandard},
              {"U Y0 V Y1 calibrated", true, 1, &yuv_ref::kCalibrated},
              {"Y0 U Y1 V standard", false, 0, &yuv_ref::kStandard}};
  const int groups = 256 * 128;  // every V, with Y0 = 2k and Y1 = 2k + 1
  std::vector<unsigned char> yuv(4 * groups);
  std::vector<unsigned char> got(6 * groups), want(6 * groups);
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    for (int u = 0; u < 256; ++u) {
      for (int v = 0; v < 256; ++v)
        for (int k = 0; k < 128; ++k) {
          // Groups are laid out by V, then by k, so V 1 with k 0 is group 128 at byte 512. Even Y
          // values always sit in the first pixel and odd ones in the second.
          unsigned char* g = &yuv[4 * (v * 128 + k)];
          unsigned char y0 = static_cast<unsigned char>(2 * k),
                        y1 = static_cast<unsigned char>(2 * k + 1);
          if (run.uyvy) {
            g[0] = static_cast<unsigned char>(u), g[1] = y0, g[2] = static_cast<unsigned char>(v),
            g[3] = y1;
          } else {
            g[0] = y0, g[1] = static_cast<unsigned char>(u), g[2] = y1,
            g[3] = static_cast<unsigned char>(v);
          }
        }
      const int n = static_cast<int>(yuv.size());
      const int wrote = run.uyvy ? RGBfromYUV422(got.data(), yuv.data(), n, run.mode)
                                 : RGBfromYUY2(got.data(), yuv.data(), n);
      ASSERT_EQ(6 * groups, wrote);
      yuv_ref::convert(want.data(), yuv.data(), n, run.uyvy, *run.set);
      ASSERT_EQ(0, std::memcmp(want.data(), got.data(), got.size())) << "U " << u;
    }
  }
}

// Input at the end of the output buffer, converted in place from the front.
TEST(YuvConversion, in_place_conversion_with_input_at_the_buffer_end_matches) {
  // Group g is read at 2 * groups + 4g and written at 6g, so output never reaches a later group's
  // input. The last two groups do overlap their own input, so a group, or any block of groups
  // handled together, must be loaded before its output is stored.
  const int groups = 1000;
  std::vector<unsigned char> yuv(4 * groups);
  for (std::size_t i = 0; i < yuv.size(); ++i) yuv[i] = static_cast<unsigned char>(i * 37 + 11);
  std::vector<unsigned char> want(6 * groups);
  yuv_ref::convert(want.data(), yuv.data(), 4 * groups, true, yuv_ref::kCalibrated);
  std::vector<unsigned char> buf(6 * groups);
  std::memcpy(buf.data() + 2 * groups, yuv.data(), yuv.size());
  ASSERT_EQ(6 * groups, RGBfromYUV422(buf.data(), buf.data() + 2 * groups, 4 * groups, 1));
  EXPECT_EQ(0, std::memcmp(want.data(), buf.data(), buf.size()));
}

}  // namespace
