// Release functions of the arrays the library hands out, element converters of the IDL and
// PV-WAVE programs, and the type and text helpers of the C interface.
#include <cstring>

#include "CArcData.h"
#include "CParam.h"
#include "CZipShot.h"
#include "bind_entries.h"
#include "voridevedoz.h"

namespace {

// Widens count elements from the last one down, so that a destination that starts where
// its source starts (a conversion in place) reads every element before overwriting it.
template <typename To, typename From>
void widen(To* to, const From* from, unsigned long long count) {
  for (unsigned long long k = count; k-- > 0;) to[k] = To(from[k]);
}

// The element converters' argument cells: destination, source, count (unsigned 32-bit).
template <typename To, typename From>
int convertCells(int argc, void* argv[]) {
  if (argc != 3 || !argv) return -1;
  uint32_t count = 0;
  if (argv[2]) std::memcpy(&count, argv[2], sizeof count);
  if (count == 0) return 0;
  if (!argv[0] || !argv[1]) return -11;
  widen(static_cast<To*>(argv[0]), static_cast<const From*>(argv[1]), count);
  return 0;
}

}  // namespace

extern "C" {

int cleanup_short_array(short* data) {
  delete[] data;
  return 0;
}
int cleanup_int_array(int* data) {
  delete[] data;
  return 0;
}
int cleanup_long_array(long* data) {
  delete[] data;
  return 0;
}
int cleanup_float_array(float* data) {
  delete[] data;
  return 0;
}
int cleanup_double_array(double* data) {
  delete[] data;
  return 0;
}

void pvw_long64From32(int64_t* destination, const int32_t* source, unsigned count) {
  if (count == 0 || !destination || !source) return;
  widen(destination, source, count);
}

void pvw_long64From32_ex(int64_t* destination, const int32_t* source, long count) {
  if (count <= 0 || !destination || !source) return;
  widen(destination, source, static_cast<unsigned long long>(count));
}

int IdlIntegerFromByte(int argc, void* argv[]) { return convertCells<int16_t, int8_t>(argc, argv); }
long PvwIntegerFromByte(int argc, void* argv[]) {
  return convertCells<int16_t, int8_t>(argc, argv);
}
long PvwLong64From32(int argc, void* argv[]) { return convertCells<int64_t, int32_t>(argc, argv); }
long PvwLongFromU32(int argc, void* argv[]) { return convertCells<int64_t, uint32_t>(argc, argv); }
long PvwLongFromU16(int argc, void* argv[]) { return convertCells<int64_t, uint16_t>(argc, argv); }
long PvwI32FromU16(int argc, void* argv[]) { return convertCells<int32_t, uint16_t>(argc, argv); }

const char* retrieveFileSuffix(const char* type) { return CZipShot::frameSuffixName(type); }

int retrieve_check_string(const char* text) { return CParam::check_csv(text) ? 1 : 0; }

int sampleByteSize(const char* type) { return CArcData::SampleByteSize(type); }

char* bufferStringCopy(char* destination, const char* block, int width, int index) {
  if (!destination || !block || width < 1 || index < 1) return destination;
  return std::strncpy(destination,
                      block + static_cast<size_t>(width) * static_cast<size_t>(index - 1),
                      static_cast<size_t>(width));
}

}  // extern "C"
