// IDL, PV-WAVE and Fortran bindings of the frame, channel-timing and range-number calls.
#include <cstdint>
#include <memory>
#include <new>

#include "bind_args.h"
#include "bind_entries.h"
#include "voridevedoz.h"

namespace {

using vdz_bind::Args;
using vdz_bind::Form;

// Adapts the frame, timing and range-number calls to callers whose integer variables differ in
// width. Each handler checks the argument count first and then looks at the form: the IdlEx form
// lends its long variables directly to the library, while the other forms get locals that are
// written back after the call. When the write-back happens differs by handler, and some do it even
// after a failure. The Fortran entries at the end do without Args and take typed arguments.
constexpr int kWrongCount = -2;

int frameInfo(const Args& a) {
  if (!a.countIn({7, 8})) return kWrongCount;
  // Only the presence of an eighth argument matters: it selects the second variant of the call,
  // and its value is not read.
  auto call = a.count() == 8 ? retrieveFrameInfo2_ex : retrieveFrameInfo_ex;
  if (a.form() == Form::IdlEx)
    return call(a.i32(0), a.i32(1), a.i32(2), a.ptr<long>(3), a.textOut(4), a.ptr<unsigned>(5),
                a.ptr<unsigned>(6));
  long length = 0;
  // Both start from the caller's values, so whatever the call leaves untouched goes back to
  // PV-WAVE unchanged.
  unsigned width = a.u32(5), height = a.u32(6);
  const bool pvw = a.pvw();
  const int rc = call(a.i32(0), a.i32(1), a.i32(2), &length, a.textOut(4),
                      pvw ? &width : a.ptr<unsigned>(5), pvw ? &height : a.ptr<unsigned>(6));
  // PV-WAVE gets its three values back whatever rc is, with a length of 0 if the call set none.
  // Plain IDL keeps its old length when rc is negative.
  if (pvw) {
    a.set64(3, length);
    a.setUInt(5, width);
    a.setUInt(6, height);
  } else if (rc >= 0) {
    a.set32(3, length);
  }
  return rc;
}

int frameData(const Args& a) {
  // The seventh argument is the switch for widening and exists for PV-WAVE only.
  if (!(a.count() == 6 || (a.pvw() && a.count() == 7))) return kWrongCount;
  const unsigned long size = a.size(4);
  if (a.form() == Form::IdlEx)
    return retrieveFrameData_ex(a.i32(0), a.i32(1), a.i32(2), a.ptr<char>(3), size, a.ptr<long>(5));
  long length = 0;
  // With the switch missing or 0 the data goes straight into the caller's array. PV-WAVE then gets
  // the length after a failure too, plain IDL only when rc is 0.
  if (!(a.pvw() && a.count() == 7 && a.i32(6) != 0)) {
    const int rc =
        retrieveFrameData_ex(a.i32(0), a.i32(1), a.i32(2), a.ptr<char>(3), size, &length);
    if (a.pvw())
      a.set64(5, length);
    else if (rc == 0)
      a.set32(5, length);
    return rc;
  }
  // The 32-bit values need a place of their own before they are widened. Running out of memory
  // gives a null pointer here instead of an exception and is reported as -10; a size of 0 still
  // allocates one byte.
  std::unique_ptr<char[]> scratch(new (std::nothrow) char[size ? size : 1]);
  if (!scratch) return -10;
  const int rc = retrieveFrameData_ex(a.i32(0), a.i32(1), a.i32(2), scratch.get(), size, &length);
  a.set64(5, length);
  // The length counts bytes of 32-bit data, so 4000 bytes are 1000 values and fill 8000 bytes of
  // the caller's array, which must have that room.
  if (rc == 0)
    pvw_long64From32_ex(a.ptr<int64_t>(3), reinterpret_cast<const int32_t*>(scratch.get()),
                        length / 4);
  return rc;
}

int timeData(const Args& a) {
  if (a.count() != 6) return kWrongCount;
  const unsigned long capacity = a.size(3);
  if (a.form() == Form::IdlEx)
    return retrieveTimeData(a.i32(0), a.i32(1), a.ptr<double>(2), capacity, a.ptr<long>(4),
                            a.i32(5));
  long count = 0;
  const int rc = retrieveTimeData(a.i32(0), a.i32(1), a.ptr<double>(2), capacity, &count, a.i32(5));
  // Stored after a failure as well; the count is then 0 unless the call had set it.
  a.setLength(4, count);
  return rc;
}

int timeInfo(const Args& a) {
  const bool withAdjust = a.count() == 18;
  if (!(a.count() == 17 || (withAdjust && !a.plainIdl()))) return kWrongCount;
  // A negative precision is replaced by 1; 0 and above go through as given.
  const int precision = a.i32(16) < 0 ? 1 : a.i32(16);
  int clockValue = a.i32(10);
  // Plain IDL's variable is read as 32 bits, the others' as 64, since a 64-bit read from a 32-bit
  // variable would take in bytes beyond it.
  long samples = a.plainIdl() ? a.i32(12) : a.i64(12);
  long adjust = withAdjust ? a.i64(17) : 0;
  const bool direct = a.form() == Form::IdlEx;
  // The adjustment always has somewhere to go: with 17 arguments it lands in the local and is
  // dropped, even in the IdlEx form.
  const int rc = retrieveTimeInfo2(
      a.i32(0), a.i32(1), a.textOut(2), a.textOut(3), a.textOut(4), a.textOut(5), a.textOut(6),
      a.textOut(7), a.textOut(8), a.textOut(9), direct ? a.ptr<int>(10) : &clockValue,
      a.textOut(11), direct ? a.ptr<long>(12) : &samples, a.ptr(13), a.ptr(14), a.ptr(15),
      precision, withAdjust && direct ? a.ptr<long>(17) : &adjust);
  if (!direct) {
    a.setInt(10, clockValue);
    a.setLength(12, samples);
    if (withAdjust) a.set64(17, adjust);
  }
  return rc;
}

int retrieveNo(const Args& a) {
  if (a.count() != 4) return kWrongCount;
  if (a.form() == Form::IdlEx)
    return retrieveGetRetrieveNo(a.i32(0), a.i32(1), a.ptr<long>(2), a.ptr<long>(3));
  long first = 0, last = 0;
  const int rc = retrieveGetRetrieveNo(a.i32(0), a.i32(1), &first, &last);
  // Both ends of the range are stored together and only on success, so a failed call leaves the
  // caller's pair as it was.
  if (rc == 0) {
    a.setLength(2, first);
    a.setLength(3, last);
  }
  return rc;
}

// Fortran: the length as its low 32 bits, only after success.
int fortranFrameInfo(decltype(&retrieveFrameInfo_ex) call, int handle, int ch, int frame,
                     int* dataLength, char* imageType, unsigned* width, unsigned* height) {
  long length = 0;
  const int rc = call(handle, ch, frame, &length, imageType, width, height);
  if (rc >= 0) vdz_c::storeLow(dataLength, length);
  return rc;
}

}  // namespace

