// QRT wire rules on outside bytes: a sequence of datagrams reassembled into one block buffer
// (buffer size and piece stride from the first 4 bytes), the accepted block's header, and the
// reply parsers on the same bytes as text. Every datagram and the block buffer end their own
// allocations, so a write or read past them faults.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "QRTwire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > 70000) return 0;
  const size_t bufSize = size_t(data[0] | data[1] << 8) % 4096;
  const int32_t stride = int32_t(int16_t(data[2] | data[3] << 8));
  std::unique_ptr<uint8_t[]> buf(new uint8_t[bufSize + 1]);
  uint8_t* block = buf.get() + 1;
  qrtwire::Assembly a;
  size_t pos = 4;
  while (pos < size) {
    size_t n = data[pos++];
    if (n > size - pos) n = size - pos;
    std::unique_ptr<uint8_t[]> dg(new uint8_t[n]);
    std::memcpy(dg.get(), data + pos, n);
    pos += n;
    qrtwire::StepResult r = qrtwire::take(a, dg.get(), n, block, bufSize, stride);
    if (a.filled > bufSize) abort();
    if (r.step == qrtwire::Step::Complete) {
      if (r.received > bufSize) abort();
      qrtwire::Block b;
      if (qrtwire::acceptBlock(block, r.received, b) && size_t(b.dataLen) + 44 > r.received)
        abort();
      a = qrtwire::Assembly();
    } else if (r.step == qrtwire::Step::Error) {
      a = qrtwire::Assembly();
    }
  }
  std::unique_ptr<char[]> text(new char[size + 1]);
  std::memcpy(text.get(), data, size);
  text[size] = '\0';
  int v[7];
  qrtwire::replyInts(text.get(), v, 7);
  qrtwire::replyCode(text.get());
  char out[qrtwire::kLineSize];
  qrtwire::afterComma(text.get(), out, sizeof out);
  if (std::strlen(out) >= sizeof out) abort();
  char small[qrtwire::kPairTextSize];
  size_t used = qrtwire::quoted(text.get(), small, sizeof small);
  if (used > size || std::strlen(small) >= sizeof small) abort();
  return 0;
}
