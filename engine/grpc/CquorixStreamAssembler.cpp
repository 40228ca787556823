#include "CquorixStreamAssembler.h"

#include <cstring>
#include <new>

#include "quorix_parse.h"

CquorixStreamAssembler::~CquorixStreamAssembler() { delete[] data_; }

int CquorixStreamAssembler::take(const quorix::data::DataPiece& piece) {
  if (code_ != 0) return code_;
  if (!haveMeta_) {
    if (piece.piece_case() != quorix::data::DataPiece::kMeta) return code_ = -598;
    meta_ = piece.meta();
    haveMeta_ = true;
    if (meta_.code() != 0) return code_ = quorix_parse::refusal(meta_.code());
    if (meta_.comp_length() < 0 || meta_.data_length() < 0) return code_ = -598;
    if (meta_.comp_length() > MAX_BYTES) return code_ = -596;
    if ((maxData_ >= 0 && meta_.data_length() > maxData_) ||
        (maxComp_ >= 0 && meta_.comp_length() > maxComp_))
      return code_ = -113;
    // The buffer grows with what arrives (never beyond the announced length), so a
    // length the peer does not send costs nothing.
    return grow(meta_.comp_length() < FIRST_BYTES ? meta_.comp_length() : FIRST_BYTES);
  }
  if (piece.piece_case() != quorix::data::DataPiece::kChunk) return code_ = -597;
  const std::string& bytes = piece.chunk();
  if (int64_t(bytes.size()) > meta_.comp_length() - received_) return code_ = -595;
  int64_t needed = received_ + int64_t(bytes.size());
  if (needed > capacity_) {
    int64_t next = capacity_ * 2 > needed ? capacity_ * 2 : needed;
    if (grow(next < meta_.comp_length() ? next : meta_.comp_length()) != 0) return code_;
  }
  memcpy(data_ + received_, bytes.data(), bytes.size());
  received_ += int64_t(bytes.size());
  return 0;
}

int CquorixStreamAssembler::grow(int64_t capacity) {
  // One byte more, as the line receive makes its arrays: handed back as received bytes,
  // the array then serves the next receive of its length.
  char* bigger = new (std::nothrow) char[size_t(capacity > 0 ? capacity : 0) + 1];
  if (!bigger) return code_ = -596;
  if (received_ > 0) memcpy(bigger, data_, size_t(received_));
  delete[] data_;
  data_ = bigger;
  capacity_ = capacity;
  return 0;
}

int CquorixStreamAssembler::finish() {
  if (code_ != 0) return code_;
  if (!haveMeta_) return code_ = -598;
  if (received_ != meta_.comp_length()) return code_ = -597;
  return 0;
}

char* CquorixStreamAssembler::release() {
  char* out = data_;
  data_ = nullptr;
  return out;
}
