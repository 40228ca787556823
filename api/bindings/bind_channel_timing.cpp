// IDL and PV-WAVE bindings of the channel timing-text calls and of the channel pool.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bind_args.h"
#include "bind_entries.h"
#include "voridevedoz.h"

namespace {

using vdz_bind::Args;
using vdz_bind::Form;

// Unpacks IDL and PV-WAVE argument cells into calls of the C interface for channel timing and
// channel pools, then stores the results at the caller's widths. Each body checks the argument
// count first and returns kWrongCount before touching an output. Where a cell has the C type's
// width its pointer goes straight to the call; otherwise a local variable stands between and is
// copied back. Extras holds the optional trailing outputs, and the macros at the end turn each
// body into exported entry points.
constexpr int kWrongCount = -2;

// The outputs after the derivation's result: free-running flag, horizontal offset, module
// type, measure mode, clock delay and clock edge, in work variables and texts of the
// caller's width.
struct Extras {
  // Each text gets at least one byte, so the call receives a valid pointer even for a zero or
  // negative width. The width itself is kept unchanged, and copyText then writes nothing.
  explicit Extras(int width)
      : width(width), texts(3, std::vector<char>(size_t(std::max(width, 1)), '\0')) {}
  int width;
  bool freeRunning = false;
  double horizOffset = 0;
  int clockDelay = 0;
  std::vector<std::vector<char>> texts;  // module type, measure mode, clock edge
  char* moduleType() { return texts[0].data(); }
  char* measureMode() { return texts[1].data(); }
  char* clockEdge() { return texts[2].data(); }
  // Into cells first..first+5 in the order flag, offset, type, mode, delay, edge.
  void store(const Args& a, int first) const {
    a.setInt(first, freeRunning ? 1 : 0);
    if (double* d = a.ptr<double>(first + 1)) *d = horizOffset;
    copyText(a, first + 2, texts[0]);
    copyText(a, first + 3, texts[1]);
    a.setInt(first + 4, clockDelay);
    copyText(a, first + 5, texts[2]);
  }
  void copyText(const Args& a, int cell, const std::vector<char>& t) const {
    // strncpy fills the rest of the cell with zeros, but a text that takes up the full width
    // arrives without a terminator.
    if (char* out = a.textOut(cell); out && width > 0) std::strncpy(out, t.data(), size_t(width));
  }
};

// A 64-bit count written as decimal text into a text cell (16 bytes at most).
void storeDecimal(const Args& a, int cell, long value) {
  // Sixteen bytes leave room for 15 characters and the terminating zero.
  if (char* out = a.textOut(cell)) std::snprintf(out, 16, "%ld", value);
}

int chDTSparameters(const Args& a) {
  if (!a.countIn({22, 28})) return kWrongCount;
  const bool plain = a.plainIdl();
  const int width = a.i32(3);
  Extras x(width);
  // Plain IDL has a 32-bit cell here while the call takes a long pointer, so the value goes in and
  // out through a local. IdlEx cells are already 64 bits wide.
  long samples = plain ? a.i32(15) : 0, sampled = 0;
  const int rc = retrieveChDTSparameters2(
      a.i32(0), a.i32(1), a.i32(2), width, a.ptr<unsigned>(4), a.ptr<unsigned short>(5),
      a.textOut(6), a.textOut(7), a.textOut(8), a.textOut(9), a.textOut(10), a.textOut(11),
      a.textOut(12), a.textOut(13), a.ptr<int>(14), plain ? &samples : a.ptr<long>(15),
      a.textOut(16), a.textOut(17), a.textOut(18), a.textOut(19),
      plain ? &sampled : a.ptr<long>(20), a.ptr<int>(21), &x.freeRunning, &x.horizOffset,
      x.moduleType(), x.measureMode(), &x.clockDelay, x.clockEdge());
  if (plain) {
    a.set32(15, samples);
    if (rc == 0) storeDecimal(a, 20, sampled);
  }
  // Plain IDL gets the extra outputs only on success; IdlEx gets them after a failure too, holding
  // at least their initial values.
  if (a.count() == 28 && (!plain || rc == 0)) x.store(a, 22);
  return rc;
}

int dtsInfoFromRetrieve(const Args& a) {
  const bool extended = a.count() == 29;
  if (!(a.count() == 22 || (extended && !a.plainIdl()))) return kWrongCount;
  const int type = a.i32(1);
  const bool pvw = a.pvw();
  // For types 2 and 4 the call gets the cell itself. For other types a PV-WAVE cell holds a text
  // pointer that must be followed once, whereas an IDL cell already points to the characters.
  const void* channel =
      pvw && type != 2 && type != 4 ? static_cast<const void*>(a.text(2)) : a.ptr<const void>(2);
  // Without the extended cells the texts are still needed as work space, 32 bytes each, and are
  // then dropped.
  const int width = extended ? a.i32(22) : 32;
  Extras x(width);
  // PV-WAVE integer cells are 64 bits wide, so the call works on locals of its own width, loaded
  // first so that input values reach it.
  int chOut = a.i32(4), clockValue = a.i32(15);
  unsigned shot = a.u32(5);
  unsigned short sub = uint16_t(a.i16(6));
  long samples = a.plainIdl() ? a.i32(16) : a.i64(16), sampled = 0;
  const bool direct = a.form() == Form::IdlEx;
  const int rc = retrieveGetDTSinfoFromRetrieve2(
      a.i32(0), type, channel, a.i32(3), pvw ? &chOut : a.ptr<int>(4),
      pvw ? &shot : a.ptr<unsigned>(5), pvw ? &sub : a.ptr<unsigned short>(6), a.textOut(7),
      a.textOut(8), a.textOut(9), a.textOut(10), a.textOut(11), a.textOut(12), a.textOut(13),
      a.textOut(14), pvw ? &clockValue : a.ptr<int>(15), direct ? a.ptr<long>(16) : &samples,
      a.textOut(17), a.textOut(18), a.textOut(19), a.textOut(20),
      direct ? a.ptr<long>(21) : &sampled, width, &x.freeRunning, &x.horizOffset, x.moduleType(),
      x.measureMode(), &x.clockDelay, x.clockEdge());
  // Plain IDL stores both counts whatever the result, while PV-WAVE cells change only on success.
  if (a.plainIdl()) {
    a.set32(16, samples);
    storeDecimal(a, 21, sampled);
  } else if (pvw && rc == 0) {
    a.set64(4, chOut);
    a.setUInt(5, shot);
    a.set16(6, sub);
    a.set64(15, clockValue);
    a.set64(16, samples);
    storeDecimal(a, 21, sampled);
  }
  if (extended && rc == 0) x.store(a, 23);
  return rc;
}

int createChannelPool(const Args& a) {
  if (!a.countIn({2, 3})) return kWrongCount;
  if (a.count() == 3) return retrieveCreateChannelPoolS(a.i32(0), a.i16(1), a.ptr<short>(2));
  // The first pass has no list and only counts, which sizes the vector; the second must return the
  // same count or the result is -11.
  const int count = ChannelDecode2(a.text(1), nullptr, 0);
  if (count <= 0) return 0;
  if (count > SHRT_MAX) return -11;  // more channels than the 16-bit pool call can take
  std::vector<short> list(static_cast<size_t>(count));
  if (ChannelDecode2(a.text(1), list.data(), count) != count) return -11;
  return retrieveCreateChannelPoolS(a.i32(0), short(count), list.data());
}

}  // namespace

extern "C" {
VDZ_BIND_IDL(RetrieveChDTSparameters, Form::Idl, chDTSparameters)
VDZ_BIND_IDL(RetrieveChDTSparametersEx, Form::IdlEx, chDTSparameters)
VDZ_BIND_PAIR(RetrieveGetDTSinfoFromRetrieve, dtsInfoFromRetrieve)
VDZ_BIND_IDL(RetrieveGetDTSinfoFromRetrieveEx, Form::IdlEx, dtsInfoFromRetrieve)
VDZ_BIND_PAIR(RetrieveCreateChannelPool, createChannelPool)
}
