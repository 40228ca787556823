// IDL and PV-WAVE bindings of the open, site, information and data calls.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "DTSretrieve.h"
#include "bind_args.h"
#include "bind_entries.h"
#include "voridevedoz.h"

namespace {

using vdz_bind::Args;
using vdz_bind::Form;

// Unpacks IDL and PV-WAVE argument lists for the open, site, channel and data calls and puts the
// results back in the width each caller uses. A handler checks the argument count, picks between
// the caller's own variable and a local by form, makes the call and then writes the locals back.
// Arrays of 32-bit results meant for 64-bit PV-WAVE arrays pass through a scratch buffer and are
// widened only after success. The handlers keep no state of their own between calls.
constexpr int kWrongCount = -2;

int open(const Args& a) {
  if (!a.countIn({4, 5, 7})) return kWrongCount;
  // A sub-shot of -1 asks for all of them; anything lower is refused with -4 before the library is
  // called.
  const int sub = a.i16(3);
  if (sub < -1) return -4;
  // For -1 the number to open first is looked up, while the -1 itself still goes along as the last
  // argument. If the lookup gives 1, the call gets 1 and -1; a plain request for 3 gives 3 and 3.
  const int first = sub == -1 ? retrieveSubShotOrigin(a.textOut(1)) : sub;
  return retrieveOpenWaitWithAllSub(a.text(0), a.text(1), a.u32(2), first,
                                    a.count() > 4 ? a.i32(4) : 0, a.count() > 5 ? a.i32(5) : 0,
                                    a.count() > 6 ? a.text(6) : nullptr, sub);
}

int openDirect(const Args& a) {
  if (!a.countIn({6, 7})) return kWrongCount;
  const int sub = a.i16(4);
  // The direct open has no form for all sub-shots, so -1 is refused here too.
  if (sub < 0) return -4;
  return retrieveOpenDirectWait(a.text(0), a.text(1), a.text(2), a.u32(3), sub, a.i32(5),
                                a.count() > 6 ? a.i32(6) : 0);
}

int close(const Args& a) {
  if (!a.countIn({1, 2})) return kWrongCount;
  const int rc = retrieveClose(a.i32(0));
  // The release comes after the close, which still needs the handle, and it runs even if the close
  // failed. The code returned is that of the close.
  if (a.count() == 2 && a.i32(1) == 1) retrieveRelease();
  return rc;
}

int release(const Args& a) {
  // Unlike the other handlers this one answers 1 when the release was done and 0 for a wrong
  // argument count.
  if (a.count() != 0) return 0;
  retrieveRelease();
  return 1;
}

int changeSite(const Args& a) {
  if (!a.countIn({1, 2})) return kWrongCount;
  if (a.count() == 1) return retrieveChangeSite3(a.text(0), nullptr, 0, nullptr, 0) ? -9 : 0;
  // The caller gives no size in this form, so the setting is first written to a bounded local and
  // then only its used bytes and the ending zero are copied. The caller's string must have room
  // for up to 256 bytes.
  char setting[256] = "";
  if (retrieveChangeSite3(a.text(0), setting, sizeof setting, nullptr, 0) != 0) return -9;
  if (char* out = a.textOut(1)) std::memcpy(out, setting, std::strlen(setting) + 1);
  return 0;
}

int changeSite3(const Args& a) {
  if (a.count() != 5) return kWrongCount;
  return retrieveChangeSite3(a.text(0), a.textOut(1), a.size(2), a.textOut(3), a.size(4)) ? -9 : 0;
}

int channelDecode(const Args& a) {
  if (!a.countIn({2, 3})) return kWrongCount;
  int rc;
  // With two arguments no arrays are filled and the result goes into the second one. With three,
  // the caller's arrays are filled and the number found is not handed back.
  if (a.count() == 2) {
    rc = ChannelDecode(a.text(0), nullptr, nullptr);
    a.setInt(1, rc);
  } else {
    rc = ChannelDecode(a.text(0), a.ptr<short>(1), a.ptr<short>(2));
  }
  // Only negative codes are returned. A result of 12 in the two-argument form stores 12 and
  // returns 0, while -3 is both stored and returned.
  return rc < 0 ? rc : 0;
}

// Works like channelDecode, but with three arguments it fills one array and passes the third
// argument along as a number.
int channelDecode2(const Args& a) {
  if (!a.countIn({2, 3})) return kWrongCount;
  int rc;
  if (a.count() == 2) {
    rc = ChannelDecode2(a.text(0), nullptr, 0);
    a.setInt(1, rc);
  } else {
    rc = ChannelDecode2(a.text(0), a.ptr<short>(1), a.i32(2));
  }
  return rc < 0 ? rc : 0;
}

int shotInfo(const Args& a) {
  if (a.count() != 12) return kWrongCount;
  unsigned channels = a.u32(1);
  // PV-WAVE gets the channel count through a local that starts from its own value; the short
  // outputs are written directly in both languages.
  unsigned* channelsOut = a.pvw() ? &channels : a.ptr<unsigned>(1);
  const int rc = retrieveShotInfo(
      a.i32(0), channelsOut, a.ptr<short>(2), a.ptr<short>(3), a.ptr<short>(4), a.ptr<short>(5),
      a.ptr<short>(6), a.ptr<short>(7), a.textOut(8), a.textOut(9), a.i32(10), a.textOut(11));
  if (a.pvw()) a.setUInt(1, channels);
  return rc;
}

int realShotNumber(const Args& a) {
  if (a.count() != 3) return kWrongCount;
  if (!a.pvw())
    return retrieveRealShotNumber(a.i32(0), a.ptr<unsigned>(1), a.ptr<unsigned short>(2));
  unsigned shot = 0;
  unsigned short sub = 0;
  const int rc = retrieveRealShotNumber(a.i32(0), &shot, &sub);
  // Both numbers are stored whatever rc is, so after a failure they are 0 unless the call had set
  // them.
  a.setUInt(1, shot);
  a.set16(2, sub);
  return rc;
}

// The count decides the variant: eight arguments carry a size after the name and another after the
// value, six carry none.
int chParam(const Args& a) {
  if (a.count() == 6)
    return retrieveChParam(a.i32(0), a.i32(1), a.i32(2), a.textOut(3), a.textOut(4), a.ptr<int>(5));
  if (a.count() == 8)
    return retrieveChParam_s(a.i32(0), a.i32(1), a.i32(2), a.textOut(3), a.i32(4), a.textOut(5),
                             a.i32(6), a.ptr<int>(7));
  return kWrongCount;
}

int chParamS(const Args& a) {
  // Keeps the six-argument form out of this entry, since chParam would accept it.
  if (a.count() != 8) return kWrongCount;
  return chParam(a);
}

// The parameter count of a channel is a 16-bit number: a scratch array of that many types
// holds whatever the call writes, whatever count the caller gives for its own array.
constexpr size_t kMaxParams = 65535;

// Types written into a scratch array and widened into the caller's 64-bit array.
template <typename Call>
int withWidenedTypes(const Args& a, int typesCell, int countCell, Call call) {
  const int64_t n = a.count() > countCell ? a.i32(countCell) : 0;
  // Without a positive count nothing is widened: the call writes 32-bit types directly into the
  // caller's array.
  if (n <= 0) return call(a.ptr<int>(typesCell));
  // The call is not told n, so the scratch array is sized for the largest possible count and not
  // for the caller's. With n = 10 it holds 65535 types, of which the first 10 are widened. If the
  // channel has fewer than n parameters, the remaining types come out as 0.
  std::vector<int> scratch(std::max<size_t>(size_t(n), kMaxParams), 0);
  const int rc = call(scratch.data());
  if (rc == 0) pvw_long64From32_ex(a.ptr<int64_t>(typesCell), scratch.data(), long(n));
  return rc;
}

int chParams(const Args& a) {
  if (!a.countIn({5, 6})) return kWrongCount;
  return withWidenedTypes(a, 4, 5, [&](int* types) {
    return retrieveChParams(a.i32(0), a.i32(1), a.ptr<char*>(2), a.ptr<char*>(3), types);
  });
}

int chParamsS(const Args& a) {
  if (!a.countIn({7, 8})) return kWrongCount;
  // The sizes given after the names and the values push the types to argument 6 and their count to
  // 7.
  return withWidenedTypes(a, 6, 7, [&](int* types) {
    return retrieveChParams_s(a.i32(0), a.i32(1), a.ptr<char*>(2), a.i32(3), a.ptr<char*>(4),
                              a.i32(5), types);
  });
}

int chInfo(const Args& a) {
  if (!a.countIn({12, 13})) {
    // Plain IDL finds 0 in both lengths even when the call is refused, so an old length cannot be
    // taken for a new one.
    if (a.plainIdl()) {
      a.set32(2, 0);
      a.set32(3, 0);
    }
    return kWrongCount;
  }
  // Thirteen arguments look the channel up by the text in argument 1 and return its number in the
  // last one; twelve take the number itself in argument 1.
  const bool bySignal = a.count() == 13;
  long dataLength = a.plainIdl() ? 0 : a.i64(2), compLength = a.plainIdl() ? 0 : a.i64(3);
  int frames = a.i32(8), ch = a.i32(12);
  const bool direct = a.form() == Form::IdlEx;
  // The IdlEx form lends its own long variables, so the write-back further down has nothing to do
  // for it.
  long* dl = direct ? a.ptr<long>(2) : &dataLength;
  long* cl = direct ? a.ptr<long>(3) : &compLength;
  int* fr = a.pvw() ? &frames : a.ptr<int>(8);
  int rc;
  if (bySignal)
    rc = retrieveChInfo2_ex(a.i32(0), a.text(1), dl, cl, a.ptr<unsigned short>(4), a.ptr<short>(5),
                            a.textOut(6), a.ptr<unsigned short>(7), fr, a.textOut(9), a.textOut(10),
                            a.i32(11), a.pvw() ? &ch : a.ptr<int>(12));
  else
    rc = retrieveChInfo_ex(a.i32(0), a.i32(1), dl, cl, a.ptr<unsigned short>(4), a.ptr<short>(5),
                           a.textOut(6), a.ptr<unsigned short>(7), fr, a.textOut(9), a.textOut(10),
                           a.i32(11));
  // Plain IDL gets the lengths back after a failure too, 0 unless the call set them. PV-WAVE's
  // values change only when rc is 0.
  if (a.plainIdl()) {
    a.set32(2, dataLength);
    a.set32(3, compLength);
  } else if (a.pvw() && rc == 0) {
    a.set64(2, dataLength);
    a.set64(3, compLength);
    a.set64(8, frames);
    if (bySignal) a.set64(12, ch);
  }
  return rc;
}

int chData(const Args& a) {
  // Widening needs all three: PV-WAVE, a sixth argument, and a nonzero value in it.
  const bool widen = a.pvw() && a.count() == 6 && a.i32(5) != 0;
  if (!(a.count() == 5 || (a.pvw() && a.count() == 6))) {
    if (!a.pvw()) a.setLength(4, 0);
    return kWrongCount;
  }
  const unsigned long size = a.size(3);
  if (a.form() == Form::IdlEx)
    return retrieveChData_ex(a.i32(0), a.i32(1), a.ptr<char>(2), size, a.ptr<long>(4));
  long length = 0;
  if (!widen) {
    const int rc = retrieveChData_ex(a.i32(0), a.i32(1), a.ptr<char>(2), size, &length);
    // On failure plain IDL still gets the length, while PV-WAVE keeps its old one.
    if (a.plainIdl())
      a.set32(4, length);
    else if (rc == 0)
      a.set64(4, length);
    return rc;
  }
  // The raw data waits here until rc is known, so a failed call leaves the caller's array
  // untouched. A failed allocation returns -10.
  std::unique_ptr<char[]> scratch(new (std::nothrow) char[size ? size : 1]);
  if (!scratch) return -10;
  const int rc = retrieveChData_ex(a.i32(0), a.i32(1), scratch.get(), size, &length);
  if (rc == 0) {
    a.set64(4, length);
    // The division drops an incomplete last value: 10 bytes give 2 widened values.
    pvw_long64From32_ex(a.ptr<int64_t>(2), reinterpret_cast<const int32_t*>(scratch.get()),
                        length / 4);
  }
  return rc;
}

int indexNoClosing(const Args& a) {
  if (a.count() != 1) return kWrongCount;
  const int mode = a.i16(0);
  const long rc = IndexNoClosing(mode);
  // PV-WAVE gets the result of the call, IDL the mode it passed in.
  return a.pvw() ? int(rc) : mode;
}

// The result is text, so a wrong argument count can only be shown as a null pointer, not as a
// code.
const char* version(const Args& a) { return a.count() == 0 ? retrieveVersion() : nullptr; }
const char* errorMessage(const Args& a) {
  return a.count() == 1 ? retrieveErrorMessage(a.i32(0)) : nullptr;
}
// The argument is never read; giving one just selects the V2 call. A wrong count yields a message
// in place of the site, so callers have to compare the text.
const char* getSite(const Args& a) {
  if (a.count() == 0) return retrieveGetSite();
  if (a.count() == 1) return retrieveGetSiteV2();
  return "Invalid argument";
}

}  // namespace

