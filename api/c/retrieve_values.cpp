// Channel samples as physical values: the raw data of ChData converted by the channel's
// conversion parameters into the caller's float or double array.
#include <cstdint>
#include <limits>
#include <memory>

#include "CVconvertParam.h"
#include "CretrieveDescriptor.h"
#include "c_guard.h"
#include "values_convert.h"
#include "voridevedoz.h"

using vdz_c::storeLow;
using vdz_c::withDescriptor;

namespace {

constexpr int kCannotConvert = -122;
constexpr int kBadArgument = -11;
constexpr int kNoMemory = -10;

// Reads the conversion parameters first, since they fix the bytes per sample and so the size of
// the raw buffer, then reads the data and converts it. Every failure returns before values or
// count is written.
int valuesOf(CretrieveDescriptor& d, int channel, void* values, long capacity, int64_t* count,
             bool asFloat) {
  CVconvertParam param;
  int rc = d.ChVparameters(channel, param);
  if (rc != 0) return rc;
  const int w = vdz_values::sampleWidth(param);
  if (w == 0) return kCannotConvert;
  // A negative capacity holds no value.
  const int64_t room = capacity > 0 ? capacity : 0;
  if (room > 0 && values == nullptr) return kBadArgument;
  // Keeps room * w within a long. With a 32-bit long and 8-byte samples, more than 268435455
  // values are refused.
  if (room > std::numeric_limits<long>::max() / w) return kNoMemory;
  const long bytes = long(room * w);
  // The extra byte keeps the array non-empty when room is 0.
  std::unique_ptr<char[]> raw(new char[size_t(bytes) + 1]);
  long length = 0;
  rc = d.ChData(channel, raw.get(), bytes, &length);
  if (rc != 0) return rc;
  // ChData never reports more than it was given room for; hold it to that anyway.
  if (length > bytes) length = bytes;
  // Only whole samples count: 10 bytes of 4-byte samples give 2 values.
  const int64_t n = vdz_values::convertSamples(param, raw.get(), length, room, values, asFloat);
  if (count != nullptr) *count = n;
  return 0;
}

}  // namespace

extern "C" {

// Only precision 1 selects floats, so for every other value the caller's array must have room for
// doubles.
int retrieveChV_ex(int handle, int channel, void* values, long capacity, int64_t* count,
                   int precision) {
  return withDescriptor(handle, [&](CretrieveDescriptor& d) {
    return valuesOf(d, channel, values, capacity, count, precision == 1);
  });
}

int retrieveChVolts_ex(int handle, int channel, float* values, long capacity, int64_t* count) {
  return retrieveChV_ex(handle, channel, values, capacity, count, 1);
}

int retrieveChVoltsDbl_ex(int handle, int channel, double* values, long capacity, int64_t* count) {
  return retrieveChV_ex(handle, channel, values, capacity, count, 2);
}

int retrieveChV(int handle, int channel, void* values, unsigned capacity, int* count,
                int precision) {
  // Stays 0 when the call fails, because valuesOf leaves the count alone then; the caller's count
  // is therefore set on every path.
  int64_t n = 0;
  int rc = retrieveChV_ex(handle, channel, values, long(capacity), &n, precision);
  storeLow(count, n);
  return rc;
}

int retrieveChVolts(int handle, int channel, float* values, unsigned capacity, int* count) {
  return retrieveChV(handle, channel, values, capacity, count, 1);
}

int retrieveChVoltsDbl(int handle, int channel, double* values, unsigned capacity, int* count) {
  return retrieveChV(handle, channel, values, capacity, count, 2);
}

// Parameters that cannot be read give 0, the same answer as a channel without a conversion, so
// their error code is not passed on. Text data of width 8 gives 8.
int retrieveChVsynthesizedNumber(int handle, int channel) {
  return withDescriptor(handle, [&](CretrieveDescriptor& d) {
    CVconvertParam param;
    if (d.ChVparameters(channel, param) != 0) return 0;
    if (param.kind == CVconvertParam::NONE) return 0;
    return param.kind == CVconvertParam::TEXT ? int(param.textWidth) : 1;
  });
}

}  // extern "C"