extern "C" {
VDZ_BIND_PAIR(RetrieveFrameInfo, frameInfo)
VDZ_BIND_IDL(RetrieveFrameInfoEx, Form::IdlEx, frameInfo)
VDZ_BIND_PAIR(RetrieveFrameData, frameData)
VDZ_BIND_IDL(RetrieveFrameDataEx, Form::IdlEx, frameData)
VDZ_BIND_PAIR(RetrieveTimeData, timeData)
VDZ_BIND_IDL(RetrieveTimeDataEx, Form::IdlEx, timeData)
VDZ_BIND_PAIR(RetrieveTimeInfo, timeInfo)
VDZ_BIND_IDL(RetrieveTimeInfoEx, Form::IdlEx, timeInfo)
VDZ_BIND_PAIR(RetrieveRetrieveNo, retrieveNo)
VDZ_BIND_IDL(RetrieveRetrieveNoEx, Form::IdlEx, retrieveNo)

int forretrieveframeinfo_(int handle, int ch, int frame, int* dataLength, char* imageType,
                          unsigned* width, unsigned* height) {
  // The helper takes the library call as a function pointer, so this entry and the next differ
  // only in the pointer they pass.
  return fortranFrameInfo(retrieveFrameInfo_ex, handle, ch, frame, dataLength, imageType, width,
                          height);
}
int forretrieveframeinfo2_(int handle, int ch, int frame, int* dataLength, char* imageType,
                           unsigned* width, unsigned* height) {
  return fortranFrameInfo(retrieveFrameInfo2_ex, handle, ch, frame, dataLength, imageType, width,
                          height);
}
// This C call already takes an int length, so no work variable is needed.
int forretrieveframedata_(int handle, int ch, int frame, char* buffer, unsigned size, int* length) {
  return retrieveFrameData(handle, ch, frame, buffer, size, length);
}
}
