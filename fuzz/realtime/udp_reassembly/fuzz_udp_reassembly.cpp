// Feeds a sequence of datagrams into the UDP reassembly. Input: records of a 2-byte length
// (little-endian, the top bit marks a foreign sender) followed by that many datagram bytes.
// Every datagram sits at the end of its own allocation so an over-read faults.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "RTBlock.h"
#include "RTUdpAssembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  // Lengths from the wire may ask for up to 2 GiB; larger blocks take the no-memory path.
  rtblock::setAllocLimitForTest(1 << 20);
  rtudp::Assembly a;
  uint32_t lastSerial = 0;
  const uint32_t server = 0x0100007f, other = 0x0200007f;
  size_t pos = 0;
  while (pos + 2 <= size) {
    uint16_t head = uint16_t(data[pos] | data[pos + 1] << 8);
    pos += 2;
    size_t len = head & 0x7fff;
    if (len > size - pos) len = size - pos;
    std::unique_ptr<unsigned char[]> d(new unsigned char[len ? len : 1]);
    unsigned char* at = d.get() + (len ? 0 : 1);
    std::memcpy(at, data + pos, len);
    pos += len;
    rtudp::Step s = rtudp::step(a, lastSerial, server, (head & 0x8000) ? other : server, at, len);
    if (s.action == rtudp::Action::Complete) {
      std::unique_ptr<char[]> b(a.take());
      if (!b) abort();
      int32_t dataLen = rtblock::getI32(reinterpret_cast<unsigned char*>(b.get()) + 40);
      if (dataLen < 0) abort();
      volatile char last = b[size_t(dataLen) + 43];  // the block really has its full size
      (void)last;
    }
    if (a.lastDivision() != rtudp::UDP_DIVISION_INITIAL && a.filled() > a.total()) abort();
  }
  return 0;
}
