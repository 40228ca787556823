// IDL and PV-WAVE bindings of the timing-system calls.
#include <cstdlib>

#include "DTSretrieve.h"
#include "bind_args.h"
#include "bind_entries.h"

namespace {

using vdz_bind::Args;
using vdz_bind::Form;

// Carries the long argument lists of the timing-system calls from IDL and PV-WAVE to the library.
// IDL variables are mostly lent directly, while PV-WAVE integers go through 32-bit or long locals.
// Both time-array handlers end in the same library call, the shorter layout filling in the
// arguments it lacks. The position of an argument is its only meaning here, so the count is
// checked before anything is read.
constexpr int kWrongCount = -2;

int dtsInfox(const Args& a) {
  if (a.count() != 18) return kWrongCount;
  if (!a.pvw())
    return retrieveGetDTSinfox(a.text(0), a.u32(1), a.i16(2), a.i16(3), a.i16(4), a.text(5),
                               a.textOut(6), a.textOut(7), a.textOut(8), a.ptr<short>(9),
                               a.ptr<short>(10), a.ptr<int>(11), a.ptr<int>(12), a.textOut(13),
                               a.ptr<int>(14), a.ptr<int>(15), a.ptr<int>(16), a.textOut(17));
  // Positions of the int arguments that PV-WAVE holds as 64-bit values. The order ties them to
  // work: argument 11 is work[0], 14 is work[2], and the call below must use the same pairs.
  const int cells[] = {11, 12, 14, 15, 16};
  int work[5];
  for (int k = 0; k < 5; ++k) work[k] = a.i32(cells[k]);
  const int rc = retrieveGetDTSinfox(a.text(0), a.u32(1), a.i16(2), a.i16(3), a.i16(4), a.text(5),
                                     a.textOut(6), a.textOut(7), a.textOut(8), a.ptr<short>(9),
                                     a.ptr<short>(10), &work[0], &work[1], a.textOut(13), &work[2],
                                     &work[3], &work[4], a.textOut(17));
  // Runs whatever rc is; since work was loaded from the same arguments, values the call did not
  // change go back as they came.
  for (int k = 0; k < 5; ++k) a.set64(cells[k], work[k]);
  return rc;
}

// The total sample count given as decimal text; no text reads as 0 (not given).
long totalFromText(const char* text) { return text ? std::strtol(text, nullptr, 10) : 0; }

// retrieveGetDTSdatax2_ex's argument layout, answered by the time-array call without the
// first-sample adjustment of a digitizer family.
int dtsDatax2(const Args& a) {
  if (a.count() != 23) return kWrongCount;
  int clockValue = a.i32(9);
  int* clock = a.pvw() ? &clockValue : a.ptr<int>(9);
  // Only the IdlEx form passes the total as a number; plain IDL and PV-WAVE pass it as text.
  const long total = a.form() == Form::IdlEx ? long(a.i64(17)) : totalFromText(a.text(17));
  double sample0 = 0;
  long adjust = 0;
  // This layout has no place for the first sample or the adjustment, so both go into locals and
  // are dropped on return.
  return retrieveGetDTStimeArray(a.text(0), a.text(1), a.text(2), a.text(3), a.text(4), a.text(5),
                                 a.text(6), a.text(7), a.text(8), clock, long(a.count64(10)),
                                 a.u32(11), uint16_t(a.i16(12)), a.text(13), a.text(14), a.text(15),
                                 a.text(16), total, "", "", "", "", 0, a.i32(19), a.ptr(20),
                                 a.ptr(21), a.ptr(22), &sample0, &adjust);
}

int dtsTimeArray(const Args& a) {
  if (a.count() != 29) return kWrongCount;
  int clockValue = a.i32(9);
  // Loaded from the caller before the call, so PV-WAVE's own value is what the call finds and what
  // goes back if it is left alone.
  long adjust = a.i64(28);
  const bool pvw = a.pvw();
  // The total in argument 17 is text for PV-WAVE but a 64-bit number for both IDL forms, unlike in
  // dtsDatax2, where plain IDL passes text.
  const int rc = retrieveGetDTStimeArray(
      a.text(0), a.text(1), a.text(2), a.text(3), a.text(4), a.text(5), a.text(6), a.text(7),
      a.text(8), pvw ? &clockValue : a.ptr<int>(9), long(a.i64(10)), a.u32(11), uint16_t(a.i16(12)),
      a.text(13), a.text(14), a.text(15), a.text(16),
      pvw ? totalFromText(a.text(17)) : long(a.i64(17)), a.text(18), a.text(19), a.text(20),
      a.text(21), a.i32(22), a.i32(23), a.ptr(24), a.ptr(25), a.ptr(26), a.ptr(27),
      pvw ? &adjust : a.ptr<long>(28));
  if (pvw) a.set64(28, adjust);
  return rc;
}

}  // namespace

extern "C" {
VDZ_BIND_PAIR(RetrieveGetDTSinfox, dtsInfox)
VDZ_BIND_PAIR(RetrieveGetDTSdatax2, dtsDatax2)
VDZ_BIND_IDL(RetrieveGetDTSdatax2Ex, Form::IdlEx, dtsDatax2)
VDZ_BIND_PAIR(RetrieveGetDTStimeArray, dtsTimeArray)
}
