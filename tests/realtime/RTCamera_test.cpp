/*
 * Checks the conversion of YUV camera data to RGB at three levels: the kernel that converts groups
 * of two pixels, the image call built on whole groups, and the functions that write column-major
 * planes. Expected bytes come from a plain floating-point version of the rule or from tables
 * worked out by hand. Output buffers are filled with a marker value where a test must show which
 * bytes were left alone. The copy function with a one-based position is covered at the end.
 */
#include "RTFerryImage.h"
#include "RTYuvKernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The rule written out plainly, as the oracle of the kernel.
void plain(int y, int u, int v, uint8_t out[3]) {
  // Both colour values are centred on 128, so 128 adds nothing and grey stays grey. The brackets
  // fix the order of the additions: another order could round to the other side of a whole number,
  // and the truncation below would make that a different byte.
  double du = u - 128.0, dv = v - 128.0;
  double c[3] = {(y + 0.0340861 * du) + 1.41159 * dv, (y - 0.349382 * du) - 0.71879 * dv,
                 (y + 1.781 * du) + 0.00553894 * dv};
  for (int i = 0; i < 3; ++i) {
    // Fractions are cut, not rounded, and the limits are applied afterwards: 119.34 gives 119,
    // while 438.6 becomes 438 and then 255.
    int t = int(c[i]);
    out[i] = uint8_t(t < 0 ? 0 : t > 255 ? 255 : t);
  }
}

char* cp(Bytes& b) { return reinterpret_cast<char*>(b.data()); }

}  // namespace

TEST(YuvKernel, EqualsThePlainRuleForEverySamplePair) {
  // Every U/V pair with luminances spread over the range, both byte orders.
  Bytes yuv, rgb;
  for (int u = 0; u < 256; ++u)
    for (int v = 0; v < 256; ++v)
      for (int y = 0; y < 256; y += 17) {
        // The luminances y and 255 - y always differ, so mixing up the two pixels of a group
        // shows. There are 256 * 256 * 16 of these groups, an even number.
        uint8_t g[4] = {uint8_t(y), uint8_t(u), uint8_t(255 - y), uint8_t(v)};
        yuv.insert(yuv.end(), g, g + 4);
      }
  // one more, so the count is odd and the last group takes the single-group path
  const uint8_t last[4] = {7, 200, 250, 3};
  yuv.insert(yuv.end(), last, last + 4);
  size_t groups = yuv.size() / 4;
  rgb.assign(groups * 6, 0);
  rtyuv::convertGroups(rgb.data(), yuv.data(), groups, rtyuv::Order::YUYV);
  size_t bad = 0;
  // Checked once per group, so a broken kernel stops after a handful of messages instead of
  // millions.
  for (size_t g = 0; g < groups && bad < 5; ++g) {
    const uint8_t* in = &yuv[4 * g];
    uint8_t e[6];
    // The two pixels of a group have their own luminance, bytes 0 and 2, and share U in byte 1 and
    // V in byte 3.
    plain(in[0], in[1], in[3], e);
    plain(in[2], in[1], in[3], e + 3);
    for (int i = 0; i < 6; ++i)
      if (rgb[6 * g + size_t(i)] != e[i]) {
        ++bad;
        ADD_FAILURE() << "group " << g << " byte " << i << " y0/u/y1/v " << int(in[0]) << "/"
                      << int(in[1]) << "/" << int(in[2]) << "/" << int(in[3]);
      }
  }
  // The other byte order reads the same samples from other places.
  Bytes swapped(yuv.size()), rgb2(rgb.size());
  // Exchanging the bytes of each pair turns Y0 U Y1 V into U Y0 V Y1.
  for (size_t g = 0; g < groups; ++g) {
    swapped[4 * g] = yuv[4 * g + 1];
    swapped[4 * g + 1] = yuv[4 * g];
    swapped[4 * g + 2] = yuv[4 * g + 3];
    swapped[4 * g + 3] = yuv[4 * g + 2];
  }
  rtyuv::convertGroups(rgb2.data(), swapped.data(), groups, rtyuv::Order::UYVY);
  EXPECT_EQ(rgb2, rgb);
}

