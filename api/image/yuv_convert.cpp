// The exported YUV 4:2:2 to RGB conversions.
#include <climits>
#include <cstddef>

#include "voridevedoz.h"
#include "yuv422.h"

namespace {

// Whole groups of length bytes, as many as an int byte count of the output can report.
std::size_t groupsOf(const unsigned char* rgb, const unsigned char* yuv, int length) {
  if (rgb == nullptr || yuv == nullptr || length < 4) return 0;
  const std::size_t groups = static_cast<std::size_t>(length) / 4;
  const std::size_t most = INT_MAX / 6;
  return groups < most ? groups : most;
}

}  // namespace

extern "C" int RGBfromYUV422(unsigned char* rgb, const unsigned char* yuv, int length, int mode) {
  const std::size_t groups = groupsOf(rgb, yuv, length);
  vdz_yuv::convert(rgb, yuv, groups, vdz_yuv::Order::UYVY,
                   mode == 1 ? vdz_yuv::kCalibrated : vdz_yuv::kStandard);
  return static_cast<int>(groups * 6);
}

extern "C" int RGBfromYUY2(unsigned char* rgb, const unsigned char* yuv, int length) {
  const std::size_t groups = groupsOf(rgb, yuv, length);
  vdz_yuv::convert(rgb, yuv, groups, vdz_yuv::Order::YUYV, vdz_yuv::kStandard);
  return static_cast<int>(groups * 6);
}
