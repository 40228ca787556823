// Information and data calls of the C interface: each finds the open descriptor and runs
// one of its operations.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "CretrieveDescriptor.h"
#include "c_guard.h"
#include "voridevedoz.h"

using vdz_c::guarded;
using vdz_c::storeLow;
using vdz_c::withDescriptor;

namespace {

// Serves the information and data calls by looking up the open descriptor of a handle, running one
// of its operations under its lock and passing its code back. The descriptor counts in long; the
// forms with int lengths collect them in local longs and narrow them through storeLengths32, which
// can turn a success into -8. Results go either into buffers the caller owns or into new arrays
// the caller must release, with cleanup_byte_array or releaseChParameters. GetChannelParameters
// joins several steps: it resolves the channel and its parameter count, allocates arrays of fixed
// text width, and fills them through a second lookup of the handle.
static_assert(RETRIEVE_TEXT_SIZE == CretrieveDescriptor::TEXT_SIZE,
              "the documented width of the unsized texts is the one the descriptor cuts at");

// The 32-bit forms store lengths an int holds; one it cannot hold is never stored cut (a
// caller would size an array by it or take the cut length for the whole): a call that
// succeeded fails with -8 then, and 0 is stored.
int storeLengths32(int rc, int* first, long firstValue, int* second = nullptr,
                   long secondValue = 0) {
  // With a 64-bit long, a length of 3000000000 is above INT_MAX (2147483647), so a successful call
  // ends in -8 with 0 stored.
  const auto fits = [](long v) { return v >= INT_MIN && v <= INT_MAX; };
  // Both lengths are judged together, so one that does not fit clears the other as well. A call
  // that already failed keeps its own code.
  if (rc == 0 && !(fits(firstValue) && fits(secondValue))) {
    storeLow(first, 0);
    storeLow(second, 0);
    return -8;
  }
  storeLow(first, firstValue);
  storeLow(second, secondValue);
  return rc;
}

// Bytes per name and per value in the arrays GetChannelParameters allocates. The same constants go
// to retrieveChParams_s as the sizes it may fill, so allocation and limit stay equal.
constexpr int kNameSize = 128;
constexpr int kValueSize = 1024;
// GetChannelParameters gives this when a nothrow allocation returns null; it is positive, unlike
// the -10 that guarded makes of a thrown bad_alloc.
constexpr int kNoMemory = 20;

}  // namespace

