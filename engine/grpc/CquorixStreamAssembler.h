// Assembles the reply stream of a data call: one meta piece, then chunk pieces whose byte
// total is the meta's compressed length. Pure: it sees pieces, never a connection.
#ifndef CQUORIXSTREAMASSEMBLER_H
#define CQUORIXSTREAMASSEMBLER_H

#include <cstdint>
#include <string>

#include "quorix_data.pb.h"

class CquorixStreamAssembler {
 public:
  // Largest compressed length accepted before anything is allocated.
  static constexpr int64_t MAX_BYTES = int64_t(1) << 40;
  // First buffer size; it doubles as bytes arrive.
  static constexpr int64_t FIRST_BYTES = int64_t(1) << 20;

  CquorixStreamAssembler() = default;
  ~CquorixStreamAssembler();
  CquorixStreamAssembler(const CquorixStreamAssembler&) = delete;
  CquorixStreamAssembler& operator=(const CquorixStreamAssembler&) = delete;

  // A meta piece announcing more than maxData decoded or maxComp compressed bytes ends the
  // call with -113 (-1: no bound), before the buffer is made.
  void limit(int64_t maxData, int64_t maxComp) {
    maxData_ = maxData;
    maxComp_ = maxComp;
  }
  // Takes the next piece: 0 to go on, or the final code of the call (a refusal -|code|,
  // -598 bad meta, -597 a piece out of place, -595 more bytes than announced, -596 no
  // memory, -113 beyond the limit). After a non-zero result the rest of the stream is
  // ignored.
  int take(const quorix::data::DataPiece& piece);
  // The stream ended: 0 when meta and every announced byte arrived, else -598 (no meta)
  // or -597 (short). The code of an earlier failure is kept.
  int finish();

  // Valid after finish() gave 0. release() hands the bytes out (array new, never null,
  // the caller frees them with delete[]).
  const quorix::data::DataMeta& meta() const { return meta_; }
  int64_t received() const { return received_; }
  char* release();

 private:
  quorix::data::DataMeta meta_;
  bool haveMeta_ = false;
  int code_ = 0;
  int64_t maxData_ = -1, maxComp_ = -1;
  int grow(int64_t capacity);

  char* data_ = nullptr;
  int64_t capacity_ = 0;
  int64_t received_ = 0;
};

#endif
