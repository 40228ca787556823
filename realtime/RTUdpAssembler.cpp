/*
 * Rebuilds blocks from the numbered datagrams of one server. step checks sender, length and
 * serial, then the division flag against lastDivision_, and copies the payload behind the filled_
 * bytes already held. Foreign, short and old datagrams change nothing, while a piece that does not
 * fit discards the block under assembly. After Complete the caller must call take() before the
 * next step, since take() hands over the block and resets the state.
 */
#include "RTUdpAssembler.h"

#include <cstring>

#include "RTBlock.h"

namespace rtudp {

char* Assembly::take() {
  if (!complete_) return nullptr;
  char* b = block_;
  block_ = nullptr;
  complete_ = false;
  lastDivision_ = UDP_DIVISION_INITIAL;
  total_ = filled_ = 0;
  return b;
}

void Assembly::abandon() {
  delete[] block_;
  block_ = nullptr;
  complete_ = false;
  lastDivision_ = UDP_DIVISION_INITIAL;
  total_ = filled_ = 0;
}

struct Stepper {
  // The serial is already stored by now, so the next datagram in sequence is no gap; the remaining
  // pieces of a dropped block fail on their division flag until a new start arrives.
  static Step drop(Assembly& a, Step s, Reason r) {
    a.abandon();
    a.loss_ = true;
    s.action = Action::Dropped;
    s.reason = r;
    return s;
  }

  // The first piece of a block must hold a whole block header whose length is sane.
  static bool firstPiece(const unsigned char* p, int32_t payload, int64_t& total) {
    if (payload < rtblock::kHeaderSize) {
      total = 0;
      return false;
    }
    int32_t dataLen = rtblock::getI32(p + 40);
    // Summed in 64 bits because dataLen comes from the datagram and may be near INT32_MAX; the
    // return test then keeps an accepted total within int32_t.
    total = int64_t(dataLen) + rtblock::kHeaderSize;
    return dataLen >= 0 && dataLen <= INT32_MAX - rtblock::kHeaderSize;
  }

  static Step run(Assembly& a, uint32_t& lastSerial, uint32_t server, uint32_t sender,
                  const unsigned char* d, size_t len) {
    Step s;
    s.lossBefore = a.loss_;
    s.previousDivision = a.lastDivision_;
    if (sender != server) {
      s.action = Action::Foreign;
      return s;
    }
    if (len < size_t(rtblock::kDatagramHeaderSize)) {
      s.action = Action::TooShort;
      return s;
    }
    s.serial = rtblock::getU32(d);   /* serial */
    s.flag = rtblock::getI32(d + 4); /* division_flag */
    s.payload = int32_t(len - rtblock::kDatagramHeaderSize);
    s.previousSerial = lastSerial;
    // A lastSerial of 0 means there is nothing to compare with. After 7, serial 8 follows on, 9 is
    // a gap, and 7 or less is old.
    if (lastSerial != 0 && s.serial != lastSerial + 1) {
      if (s.serial <= lastSerial) {
        s.action = Action::Old;
        return s;
      }
      s.gap = true;
      a.loss_ = true;
    }
    // The largest serial is stored as 0, so the one after the wrap is accepted instead of being
    // taken for old.
    lastSerial = s.serial == 0xffffffffu ? 0 : s.serial;
    // Serials are consecutive: after a gap the pieces in between are gone, so the block
    // under assembly cannot be completed; the datagram starts afresh.
    if (s.gap && a.lastDivision_ != UDP_DIVISION_INITIAL) a.abandon();

    const unsigned char* p = d + rtblock::kDatagramHeaderSize;
    const int32_t payload = s.payload;
    switch (s.flag) {
      case UDP_DIVISION_START_END:
      case UDP_DIVISION_START: {
        bool whole = s.flag == UDP_DIVISION_START_END;
        if (a.lastDivision_ != UDP_DIVISION_INITIAL)
          return drop(a, s, whole ? Reason::LastDivisionStartEnd : Reason::LastDivisionStart);
        bool sane = firstPiece(p, payload, s.total);
        // A whole block must match the size in its header exactly; a start may carry up to that
        // much.
        if (!sane || (whole ? payload != s.total : payload > s.total))
          return drop(a, s, whole ? Reason::SizeStartEnd : Reason::SizeStart);
        char* b = a.pool_ ? a.pool_->take(size_t(s.total)) : rtblock::allocBlock(size_t(s.total));
        if (!b) return drop(a, s, Reason::AllocFailed);
        std::memcpy(b, p, size_t(payload));
        a.block_ = b;
        a.total_ = int32_t(s.total);
        a.filled_ = payload;
        if (whole) {
          a.complete_ = true;
          s.action = Action::Complete;
        } else {
          a.lastDivision_ = UDP_DIVISION_START;
          s.action = Action::Taken;
        }
        return s;
      }
      case UDP_DIVISION_CONTINUE:
      case UDP_DIVISION_END: {
        bool end = s.flag == UDP_DIVISION_END;
        s.total = a.total_;
        if (a.lastDivision_ != UDP_DIVISION_START && a.lastDivision_ != UDP_DIVISION_CONTINUE)
          return drop(a, s, end ? Reason::LastDivisionEnd : Reason::LastDivisionContinue);
        // With total_ 3000 and 1400 bytes held, room is 1600: an end must bring exactly that, a
        // middle piece at most that, which keeps the copy inside the block.
        int32_t room = a.total_ - a.filled_;
        if (end ? payload != room : payload > room)
          return drop(a, s, end ? Reason::SizeEnd : Reason::SizeContinue);
        std::memcpy(a.block_ + a.filled_, p, size_t(payload));
        a.filled_ += payload;
        if (end) {
          a.complete_ = true;
          s.action = Action::Complete;
        } else {
          a.lastDivision_ = UDP_DIVISION_CONTINUE;
          s.action = Action::Taken;
        }
        return s;
      }
      default: return drop(a, s, Reason::IllegalFlag);
    }
  }
};

Step step(Assembly& a, uint32_t& lastSerial, uint32_t server, uint32_t sender,
          const unsigned char* datagram, size_t len) {
  return Stepper::run(a, lastSerial, server, sender, datagram, len);
}

}  // namespace rtudp
