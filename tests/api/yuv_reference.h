// The group-by-group YUV 4:2:2 rule written plainly, as the oracle of the tests, the
// benchmark and the fuzz target.
#ifndef VDZ_TEST_YUV_REFERENCE_H
#define VDZ_TEST_YUV_REFERENCE_H

#include <cstddef>

namespace yuv_ref {

struct Set {
  bool hasRU, hasBV;
  double rU, rV, gU, gV, bU, bV;
};

inline const Set kStandard = {false, false, 0, 1.402, 0.344, 0.714, 1.772, 0};
inline const Set kCalibrated = {true,     true,    0.0340861, 1.41159,
                                0.349382, 0.71879, 1.781,     0.00553894};

inline unsigned char clampTruncated(double v) {
  long t = static_cast<long>(v);
  return static_cast<unsigned char>(t < 0 ? 0 : t > 255 ? 255 : t);
}

// uyvy: the byte order U Y0 V Y1, else Y0 U Y1 V. Returns the bytes written.
inline int convert(unsigned char* rgb, const unsigned char* yuv, int length, bool uyvy,
                   const Set& s) {
  int groups = length / 4;
  for (int g = 0; g < groups; ++g) {
    const unsigned char* in = yuv + 4 * g;
    double u = (uyvy ? in[0] : in[1]) - 128.0;
    double v = (uyvy ? in[2] : in[3]) - 128.0;
    double ys[2] = {static_cast<double>(uyvy ? in[1] : in[0]),
                    static_cast<double>(uyvy ? in[3] : in[2])};
    for (int p = 0; p < 2; ++p) {
      double y = ys[p];
      double r = s.hasRU ? (y + s.rU * u) + s.rV * v : y + s.rV * v;
      double gg = (y - s.gU * u) - s.gV * v;
      double b = s.hasBV ? (y + s.bU * u) + s.bV * v : y + s.bU * u;
      rgb[6 * g + 3 * p] = clampTruncated(r);
      rgb[6 * g + 3 * p + 1] = clampTruncated(gg);
      rgb[6 * g + 3 * p + 2] = clampTruncated(b);
    }
  }
  return groups * 6;
}

}  // namespace yuv_ref

#endif
