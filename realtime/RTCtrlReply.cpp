/*
 * Turns control-port bytes into C strings and reads status, numbers and quoted text from them.
 * ReplyLine gathers bytes until a line feed; the free functions then work on text alone and share
 * no state. A collector must be cleared before it can take another line.
 */
#include "RTCtrlReply.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace rtctrl {

bool isOkReply(const char* reply) {
  if (!reply) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(reply, &end, 10);
  if (end == reply || errno == ERANGE) return false;
  return v >= 100 && v <= 199;
}

int toInt(const char* s) {
  if (!s) return 0;
  errno = 0;
  long v = std::strtol(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int(v);
}

const char* afterComma(const char* reply) {
  if (!reply) return nullptr;
  const char* c = std::strchr(reply, ',');
  return c ? c + 1 : nullptr;
}

// For "100,7,x,9" with n = 3 this stores 7, 0 and 9: a field without a number still counts as
// found.
int commaInts(const char* reply, int* out, int n) {
  const char* p = reply;
  int found = 0;
  while (found < n && (p = afterComma(p)) != nullptr) out[found++] = toInt(p);
  return found;
}

void parseParamString(const char* src, char* dst) {
  const char* q1 = std::strchr(src, '\'');
  if (!q1) {
    dst[0] = '\0';
    return;
  }
  const char* start = q1 + 1;
  const char* q2 = std::strchr(start, '\'');
  size_t n = q2 ? size_t(q2 - start) : std::strlen(start);
  std::memmove(dst, start, n);
  dst[n] = '\0';
}

void ReplyLine::clear() {
  len_ = 0;
  done_ = false;
  cut_ = false;
  buf_[0] = '\0';
}

size_t ReplyLine::feed(const char* data, size_t len) {
  if (done_) return 0;
  const void* lf = std::memchr(data, '\n', len);
  size_t take = lf ? size_t(static_cast<const char*>(lf) - data) + 1 : len;
  size_t text = lf ? take - 1 : take;
  // One byte is kept back for the terminator. Text beyond the room is dropped but still counted as
  // taken, so the caller moves past it.
  size_t room = cap_ - 1 - len_;
  if (text > room) {
    cut_ = true;
    text = room;
  }
  std::memcpy(buf_ + len_, data, text);
  len_ += text;
  buf_[len_] = '\0';
  if (lf) done_ = true;
  return take;
}

}  // namespace rtctrl
