// IDL, PV-WAVE, Fortran and LabVIEW bindings of the timing-module parameter calls and the
// legacy timing calls.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "CParamSet.h"
#include "DTSlegacy.h"
#include "DTSmodules.h"
#include "bind_args.h"
#include "bind_entries.h"
#include "voridevedoz.h"

namespace {

using vdz_bind::Args;
using vdz_bind::Form;

// Connects the timing-module parameter calls to four kinds of callers. The IDL and PV-WAVE
// handlers check the argument count, reorder arguments where the library wants another order, and
// give PV-WAVE locals that are widened on the way back. The Fortran entries pass typed arguments
// straight through. The LabVIEW entry builds its answer itself, collecting the parameters in a
// CParamSet and joining them into one text.
constexpr int kWrongCount = -2;

int parametersCount(const Args& a) {
  if (a.count() != 8) return kWrongCount;
  if (!a.pvw())
    return retrieveGetDTSParametersCount(a.text(0), a.text(1), a.text(2), a.u32(3), a.i32(4),
                                         a.ptr<short>(5), a.ptr<unsigned>(6), a.ptr<unsigned>(7),
                                         nullptr);
  // Both start from the caller's values and are stored again whatever rc is, so a call that sets
  // neither leaves them as they were.
  unsigned first = a.u32(6), last = a.u32(7);
  const int rc = retrieveGetDTSParametersCount(a.text(0), a.text(1), a.text(2), a.u32(3), a.i32(4),
                                               a.ptr<short>(5), &first, &last, nullptr);
  a.setUInt(6, first);
  a.setUInt(7, last);
  return rc;
}

// IDL hands contiguous blocks of names and values; PV-WAVE arrays of text pointers, with
// the n types written into a scratch array and widened into its 64-bit array after success.
int parameters(const Args& a) {
  if (!a.countIn({10, 12})) return kWrongCount;
  // The longer form carries a size after the names and another after the values, which moves the
  // types from argument 9 to 11.
  const bool sized = a.count() == 12;
  const int n = a.i32(6);
  const int typesCell = sized ? 11 : 9;
  std::vector<int> scratch;
  int* types = a.ptr<int>(typesCell);
  if (a.pvw()) {
    // At least one element keeps the pointer usable when n is 0 or negative. The zeros also define
    // the types the call does not write.
    scratch.assign(size_t(n > 0 ? n : 1), 0);
    types = scratch.data();
  }
  // Tells the library which layout the names and values have: 1 for contiguous blocks, 0 for
  // arrays of pointers.
  const int contiguous = a.pvw() ? 0 : 1;
  const int rc = sized
                     ? retrieveGetDTSParameters_s(a.text(0), a.text(1), a.text(2), a.u32(3),
                                                  a.i32(4), a.i32(5), n, a.ptr(7), a.i32(8),
                                                  a.ptr(9), a.i32(10), types, contiguous)
                     : retrieveGetDTSParameters(a.text(0), a.text(1), a.text(2), a.u32(3), a.i32(4),
                                                a.i32(5), n, a.ptr(7), a.ptr(8), types, contiguous);
  // Exactly n types are widened, so the caller's 64-bit array must hold n entries even if fewer
  // parameters were found.
  if (a.pvw() && rc == 0 && n > 0)
    pvw_long64From32_ex(a.ptr<int64_t>(typesCell), scratch.data(), n);
  return rc;
}

int infoFromParams(const Args& a) {
  if (a.count() != 19) return kWrongCount;
  int clockValue = a.i32(13), samples = a.i32(14);
  const bool pvw = a.pvw();
  // The caller's first argument moves to fifteenth place in the library call, just after the clock
  // value and the sample count.
  const int rc = retrieveGetDTSInfoFromParams(
      0, a.text(2), a.ptr<unsigned>(3), a.ptr<unsigned short>(4), a.textOut(5), a.textOut(6),
      a.textOut(7), a.textOut(8), a.textOut(9), a.textOut(10), a.textOut(11), a.textOut(12),
      pvw ? &clockValue : a.ptr<int>(13), pvw ? &samples : a.ptr<int>(14), a.text(0), a.textOut(15),
      a.textOut(16), a.textOut(17), a.textOut(18));
  // Done after failures too; the two locals began with the caller's values, so unchanged ones
  // survive.
  if (pvw) {
    a.set64(13, clockValue);
    a.set64(14, samples);
  }
  return rc;
}

int dtsInfo(const Args& a) {
  if (a.count() != 23) return kWrongCount;
  int clockValue = a.i32(18), sampling = a.i32(19);
  const bool pvw = a.pvw();
  // Argument 1 is the only one out of order: it goes in after argument 19, and the ones after 1
  // keep their relative order.
  const int rc = retrieveGetDTSInfo(
      a.text(0), a.u32(2), a.i16(3), a.ptr<unsigned>(4), a.ptr<unsigned short>(5),
      a.ptr<unsigned short>(6), a.ptr<short>(7), a.ptr<short>(8), a.ptr<short>(9), a.ptr<short>(10),
      a.ptr<short>(11), a.ptr<short>(12), a.textOut(13), a.textOut(14), a.textOut(15),
      a.ptr<short>(16), a.ptr<short>(17), pvw ? &clockValue : a.ptr<int>(18),
      pvw ? &sampling : a.ptr<int>(19), a.text(1), a.i16(20), a.i16(21), a.textOut(22));
  // Only these two outputs are int and need widening for PV-WAVE; the short and unsigned ones are
  // written in place.
  if (pvw) {
    a.set64(18, clockValue);
    a.set64(19, sampling);
  }
  return rc;
}

int lastChannel(const Args& a) {
  if (a.count() != 5) {
    a.set64(4, 0);
    return kWrongCount;
  }
  // Starts at 0, so that is what the caller sees if the call sets nothing.
  unsigned last = 0;
  const int rc = retrieveGetDTSLastChannel(a.text(0), a.u32(2), a.i16(3), a.text(1), &last, 0);
  // Going from unsigned to a signed 64-bit value keeps large numbers positive: 3000000000 stays
  // 3000000000.
  a.set64(4, int64_t(last));
  return rc;
}

}  // namespace

