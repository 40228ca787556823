// The data stream assembler over arbitrary pieces: input is a run of pieces, each a
// 2-byte little-endian length and that many bytes of a serialized DataPiece.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CquorixStreamAssembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  CquorixStreamAssembler assembler;
  size_t at = 0;
  int code = 0;
  while (at + 2 <= size && code == 0) {
    size_t n = size_t(data[at]) | size_t(data[at + 1]) << 8;
    at += 2;
    if (n > size - at) n = size - at;
    // Each piece sits at the end of its own buffer, so a read past it faults.
    std::vector<uint8_t> piece(data + at, data + at + n);
    quorix::data::DataPiece p;
    if (!p.ParseFromArray(piece.data(), int(piece.size()))) break;
    code = assembler.take(p);
    at += n;
  }
  int result = assembler.finish();
  if (result == 0) {
    char* bytes = assembler.release();
    if (assembler.received() > 0) (void)bytes[assembler.received() - 1];
    delete[] bytes;
  }
  return 0;
}