TEST(YuvKernel, KnownPixelsOfTheCalibratedSet) {
  struct Case {
    int y, u, v;
    uint8_t r, g, b;
  } cases[] = {
      {128, 128, 128, 128, 128, 128}, {255, 255, 255, 255, 119, 255},  // G = 119.342156
      {0, 0, 0, 0, 136, 0},                                            // G = 136.726
      {16, 128, 128, 16, 16, 16},     {235, 128, 128, 235, 235, 235},
  };
  for (const Case& c : cases) {
    // Packs the three values into one number, one byte each, to name the failing case.
    SCOPED_TRACE(c.y * 65536 + c.u * 256 + c.v);
    uint8_t out[3];
    rtyuv::pixel(c.y, c.u, c.v, out);
    EXPECT_EQ(out[0], c.r);
    EXPECT_EQ(out[1], c.g);
    EXPECT_EQ(out[2], c.b);
  }
}

TEST(ConvertYUVtoRGB, ModeSelectsTheInputByteOrder) {
  struct Case {
    int mode;
    Bytes in;
    Bytes out;
  } cases[] = {
      {1, {128, 128, 128, 128}, {128, 128, 128, 128, 128, 128}},
      {0, {128, 128, 128, 128}, {128, 128, 128, 128, 128, 128}},
      // Y0 U Y1 V: luminance 16 and 235 with neutral colour
      {1, {16, 128, 235, 128}, {16, 16, 16, 235, 235, 235}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Bytes rgb(6, 0xee);
    EXPECT_EQ(qxConvertYUVtoRGB(cp(c.in), cp(rgb), 2, 1, c.mode), 0);
    EXPECT_EQ(rgb, c.out);
  }
  // U Y0 V Y1 reads the same four bytes as U=16, Y0=128, V=235, Y1=128: a colour pair.
  Bytes in{16, 128, 235, 128}, rgb(6);
  // A 1 x 2 image still takes a single group: pixels are paired in stream order, across the end of
  // a row.
  qxConvertYUVtoRGB(cp(in), cp(rgb), 1, 2, 0);
  uint8_t e[3];
  plain(128, 16, 235, e);
  EXPECT_EQ(Bytes(rgb.begin(), rgb.begin() + 3), Bytes(e, e + 3));
  EXPECT_EQ(Bytes(rgb.begin() + 3, rgb.end()), Bytes(e, e + 3));
  // By the plain rule red is cut to 255 and blue to 0 here, so a grey result cannot pass.
  EXPECT_NE(rgb[0], rgb[2]);
}

TEST(ConvertYUVtoRGB, WritesOnlyWithinTheImage) {
  // Only whole groups are converted, each giving 6 bytes: 1 pixel gives none, 3 pixels give 6
  // bytes, and 3 x 3 = 9 pixels make 4 groups and 24 bytes. A zero or negative side writes nothing
  // and still returns 0.
  struct Case {
    short w, h;
    size_t written;  // output bytes changed
  } cases[] = {{0, 5, 0}, {4, 0, 0}, {-2, 3, 0}, {1, 1, 0}, {3, 1, 6}, {3, 3, 24}, {4, 2, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    // Input bytes of 200 convert to 255, 123, 255, none of which is the marker 0xee, so the first
    // 0xee marks the end of the output.
    Bytes in(64, 200), rgb(200, 0xee);
    EXPECT_EQ(qxConvertYUVtoRGB(cp(in), cp(rgb), c.w, c.h, 1), 0);
    size_t changed = 0;
    while (changed < rgb.size() && rgb[changed] != 0xee) ++changed;
    EXPECT_EQ(changed, c.written);
    for (size_t i = c.written; i < rgb.size(); ++i) ASSERT_EQ(rgb[i], 0xee) << i;
  }
}

TEST(MatlabLayout, YuvPixelsGoToColumnMajorPlanes) {
  // 3 x 2: the second group holds pixel 2 (row 0, column 2) and pixel 3 (row 1, column 0).
  const unsigned w = 3, h = 2;
  Bytes yuv;
  const int ys[6] = {10, 60, 110, 160, 210, 250};
  for (int g = 0; g < 3; ++g) {
    // U rises and V falls from group to group, so a pixel that takes its colour from the wrong
    // group gets a wrong result.
    uint8_t grp[4] = {uint8_t(ys[2 * g]), uint8_t(100 + g), uint8_t(ys[2 * g + 1]),
                      uint8_t(150 - g)};
    yuv.insert(yuv.end(), grp, grp + 4);
  }
  Bytes out(3 * w * h, 0);
  QRTyuv2rgb4matlab(out.data(), yuv.data(), w, h, 1);
  for (unsigned k = 0; k < w * h; ++k) {
    SCOPED_TRACE(k);
    uint8_t e[3];
    plain(ys[k], 100 + int(k / 2), 150 - int(k / 2), e);
    // Input pixel k lies in row k / w and column k % w. Within a plane a column's rows are
    // adjacent, hence column * h + row, and plane p starts at p * w * h.
    unsigned at = (k % w) * h + k / w;
    for (unsigned p = 0; p < 3; ++p) EXPECT_EQ(out[p * w * h + at], e[p]);
  }
  // pixel 2 at position 4, pixel 3 at position 1
  uint8_t p2[3], p3[3];
  plain(ys[2], 101, 149, p2);
  plain(ys[3], 101, 149, p3);
  EXPECT_EQ(out[4], p2[0]);
  EXPECT_EQ(out[1], p3[0]);
  // nothing for an empty image
  Bytes none(6, 7);
  QRTyuv2rgb4matlab(none.data(), yuv.data(), 0, 5, 1);
  EXPECT_EQ(none, Bytes(6, 7));
}

TEST(MatlabLayout, FourBytePixelsUseBytesOneToThree) {
  // 2 x 2, pixel (r, c) = bytes {x, 10*r+c+1, 10*r+c+2, 10*r+c+3}
  Bytes px;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) {
      int b = 10 * r + c;
      uint8_t p[4] = {99, uint8_t(b + 1), uint8_t(b + 2), uint8_t(b + 3)};
      px.insert(px.end(), p, p + 4);
    }
  Bytes out(12, 0);
  QRTbgrx2rgb4matlab(out.data(), px.data(), 2, 2);
  // The pixel in row 1, column 0 has the bytes 99, 11, 12, 13, which land at 1, 5 and 9, one in
  // each plane; the leading 99 appears nowhere.
  EXPECT_EQ(out, (Bytes{1, 11, 2, 12, 2, 12, 3, 13, 3, 13, 4, 14}));
  EXPECT_EQ(out[1], 11);  // plane 0, column 0, row 1
  Bytes none(12, 7);
  // A zero height and a negative width both count as an empty image.
  QRTbgrx2rgb4matlab(none.data(), px.data(), 2, 0);
  QRTbgrx2rgb4matlab(none.data(), px.data(), -1, 2);
  EXPECT_EQ(none, Bytes(12, 7));
}

TEST(MatlabMemcpy, CopiesFromTheOneBasedPositionWithinTheDestination) {
  // Position 5 in 8 bytes is offset 4 and leaves room for 4, so 10 bytes are cut to 4. Positions 0
  // and 9 lie outside and give a null pointer. A zero or negative length at a valid position
  // copies nothing but still returns the address.
  struct Case {
    long position, size, length;
    long offset;  // -1: nothing copied, NULL returned
    long copied;
  } cases[] = {{5, 8, 10, 4, 4}, {1, 8, 3, 0, 3},  {8, 8, 5, 7, 1}, {2, 8, 0, 1, 0},
               {0, 8, 3, -1, 0}, {9, 8, 3, -1, 0}, {3, 8, -4, 2, 0}};
  const std::string src = "ABCDEFGHIJ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    std::string dst(8, '.');
    void* r = QRTmemcpy(&dst[0], c.position, c.size, src.data(), c.length);
    if (c.offset < 0) {
      EXPECT_EQ(r, nullptr);
      EXPECT_EQ(dst, "........");
      continue;
    }
    EXPECT_EQ(r, &dst[0] + c.offset);
    std::string e(8, '.');
    // Replaces as many characters as it inserts, so the expected text keeps its 8 bytes and the
    // dots show what must stay untouched.
    e.replace(size_t(c.offset), size_t(c.copied), src.substr(0, size_t(c.copied)));
    EXPECT_EQ(dst, e);
  }
}