extern "C" {

// management and server carry no size, so the caller must give them the full RETRIEVE_TEXT_SIZE
// bytes; comment is bounded by commentLen.
int retrieveShotInfo(int handle, unsigned* channels, short* year, short* month, short* day,
                     short* hour, short* minute, short* second, char* management, char* comment,
                     int commentLen, char* server) {
  return withDescriptor(handle, [&](CretrieveDescriptor& d) {
    return d.ShotInfo(channels, year, month, day, hour, minute, second, management, comment,
                      commentLen, server);
  });
}

int retrieveShotInfo_sa(int handle, unsigned* channels, short* year, short* month, short* day,
                        short* hour, short* minute, short* second, char** management,
                        int* managementLen, char** comment, int* commentLen, char** server,
                        int* serverLen) {
  return withDescriptor(handle, [&](CretrieveDescriptor& d) {
    return d.ShotInfo(channels, year, month, day, hour, minute, second, management, managementLen,
                      comment, commentLen, server, serverLen);
  });
}

int retrieveShotParams(int handle, char* management, int managementSize, char* comment,
                       int commentSize, char* acquisitionDate, int dateSize, char* archiveDate,
                       int archiveSize, char* moduleGroup, int groupSize, unsigned* moduleNumber,
                       unsigned* channelNumber, unsigned* collectedChannel, unsigned* shot,
                       unsigned* subShot) {
  return withDescriptor(handle, [&](CretrieveDescriptor& d) {
    return d.ShotParams(management, managementSize, comment, commentSize, acquisitionDate, dateSize,
                        archiveDate, archiveSize, moduleGroup, groupSize, moduleNumber,
                        channelNumber, collectedChannel, shot, subShot);
  });
}

int retrieveChInfo_ex(int handle, int ch, long* dataLength, long* compLength,
                      unsigned short* paramCount, short* dataType, char* imageType,
                      unsigned short* resolution, int* frames, char* management, char* comment,
                      int commentLen) {
  return withDescriptor(handle, [&](CretrieveDescriptor& d) {
    return d.ChInfo(ch, dataLength, compLength, paramCount, dataType, imageType, resolution, frames,
                    management, comment, commentLen);
  });
}

int retrieveChInfo(int handle, int ch, int* dataLength, int* compLength, unsigned short* paramCount,
                   short* dataType, char* imageType, unsigned short* resolution, int* frames,
                   char* management, char* comment, int commentLen) {
  // Starting from 0 matters when the handle is not open: the -3 comes back before anything is
  // written, and both lengths are then stored as 0.
  long data = 0, comp = 0;
  int rc = retrieveChInfo_ex(handle, ch, &data, &comp, paramCount, dataType, imageType, resolution,
                             frames, management, comment, commentLen);
  return storeLengths32(rc, dataLength, data, compLength, comp);
}

// ch receives the channel number found for the signal name. It is the last argument here but the
// second one of SignalInfo.
int retrieveChInfo2_ex(int handle, const char* signal, long* dataLength, long* compLength,
                       unsigned short* paramCount, short* dataType, char* imageType,
                       unsigned short* resolution, int* frames, char* management, char* comment,
                       int commentLen, int* ch) {
  return withDescriptor(handle, [&](CretrieveDescriptor& d) {
    return d.SignalInfo(signal, ch, dataLength, compLength, paramCount, dataType, imageType,
                        resolution, frames, management, comment, commentLen);
  });
}

int retrieveChInfo2(int handle, const char* signal, int* dataLength, int* compLength,
                    unsigned short* paramCount, short* dataType, char* imageType,
                    unsigned short* resolution, int* frames, char* management, char* comment,
                    int commentLen, int* ch) {
  long data = 0, comp = 0;
  int rc = retrieveChInfo2_ex(handle, signal, &data, &comp, paramCount, dataType, imageType,
                              resolution, frames, management, comment, commentLen, ch);
  return storeLengths32(rc, dataLength, data, compLength, comp);
}

int retrieveChInfo_sa(int handle, int ch, int* dataLength, int* compLength,
                      unsigned short* paramCount, short* dataType, char** imageType,
                      int* imageTypeLen, unsigned short* resolution, int* frames, char** management,
                      int* managementLen, char** comment, int* commentLen) {
  long data = 0, comp = 0;
  int rc = withDescriptor(handle, [&](CretrieveDescriptor& d) {
    return d.ChInfo(ch, &data, &comp, paramCount, dataType, imageType, imageTypeLen, resolution,
                    frames, management, managementLen, comment, commentLen);
  });
  const int stored = storeLengths32(rc, dataLength, data, compLength, comp);
  // The two codes differ only when a successful call became -8. ChInfo has handed out its texts by
  // then, so they are released here, and nulling the caller's pointers keeps a later release from
  // freeing them twice.
  if (stored != rc) {
    // A failed call hands out no texts.
    char** texts[] = {imageType, management, comment};
    int* lengths[] = {imageTypeLen, managementLen, commentLen};
    for (int i = 0; i < 3; ++i) {
      if (texts[i]) {
        delete[] * texts[i];
        *texts[i] = nullptr;
      }
      if (lengths[i]) *lengths[i] = 0;
    }
  }
  return stored;
}

// No widths are passed, so the room behind each name and value pointer is the caller's to
// guarantee; retrieveChParams_s takes the widths.
int retrieveChParams(int handle, int ch, char** names, char** values, int* types) {
  return withDescriptor(
      handle, [&](CretrieveDescriptor& d) { return d.ChParams(ch, names, values, types); });
}

int retrieveChParam(int handle, int ch, int n, char* name, char* value, int* type) {
  return withDescriptor(
      handle, [&](CretrieveDescriptor& d) { return d.ChParams(ch, n, name, value, type); });
}

int retrieveChParams_s(int handle, int ch, char** names, int nameSize, char** values, int valueSize,
                       int* types) {
  return withDescriptor(handle, [&](CretrieveDescriptor& d) {
    return d.ChParams(ch, names, nameSize, values, valueSize, types);
  });
}

int retrieveChParam_s(int handle, int ch, int n, char* name, int nameSize, char* value,
                      int valueSize, int* type) {
  return withDescriptor(handle, [&](CretrieveDescriptor& d) {
    return d.ChParams(ch, n, name, nameSize, value, valueSize, type);
  });
}

int retrieveChData_ex(int handle, int ch, char* buffer, unsigned long size, long* length) {
  // Stays 0 unless ChData sets it, and is copied to length on failure too, so the caller reads a
  // defined value with any code.
  long produced = 0;
  int rc = withDescriptor(handle, [&](CretrieveDescriptor& d) {
    // A null buffer is refused only together with a size above 0; null with size 0 goes on to
    // ChData with no room. The handle is checked first, so a closed one gives -3 whatever the
    // buffer is.
    if (buffer == nullptr && size > 0) return -11;
    // A size beyond what a signed length holds is as large as any channel can be.
    long room = size > static_cast<unsigned long>(LONG_MAX) ? LONG_MAX : long(size);
    return d.ChData(ch, buffer, room, &produced);
  });
  if (length != nullptr) *length = produced;
  return rc;
}

int retrieveChData(int handle, int ch, char* buffer, unsigned size, int* length) {
  long produced = 0;
  int rc = retrieveChData_ex(handle, ch, buffer, size, &produced);
  // The narrowing comes after the copy, so with -8 the buffer may already hold data although the
  // length reads 0.
  return storeLengths32(rc, length, produced);
}

int retrieveChData_sa(int handle, int ch, char** data, int* length) {
  long produced = 0;
  char* out = nullptr;
  int rc =
      withDescriptor(handle, [&](CretrieveDescriptor& d) { return d.ChData(ch, &out, &produced); });
  // Must run before the release below, so that a length too large for an int also drops the array
  // and the caller gets null with -8.
  rc = storeLengths32(rc, length, produced);
  if (rc != 0) {
    delete[] out;
    out = nullptr;
  }
  // With no place to hand the array to, it is released here; otherwise it becomes the caller's.
  if (data != nullptr)
    *data = out;
  else
    delete[] out;
  return rc;
}

int retrieveRealShotNumber(int handle, unsigned* shot, unsigned short* sub) {
  return withDescriptor(handle,
                        [&](CretrieveDescriptor& d) { return d.GetRealShotNumber(shot, sub); });
}

// count must not exceed the texts each given array really holds. Null arrays are skipped, which
// lets newTexts and GetChannelParameters release a partly built set.
void releaseChParameters(int count, char** names, char** values, int* types) {
  for (int i = 0; i < count; ++i) {
    if (names != nullptr) delete[] names[i];
    if (values != nullptr) delete[] values[i];
  }
  delete[] names;
  delete[] values;
  delete[] types;
}

int cleanup_byte_array(char* data) {
  delete[] data;
  return 0;
}

}  // extern "C"

