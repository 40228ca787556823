// Byte builders for real-time blocks and UDP datagrams, as the server puts them on the wire.
#ifndef VDZ_TEST_RT_BYTES_H
#define VDZ_TEST_RT_BYTES_H

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace rtfake {

inline void putI32(std::string& s, int32_t v) {
  uint32_t u = uint32_t(v);
  for (int i = 0; i < 4; ++i) s.push_back(char((u >> (8 * i)) & 0xff));
}
inline void putI64(std::string& s, int64_t v) {
  uint64_t u = uint64_t(v);
  for (int i = 0; i < 8; ++i) s.push_back(char((u >> (8 * i)) & 0xff));
}

struct BlockSpec {
  int32_t status = 8;
  int32_t shot = 1200;
  int32_t subShot = 1;
  int32_t channel = 1;
  int32_t reserved = 0;
  int32_t block = 0;
  int64_t value1 = 0;
  int64_t value2 = 0;
  std::string data;
  int32_t dataLen = INT32_MIN;  // INT32_MIN: the length of `data`
};

inline std::string block(const BlockSpec& b) {
  std::string s;
  putI32(s, b.status);
  putI32(s, b.shot);
  putI32(s, b.subShot);
  putI32(s, b.channel);
  putI32(s, b.reserved);
  putI32(s, b.block);
  putI64(s, b.value1);
  putI64(s, b.value2);
  putI32(s, b.dataLen == INT32_MIN ? int32_t(b.data.size()) : b.dataLen);
  return s + b.data;
}

// A status-8 block of `n` data bytes whose content depends on channel and block number.
inline std::string dataBlock(int channel, int blockNo, size_t n, int status = 8, int shot = 1200) {
  BlockSpec b;
  b.status = status;
  b.shot = shot;
  b.channel = channel;
  b.block = blockNo;
  b.data.resize(n);
  for (size_t i = 0; i < n; ++i)
    b.data[i] = char((i * 131 + size_t(blockNo) * 7 + size_t(channel)) & 0xff);
  return block(b);
}

inline std::string datagram(uint32_t serial, int32_t flag, const std::string& piece) {
  std::string s;
  putI32(s, int32_t(serial));
  putI32(s, flag);
  return s + piece;
}

// Splits a block into datagrams of at most `packetSize` bytes, numbering from `serial`
// (advanced past the last one).
inline std::vector<std::string> splitBlock(const std::string& blk, int packetSize,
                                           uint32_t& serial) {
  std::vector<std::string> out;
  size_t room = size_t(packetSize) - 8;
  if (blk.size() <= room) {
    out.push_back(datagram(serial++, 0, blk));
    return out;
  }
  for (size_t off = 0; off < blk.size(); off += room) {
    size_t n = std::min(room, blk.size() - off);
    int flag = off == 0 ? 1 : (off + n == blk.size() ? 3 : 2);
    out.push_back(datagram(serial++, flag, blk.substr(off, n)));
  }
  return out;
}

}  // namespace rtfake

#endif
