// Frame calls of the C interface: each finds the open descriptor and runs one of its frame
// operations.
#include <climits>
#include <cstdint>

#include "CArcData.h"
#include "CretrieveDescriptor.h"
#include "c_guard.h"
#include "voridevedoz.h"

using vdz_c::storeLow;
using vdz_c::withDescriptor;

namespace {

// FrameInfo, and whether the length is that of width x height pixels of the image type.
int frameInfoChecked(int handle, int ch, int frame, long* dataLength, char* imageType,
                     unsigned* width, unsigned* height) {
  return withDescriptor(handle, [&](CretrieveDescriptor& d) {
    long length = 0;
    unsigned w = 0, h = 0;
    int rc = d.FrameInfo(ch, frame, &length, imageType, &w, &h);
    if (rc != 0) return rc;
    if (dataLength != nullptr) *dataLength = length;
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
    // 32 x 32 x 8 bits cannot overflow 64 bits.
    const uint64_t pixels =
        uint64_t(w) * uint64_t(h) *
        uint64_t(CArcData::SampleByteSize(d.frameImageType != nullptr ? d.frameImageType : ""));
    return length < 0 || uint64_t(length) != pixels ? 1 : 0;
  });
}

}  // namespace

extern "C" {

int retrieveFrameInfo_ex(int handle, int ch, int frame, long* dataLength, char* imageType,
                         unsigned* width, unsigned* height) {
  return withDescriptor(handle, [&](CretrieveDescriptor& d) {
    return d.FrameInfo(ch, frame, dataLength, imageType, width, height);
  });
}

int retrieveFrameInfo(int handle, int ch, int frame, int* dataLength, char* imageType,
                      unsigned* width, unsigned* height) {
  long length = 0;
  int rc = retrieveFrameInfo_ex(handle, ch, frame, &length, imageType, width, height);
  if (rc == 0) storeLow(dataLength, length);
  return rc;
}

int retrieveFrameInfo2_ex(int handle, int ch, int frame, long* dataLength, char* imageType,
                          unsigned* width, unsigned* height) {
  return frameInfoChecked(handle, ch, frame, dataLength, imageType, width, height);
}

int retrieveFrameData_ex(int handle, int ch, int frame, char* buffer, unsigned long size,
                         long* length) {
  long produced = 0;
  int rc = withDescriptor(handle, [&](CretrieveDescriptor& d) {
    if (buffer == nullptr && size > 0) return -11;
    // A size beyond what a signed length holds is as large as any frame can be.
    long room = size > static_cast<unsigned long>(LONG_MAX) ? LONG_MAX : long(size);
    return d.FrameData(ch, frame, buffer, room, &produced);
  });
  if (length != nullptr) *length = produced;
  return rc;
}

int retrieveFrameData(int handle, int ch, int frame, char* buffer, unsigned size, int* length) {
  long produced = 0;
  int rc = retrieveFrameData_ex(handle, ch, frame, buffer, size, &produced);
  if (rc == 0) storeLow(length, produced);
  return rc;
}

}  // extern "C"

int retrieveFrameInfo2(int handle, int ch, int frame, unsigned* dataLength, char* imageType,
                       unsigned* width, unsigned* height) {
  long length = 0;
  int rc = frameInfoChecked(handle, ch, frame, &length, imageType, width, height);
  if (rc >= 0) storeLow(dataLength, length);
  return rc;
}
