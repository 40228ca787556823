// The QRT interface's wire rules as pure functions over bytes: reply lines (code, values,
// quoted texts) and the reassembly of one block from its datagrams within one data call.
#ifndef VDZ_QRT_WIRE_H
#define VDZ_QRT_WIRE_H

#include <cstddef>
#include <cstdint>

namespace qrtwire {

constexpr size_t kLineSize = 4096;     // command, reply and value buffers
constexpr size_t kPairTextSize = 256;  // a key or value of "GetAllParams" and its terminator

// The reply's leading decimal code (leading blanks allowed); 0 when there is none.
int replyCode(const char* reply);

// The reply text after its first comma up to the first white space, cut to cap - 1.
void afterComma(const char* reply, char* out, size_t cap);

// The integers after the code, each after the next comma: how many there are (a field that
// is no integer, or text after the last one other than blanks, gives -1). At most `max` go
// to `out`; the count may be larger.
int replyInts(const char* reply, int* out, int max);

// Copies the text between the first two single quotes of `src` into `dst` (everything after
// the first quote when there is no second; nothing without a quote), at most cap - 1
// characters, terminated. Returns how many characters of `src` that consumed, the closing
// quote included (0 without a quote).
size_t quoted(const char* src, char* dst, size_t cap);

// One block under reassembly; lives for one data call.
struct Assembly {
  int32_t firstSerial = 0;  // 0: no first piece
  bool firstTaken = false;
  int pieces = 0;
  size_t filled = 0;         // bytes of the block buffer written so far (highest end)
  int64_t payloadBytes = 0;  // total payload received in this call
};

enum class Step { More, Complete, Error };
struct StepResult {
  Step step;
  int position;     // the last-error position of an error
  size_t received;  // Complete: bytes of the block buffer that hold the block
};

// Takes one datagram (serial, flag, piece) into the block buffer. `stride` is packet size - 8,
// the bytes every piece but the last carries. Never writes outside `buf`.
StepResult take(Assembly& a, const uint8_t* datagram, size_t length, uint8_t* buf, size_t bufSize,
                int32_t stride);

// Header values of a received block.
struct Block {
  int32_t status, shot, subshot, block;
  int64_t first, second;
  int32_t dataLen;
};

// Reads the header of `received` bytes; true when the block is acceptable: status 0..10,
// shot, sub-shot and block number not negative, and data_len within what was received.
bool acceptBlock(const uint8_t* buf, size_t received, Block& out);

}  // namespace qrtwire

#endif