extern "C" {
// The single-parameter calls are bound for IDL only and the array calls for PV-WAVE only; the
// latter take arrays of text pointers. The Ex names reuse the plain handlers and differ by the
// form passed in.
VDZ_BIND_PAIR(RetrieveOpen, open)
VDZ_BIND_PAIR(RetrieveOpenDirect, openDirect)
VDZ_BIND_PAIR(RetrieveClose, close)
VDZ_BIND_PAIR(RetrieveRelease, release)
VDZ_BIND_PAIR(RetrieveChangeSite, changeSite)
VDZ_BIND_PAIR(RetrieveChangeSite3, changeSite3)
VDZ_BIND_PAIR(ChannelDecode, channelDecode)
VDZ_BIND_PAIR(ChannelDecode2, channelDecode2)
VDZ_BIND_PAIR(RetrieveShotInfo, shotInfo)
VDZ_BIND_PAIR(RetrieveRealShotNumber, realShotNumber)
VDZ_BIND_IDL(RetrieveChParam, Form::Idl, chParam)
VDZ_BIND_IDL(RetrieveChParam_s, Form::Idl, chParamS)
VDZ_BIND_PVW(RetrieveChParams, chParams)
VDZ_BIND_PVW(RetrieveChParams_s, chParamsS)
VDZ_BIND_PAIR(RetrieveChInfo, chInfo)
VDZ_BIND_IDL(RetrieveChInfoEx, Form::IdlEx, chInfo)
VDZ_BIND_PAIR(RetrieveChData, chData)
VDZ_BIND_IDL(RetrieveChDataEx, Form::IdlEx, chData)
VDZ_BIND_PAIR(IndexNoClosing, indexNoClosing)
VDZ_BIND_TEXT(RetrieveVersion, version)
VDZ_BIND_TEXT(RetrieveErrorMessage, errorMessage)
VDZ_BIND_TEXT(RetrieveGetSite, getSite)
}
