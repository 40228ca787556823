// Reassembly of real-time blocks from UDP datagrams, as a pure function over one datagram
// at a time. The socket loop (CRTFerryDataPort::readDataUDP) feeds it; it never touches a
// socket.
#ifndef VDZ_RT_UDP_ASSEMBLER_H
#define VDZ_RT_UDP_ASSEMBLER_H

#include <cstddef>
#include <cstdint>

#include "RTBlock.h"

namespace rtudp {

enum Division : int32_t {
  UDP_DIVISION_INITIAL = -1,  // not on the wire: no piece of a block taken yet
  UDP_DIVISION_START_END = 0,
  UDP_DIVISION_START = 1,
  UDP_DIVISION_CONTINUE = 2,
  UDP_DIVISION_END = 3,
};

// What one datagram did.
enum class Action {
  Foreign,   // not from the server: ignored
  TooShort,  // shorter than the datagram header: dropped, counted as a loss
  Old,       // serial not above the last one: ignored
  Dropped,   // not accepted: partial block abandoned, loss set
  Taken,     // a piece went into the partial block
  Complete,  // a block is complete: take it with Assembly::take()
};

enum class Reason {
  None,
  LastDivisionStartEnd,
  SizeStartEnd,
  LastDivisionStart,
  SizeStart,
  LastDivisionContinue,
  SizeContinue,
  LastDivisionEnd,
  SizeEnd,
  IllegalFlag,
  AllocFailed,
};

// The state of one read: lives for one readDataUDP call.
class Assembly {
 public:
  // Blocks come from `pool` (none: plain allocations).
  explicit Assembly(rtblock::BlockPool* pool = nullptr) : pool_(pool) {}
  Assembly(const Assembly&) = delete;
  Assembly& operator=(const Assembly&) = delete;
  ~Assembly() { delete[] block_; }

  int32_t lastDivision() const { return lastDivision_; }
  int32_t total() const { return total_; }
  int32_t filled() const { return filled_; }
  bool loss() const { return loss_; }
  // Hands out the complete block (array new; the caller frees it).
  char* take();
  void abandon();

 private:
  friend struct Stepper;
  rtblock::BlockPool* pool_;
  int32_t lastDivision_ = UDP_DIVISION_INITIAL;
  char* block_ = nullptr;
  int32_t total_ = 0;
  int32_t filled_ = 0;
  bool loss_ = false;
  bool complete_ = false;
};

struct Step {
  Action action = Action::Foreign;
  Reason reason = Reason::None;
  uint32_t serial = 0;
  int32_t flag = 0;
  int32_t payload = 0;
  int64_t total = 0;  // total the piece was checked against (0 when unknown)
  uint32_t previousSerial = 0;
  int32_t previousDivision = UDP_DIVISION_INITIAL;
  bool gap = false;         // the serial skipped one or more datagrams
  bool lossBefore = false;  // loss was already set in this read before this datagram
};

// Takes one datagram of `len` bytes that came from `sender` (IPv4, network order) for a port
// whose server is `server`. `lastSerial` is the port's last serial (0: none yet) and is
// updated for every datagram that passes the serial check.
Step step(Assembly& a, uint32_t& lastSerial, uint32_t server, uint32_t sender,
          const unsigned char* datagram, size_t len);

}  // namespace rtudp

#endif
