// Control replies: the leading code, integers, comma values as "GetCh" reads them, quoted
// parameter values and the line collector over arbitrary chunks. The text ends its
// allocation so an over-read faults.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "RTCtrlReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 20000) return 0;
  std::unique_ptr<char[]> text(new char[size + 1]);
  std::memcpy(text.get(), data, size);
  text[size] = '\0';
  const char* t = text.get();
  rtctrl::isOkReply(t);
  rtctrl::toInt(t);
  int v[7];
  int n5 = rtctrl::commaInts(t, v, 5);
  int n7 = rtctrl::commaInts(t, v, 7);
  if (n5 > 5 || n7 > 7 || n5 > n7) abort();
  if (const char* after = rtctrl::afterComma(t)) {
    std::unique_ptr<char[]> value(new char[std::strlen(after) + 1]);
    rtctrl::parseParamString(after, value.get());
    if (std::strlen(value.get()) > std::strlen(after)) abort();
  }
  // The line collector: chunks of 1..64 bytes, lines cut at 8191 characters.
  std::vector<char> buf(rtctrl::kReplyBufferSize);
  rtctrl::ReplyLine line(buf.data());
  size_t pos = 0;
  while (pos < size) {
    size_t chunk = 1 + (data[pos] % 64);
    if (chunk > size - pos) chunk = size - pos;
    size_t took = line.feed(reinterpret_cast<const char*>(data) + pos, chunk);
    if (took == 0 || took > chunk) abort();
    if (line.length() > rtctrl::kReplyBufferSize - 1) abort();
    pos += took;
    if (line.done()) {
      if (std::strlen(buf.data()) > line.length()) abort();
      line.clear();
    }
  }
  return 0;
}
