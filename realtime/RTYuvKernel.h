// The YUV 4:2:2 to RGB rule of the camera helpers, as one kernel over whole groups: every
// group of 4 input bytes carries two pixels sharing one U/V pair, and becomes 6 output bytes
// R0 G0 B0 R1 G1 B1.
#ifndef VDZ_RT_YUV_KERNEL_H
#define VDZ_RT_YUV_KERNEL_H

#include <cstddef>
#include <cstdint>

namespace rtyuv {

enum class Order { YUYV, UYVY };  // Y0 U Y1 V  /  U Y0 V Y1

// Converts `groups` groups of `yuv` into `rgb` (6 bytes per group) with the calibrated
// coefficients. Groups are read and written strictly in order, one at a time.
void convertGroups(uint8_t* rgb, const uint8_t* yuv, size_t groups, Order order);

// One pixel by the rule itself (double arithmetic in its order, truncation, clamping);
// u and v are the raw samples (offset by 128). Used to check the kernel.
void pixel(int y, int u, int v, uint8_t out[3]);

// The input order of a camera mode: 1 is Y0 U Y1 V, any other U Y0 V Y1.
inline Order orderOfMode(int mode) { return mode == 1 ? Order::YUYV : Order::UYVY; }

}  // namespace rtyuv

#endif
