// Parsing of the control-port reply lines as pure functions over text, and the reply line
// collector that keeps a reply within its buffer.
#ifndef VDZ_RT_CTRL_REPLY_H
#define VDZ_RT_CTRL_REPLY_H

#include <cstddef>

namespace rtctrl {

constexpr size_t kReplyBufferSize = 8192;  // 8191 characters and the terminator
constexpr size_t kCommandBufferSize = 512;

// True when the reply's leading decimal integer (leading blanks allowed) lies in 100..199.
bool isOkReply(const char* reply);

// Decimal integer at `s` in the manner of strtol (leading blanks, sign, stops at the first
// other character; 0 when there is no number), clamped to the int range.
int toInt(const char* s);

// The text after the first comma, or null when there is none.
const char* afterComma(const char* reply);

// Reads up to `n` integers, each after the next comma; returns how many were found.
int commaInts(const char* reply, int* out, int n);

// Copies into `dst` the characters between the first and the second single quote of `src`
// (everything after the first quote when there is no second; nothing without a quote) and
// terminates it. `dst` must hold strlen(src) + 1 bytes.
void parseParamString(const char* src, char* dst);

// Collects one reply line into a buffer of `capacity` bytes (8192 unless given). Characters
// beyond capacity - 1 are dropped up to the line feed, so the next exchange starts at the
// next line.
class ReplyLine {
 public:
  explicit ReplyLine(char* buffer, size_t capacity = kReplyBufferSize)
      : buf_(buffer), cap_(capacity) {
    clear();
  }
  void clear();
  // Takes bytes up to and including the first line feed; returns how many it took.
  size_t feed(const char* data, size_t len);
  bool done() const { return done_; }
  size_t length() const { return len_; }
  bool cut() const { return cut_; }

 private:
  char* buf_;
  size_t cap_;
  size_t len_ = 0;
  bool done_ = false;
  bool cut_ = false;
};

}  // namespace rtctrl

#endif