extern "C" {
VDZ_BIND_PAIR(RetrieveGetDTSParametersCount, parametersCount)
VDZ_BIND_PAIR(RetrieveGetDTSParameters, parameters)
VDZ_BIND_PAIR(RetrieveGetDTSInfoFromParams, infoFromParams)
VDZ_BIND_PAIR(RetrieveGetDTSInfo, dtsInfo)
VDZ_BIND_PAIR(RetrieveGetDTSLastChannel, lastChannel)

int forretrievegetdtsinfo_(const char* diag, unsigned shot, short subShot, unsigned* unused4,
                           unsigned short* unused5, unsigned short* unused6, short* unused7,
                           short* unused8, short* unused9, short* unused10, short* unused11,
                           short* unused12, char* kind, char* host, char* module, short* trigCh,
                           short* clkCh, int* clockValue, int* sampling, const char* server,
                           short firstCh, short lastCh, char* clockSource) {
  // The C call shares this argument order and these types, so nothing is converted or copied back.
  return retrieveGetDTSInfo(diag, shot, subShot, unused4, unused5, unused6, unused7, unused8,
                            unused9, unused10, unused11, unused12, kind, host, module, trigCh,
                            clkCh, clockValue, sampling, server, firstCh, lastCh, clockSource);
}

int forretrievegetdtsdata_(const char* server, const char*, float* times, const char* trigKind,
                           const char* host, const char* module, short trigChannel,
                           short clkChannel, int clockValue, int count, unsigned shot,
                           unsigned short subShot, const char* clockSource, short quiet,
                           float* cycleOut, float* delayOut) {
  // The unnamed second argument only holds a place in the callers' list; a null pointer is passed
  // on whatever they give.
  return retrieveGetDTSData(server, nullptr, times, trigKind, host, module, trigChannel, clkChannel,
                            clockValue, count, shot, subShot, clockSource, quiet, cycleOut,
                            delayOut);
}

int forretrievegetdtsdatadbl_(const char* server, const char*, double* times, const char* trigKind,
                              const char* host, const char* module, short trigChannel,
                              short clkChannel, int clockValue, int count, unsigned shot,
                              unsigned short subShot, const char* clockSource, short quiet,
                              double* cycleOut, double* delayOut) {
  // Double-precision twin of the entry above: times, cycle and delay are double, and the rest is
  // passed the same way.
  return retrieveGetDTSDataDBL(server, nullptr, times, trigKind, host, module, trigChannel,
                               clkChannel, clockValue, count, shot, subShot, clockSource, quiet,
                               cycleOut, delayOut);
}

int LvGetDTSParameters(const char* server, const char* host, const char* module, unsigned shot,
                       int subShot, int channel, char* text, int textSize, int* count) {
  // Building the text can throw when memory runs out, and an exception must not leave a function
  // called from LabVIEW, so all the work happens inside guarded.
  return vdz_c::guarded([&] {
    CParamSet set;
    // The casts keep the low 16 bits, so a sub-shot of -1 is passed as 65535.
    const int rc =
        getDTSParameters(server, host, module, shot, uint16_t(subShot), uint16_t(channel), set);
    if (rc != 0) return rc;
    const int n = set.GetParamCount();
    // A null text asks for the count alone and skips both the joining and the size check.
    if (text) {
      std::string lines;
      for (int i = 0; i < n; ++i) {
        const char* line = set.RetrieveParamString(i);
        // A null line still gets its line feed, so the text has exactly n lines and line i belongs
        // to parameter i.
        lines += line ? line : "";
        lines += '\n';
      }
      // The lines, their line feeds and the terminating zero must fit.
      if (textSize < 0 || lines.size() + 1 > size_t(textSize)) return -12;
      // Copied in one go after the check, so a text that is too long leaves the caller's buffer
      // untouched. Two lines "a=1" and "b=2" need 9 bytes: 6 characters, 2 line feeds and the
      // zero. A textSize of 9 fits and 8 returns -12.
      std::memcpy(text, lines.c_str(), lines.size() + 1);
    }
    // Reached only on success: after -12 the count is not set, so it cannot serve to size a second
    // try.
    if (count) *count = n;
    return 0;
  });
}
}
