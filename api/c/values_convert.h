// Raw channel samples to physical values by a channel's conversion parameters: pure
// functions over byte buffers. Internal.
#ifndef VDZ_VALUES_CONVERT_H
#define VDZ_VALUES_CONVERT_H

#include <cstdint>

class CVconvertParam;

namespace vdz_values {

// Bytes of one raw sample for the parameters: 1, 2, 4 or 8, the text width for text
// coding; 0 when the data cannot be converted (no conversion, linear data wider than 32
// bits, fixed point wider than 64, a text width below 1).
int sampleWidth(const CVconvertParam& p);

// Converts n = min(capacity, length / sampleWidth(p)) samples of raw (in the machine's
// byte order) into values, as floats when asFloat, else doubles; returns n (0 when the
// width is 0 or capacity < 1). raw holds at least length bytes, values room for capacity.
int64_t convertSamples(const CVconvertParam& p, const char* raw, int64_t length, int64_t capacity,
                       void* values, bool asFloat);

}  // namespace vdz_values

#endif