namespace {

// count new texts of size bytes each; null (nothing left behind) when memory runs out.
char** newTexts(int count, int size) {
  // The trailing parentheses zero the pointers, and those on the texts below make each one start
  // as an empty string.
  char** texts = new (std::nothrow) char*[size_t(count)]();
  if (texts == nullptr) return nullptr;
  for (int i = 0; i < count; ++i) {
    texts[i] = new (std::nothrow) char[size_t(size)]();
    if (texts[i] == nullptr) {
      // Only the i texts made so far are released: when the fourth fails, i is 3 and texts 0 to 2
      // go together with the pointer array.
      releaseChParameters(i, texts, nullptr, nullptr);
      return nullptr;
    }
  }
  return texts;
}

// The channel number and parameter count, through the information call that hands out new
// texts so that no text of the channel is ever cut.
int channelAndCount(CretrieveDescriptor& d, int type, const void* channel, int* ch,
                    unsigned short* count) {
  // type tells what channel points at: 0 a signal name, 2 a 16-bit integer, 4 a 32-bit integer,
  // anything else decimal text. The text "12" gives channel 12, and text without leading digits
  // gives 0.
  if (type == 0) {
    // The lookup by name keeps the server's refusal in the descriptor and answers 0: clear a
    // stale code first and hand the refusal back, as the signal information call does.
    d.set_error(0, 0);
    int rc = d.setChInfos(static_cast<const char*>(channel), ch);
    if (rc != 0) return rc;
    if (d.errorCode != 0) return d.errorCode;
  } else if (type == 2) {
    *ch = *static_cast<const int16_t*>(channel);
  } else if (type == 4) {
    *ch = *static_cast<const int32_t*>(channel);
  } else {
    *ch = int(std::strtol(static_cast<const char*>(channel), nullptr, 10));
  }
  long dataLength = 0, compLength = 0;
  short dataType = 0;
  unsigned short resolution = 0;
  int frames = 0;
  char* texts[3] = {nullptr, nullptr, nullptr};
  int lengths[3] = {0, 0, 0};
  int rc = d.ChInfo(*ch, &dataLength, &compLength, count, &dataType, &texts[0], &lengths[0],
                    &resolution, &frames, &texts[1], &lengths[1], &texts[2], &lengths[2]);
  // The texts were needed only to make the call; they are released whatever rc is, and deleting a
  // null one does nothing.
  for (char* t : texts) delete[] t;
  return rc;
}

}  // namespace

