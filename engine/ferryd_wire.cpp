/*
 * Splits transfer-server bytes into headers, command fields and key=value items. The three feed()
 * methods keep their progress in the object, so each new item needs a fresh one. A caller feeds
 * while state is NeedMore, then reads the results and carries on from the first byte not taken.
 * The acknowledgement readers keep no state and share findValue.
 */
#include "ferryd_wire.h"

#include <cstring>

namespace ferryd_wire {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Appends one decimal digit; false when the value would pass kMaxLength.
bool addDigit(long* value, char c) {
  const long d = c - '0';
  // Tested before multiplying, so the product cannot overflow. With a 64-bit long,
  // 922337203685477580 may still take a 6, giving kMaxLength, but not a 7.
  if (*value > (kMaxLength - d) / 10) return false;
  *value = *value * 10 + d;
  return true;
}

std::size_t boundedLength(const char* text, std::size_t size) {
  const void* nul = std::memchr(text, '\0', size);
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : size;
}

// Start of the value of key (the byte after its "="), or -1.
long findValue(const char* ack, std::size_t size, const char* key) {
  if (!ack || !key) return -1;
  size = boundedLength(ack, size);
  const std::size_t keyLength = std::strlen(key);
  if (keyLength > size) return -1;
  for (std::size_t at = 0; at + keyLength <= size; ++at) {
    if (std::memcmp(ack + at, key, keyLength) != 0) continue;
    const void* eq = std::memchr(ack + at + keyLength, '=', size - at - keyLength);
    // An "=" after a later match would also follow this one, so searching on could not help.
    if (!eq) return -1;
    return static_cast<const char*>(eq) - ack + 1;
  }
  return -1;
}

}  // namespace

std::size_t ReplyHeader::feed(const char* data, std::size_t size) {
  std::size_t taken = 0;
  while (state == Scan::NeedMore && taken < size) {
    const char c = data[taken++];
    ++used;
    if (commas_ == 0) {
      if (c == ',') {
        if (!digits_) state = Scan::Malformed;
        commas_ = 1;
      } else if (isDigit(c) && addDigit(&n, c)) {
        digits_ = true;
      } else {
        state = Scan::Malformed;
      }
    } else if (c == ',') {
      status[statusLength] = '\0';
      // N counts the status and its comma, so it can never be smaller than both.
      if (static_cast<unsigned long>(n) < statusLength + 1) {
        state = Scan::Malformed;
      } else {
        // "7,ok,body" gives n 7 and statusLength 2, so bodyLength is 7 - 2 - 1 = 4.
        bodyLength = n - static_cast<long>(statusLength) - 1;
        state = Scan::Done;
      }
    } else {
      status[statusLength++] = c;
    }
    // Tested after the byte is handled, so a second comma at byte 128 still gives Done. The limit
    // also keeps statusLength inside status.
    if (state == Scan::NeedMore && used >= kMaxHeaderBytes) state = Scan::TooLong;
  }
  return taken;
}

std::size_t DataHeader::feed(const char* data, std::size_t size) {
  std::size_t taken = 0;
  while (state == Scan::NeedMore && taken < size) {
    const char c = data[taken++];
    ++used;
    if (commas_ == 0) {
      if (c == ',') commas_ = 1;
    } else if (c == ',') {
      state = digits_ ? Scan::Done : Scan::Malformed;
    } else if (isDigit(c) && addDigit(&length, c)) {
      digits_ = true;
    } else {
      state = Scan::Malformed;
    }
    if (state == Scan::NeedMore && used >= kMaxHeaderBytes) state = Scan::TooLong;
  }
  return taken;
}

// Closes the field from currentStart_ to stored. The line "a,,b" leaves text "ab" with starts 0,
// 1, 1 and lengths 1, 0, 1; an empty line counts as one empty field.
void CommandLine::endField(bool atLineEnd) {
  if (fieldCount >= kMaxCommandFields) {
    fault = atLineEnd ? Fault::TooManyAtEnd : Fault::TooManyAtComma;
    state = Scan::Malformed;
    return;
  }
  fieldStart[fieldCount] = currentStart_;
  fieldLength[fieldCount] = stored - currentStart_;
  ++fieldCount;
  currentStart_ = stored;
}

std::size_t CommandLine::feed(const char* data, std::size_t size) {
  std::size_t taken = 0;
  while (state == Scan::NeedMore && taken < size) {
    const char c = data[taken++];
    ++used;
    if (c == '\r') {
      sawCR = true;
    } else if (c == '\n' || c == '\0') {
      endField(true);
      // endField may just have set Malformed, which must not become Done.
      if (state == Scan::NeedMore) state = Scan::Done;
    } else if (c == ',') {
      endField(false);
    } else if (stored >= kMaxCommandChars) {
      // Only a byte that needs storing gets here, so a line of exactly kMaxCommandChars characters
      // can still end.
      fault = Fault::TooLong;
      state = Scan::TooLong;
    } else {
      text[stored++] = c;
    }
  }
  return taken;
}

std::int64_t ackInt64(const char* ack, std::size_t size, const char* key) {
  const long at = findValue(ack, size, key);
  if (at < 0) return 0;
  size = boundedLength(ack, size);
  std::size_t i = static_cast<std::size_t>(at);
  while (i < size && (ack[i] == ' ' || (ack[i] >= '\t' && ack[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < size && (ack[i] == '+' || ack[i] == '-')) negative = ack[i++] == '-';
  // Accumulate as a negative number so INT64_MIN is reachable; saturate on overflow.
  std::int64_t value = 0;
  bool overflow = false;
  for (; i < size && isDigit(ack[i]); ++i) {
    const int d = ack[i] - '0';
    // The quotient rounds toward zero: -922337203685477580 may take an 8, giving INT64_MIN, but a
    // 9 sets overflow, which then stays set.
    if (value < (INT64_MIN + d) / 10) {
      overflow = true;
    } else {
      value = value * 10 - d;
    }
  }
  if (overflow) return negative ? INT64_MIN : INT64_MAX;
  if (negative) return value;
  return value == INT64_MIN ? INT64_MAX : -value;
}

// On success value points into ack with no NUL of its own, so use it with valueLength and only
// while ack lives. An empty value still counts as found.
bool ackString(const char* ack, std::size_t size, const char* key, const char** value,
               std::size_t* valueLength) {
  const long at = findValue(ack, size, key);
  if (at < 0) return false;
  size = boundedLength(ack, size);
  std::size_t end = static_cast<std::size_t>(at);
  while (end < size && ack[end] != ',' && ack[end] != '\n' && ack[end] != '\r') ++end;
  *value = ack + at;
  *valueLength = end - static_cast<std::size_t>(at);
  return true;
}

bool fieldBreaksLine(const char* text) { return text && std::strpbrk(text, ",\r\n") != nullptr; }

}  // namespace ferryd_wire
