// The YUV 4:2:2 to RGB kernel shared by the exported conversions and the image helpers.
// Internal.
#ifndef VDZ_YUV422_H
#define VDZ_YUV422_H

#include <cstddef>

namespace vdz_yuv {

// Coefficients of one conversion set; a term the set does not have is 0, which adds an
// exact zero and so leaves every sum as the set without it would give.
struct Coefficients {
  double rU, rV, gU, gV, bU, bV;
};

// R = Y + 1.402 V', G = Y - 0.344 U' - 0.714 V', B = Y + 1.772 U'.
extern const Coefficients kStandard;
// The camera calibration.
extern const Coefficients kCalibrated;

// Where the samples of one 4-byte group lie.
enum class Order { UYVY, YUYV };

// Converts groups whole 4-byte groups of yuv into 6 bytes each of rgb (R0 G0 B0 R1 G1 B1).
// Every value is (Y + cU U') + cV V' in double, truncated toward zero and clamped to
// 0..255. Uses packed arithmetic with the same operations in the same order when rgb and
// yuv do not overlap, so its results equal the group-by-group rule.
void convert(unsigned char* rgb, const unsigned char* yuv, std::size_t groups, Order order,
             const Coefficients& c) noexcept;

}  // namespace vdz_yuv

#endif