// On success with parameters present, hands out three parallel arrays of count entries, which the
// caller releases with releaseChParameters and that same count.
int GetChannelParameters(int handle, int type, const void* channel, int* count, char*** names,
                         char*** values, int** types, int* chOut) {
  if (channel == nullptr) return -11;
  int ch = 0;
  unsigned short n = 0;
  int rc = withDescriptor(
      handle, [&](CretrieveDescriptor& d) { return channelAndCount(d, type, channel, &ch, &n); });
  if (rc != 0) return rc;
  if (chOut != nullptr) *chOut = ch;
  if (count != nullptr) *count = n;
  // Passing null for one of the arrays asks for just the channel number and count. On this return
  // the array pointers keep whatever the caller had in them.
  if (n == 0 || names == nullptr || values == nullptr || types == nullptr) return 0;
  return guarded([&]() -> int {
    char** nameTexts = newTexts(n, kNameSize);
    char** valueTexts = nameTexts != nullptr ? newTexts(n, kValueSize) : nullptr;
    // Each allocation is tried only if the one before succeeded, so a null typeCodes stands for a
    // failure of any of the three.
    int* typeCodes = valueTexts != nullptr ? new (std::nothrow) int[n]() : nullptr;
    if (typeCodes == nullptr) {
      releaseChParameters(nameTexts != nullptr ? n : 0, nameTexts, nullptr, nullptr);
      releaseChParameters(valueTexts != nullptr ? n : 0, nullptr, valueTexts, nullptr);
      return kNoMemory;
    }
    // The lock of the first lookup is gone by now. If another thread closed the handle in between,
    // this gives -3 and the new arrays are released below.
    int got =
        retrieveChParams_s(handle, ch, nameTexts, kNameSize, valueTexts, kValueSize, typeCodes);
    if (got != 0) {
      releaseChParameters(n, nameTexts, valueTexts, typeCodes);
      *names = nullptr;
      *values = nullptr;
      *types = nullptr;
      return got;
    }
    *names = nameTexts;
    *values = valueTexts;
    *types = typeCodes;
    return 0;
  });
}
