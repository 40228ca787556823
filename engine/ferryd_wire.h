// Byte-level scanners of the transfer-server line protocol. None of them touches a socket:
// the socket loops of CFerrydComm feed them whatever bytes they received, so the same code
// is tested and fuzzed directly over buffers.
//
// Every scanner is incremental: feed() takes any prefix of the remaining input, consumes
// bytes up to the end of the item it scans and no further, and reports how many it took.
// Feeding the input in one piece or byte by byte gives the same result.
#ifndef FERRYD_WIRE_H
#define FERRYD_WIRE_H

#include <climits>
#include <cstddef>
#include <cstdint>

namespace ferryd_wire {

// A reply or data header holds at most this many bytes up to and including its second comma.
constexpr std::size_t kMaxHeaderBytes = 128;
// Largest length a peer may announce: one more byte (the terminating NUL) must still fit.
constexpr long kMaxLength = LONG_MAX - 1;
// Most bytes a reply body held in memory, or the data part of a parameter request, may
// announce. Both are texts (acknowledgements, refusals, parameter sets of some kilobytes),
// so a larger announcement is a broken reply, refused before an array is made for it.
constexpr long kMaxTextBytes = 16L << 20;
// Longest command line the server half stores (commas and CR are not stored).
constexpr std::size_t kMaxCommandChars = 1024;
constexpr int kMaxCommandFields = 64;

enum class Scan {
  NeedMore,   // no verdict yet: feed more bytes
  Done,       // the item is complete
  TooLong,    // kMaxHeaderBytes (or kMaxCommandChars) reached without the end
  Malformed,  // a length field that is not a plain decimal in range, or N below the status
};

// Reply header "N,status,": N counts the status, its comma and the body.
struct ReplyHeader {
  Scan state = Scan::NeedMore;
  std::size_t used = 0;  // header bytes consumed
  long n = 0;            // the announced N
  std::size_t statusLength = 0;
  char status[kMaxHeaderBytes + 1] = {};  // NUL-terminated once Done
  long bodyLength = 0;                    // N - (statusLength + 1), valid once Done

  std::size_t feed(const char* data, std::size_t size);

 private:
  int commas_ = 0;
  bool digits_ = false;
};

// Data header ",L,": whatever stands before the first comma is skipped.
struct DataHeader {
  Scan state = Scan::NeedMore;
  std::size_t used = 0;
  long length = 0;  // L, valid once Done

  std::size_t feed(const char* data, std::size_t size);

 private:
  int commas_ = 0;
  bool digits_ = false;
};

// One command line of the server half: CR is dropped (and noted), LF or NUL ends the line,
// a comma ends a field.
struct CommandLine {
  enum class Fault {
    None,
    TooLong,         // more than kMaxCommandChars stored characters
    TooManyAtComma,  // a field beyond kMaxCommandFields ended by a comma
    TooManyAtEnd,    // a field beyond kMaxCommandFields ended by the line end
  };
  Scan state = Scan::NeedMore;
  Fault fault = Fault::None;
  bool sawCR = false;
  std::size_t used = 0;    // bytes consumed, the line end included
  int fieldCount = 0;      // completed fields
  std::size_t stored = 0;  // characters in text
  char text[kMaxCommandChars] = {};
  // Field i is text[fieldStart[i] .. fieldStart[i] + fieldLength[i]).
  std::size_t fieldStart[kMaxCommandFields] = {};
  std::size_t fieldLength[kMaxCommandFields] = {};

  std::size_t feed(const char* data, std::size_t size);

 private:
  std::size_t currentStart_ = 0;
  void endField(bool atLineEnd);
};

// Acknowledgement texts: items "key=value" separated by commas, LF or CR. The key is found
// by a plain substring search, then the first "=" after it. Both readers look only at
// ack[0 .. size) and stop at a NUL byte.
//
// Decimal value after "=" (leading blanks and a sign allowed, saturating like strtoll);
// 0 when the key or the "=" is missing.
std::int64_t ackInt64(const char* ack, std::size_t size, const char* key);
// Text value after "=" up to the first comma, LF, CR or the end; false when the key or the
// "=" is missing.
bool ackString(const char* ack, std::size_t size, const char* key, const char** value,
               std::size_t* valueLength);

// True when the text holds a byte that would end a request field or line early.
bool fieldBreaksLine(const char* text);

}  // namespace ferryd_wire

#endif
