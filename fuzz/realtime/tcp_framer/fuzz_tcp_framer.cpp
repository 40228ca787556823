// Two checks of the TCP framer. Raw: the input itself is the stream, cut into chunks at
// offsets taken from its first bytes; nothing may crash. Round trip: blocks built from the
// input, cut at arbitrary points, must come out unchanged and in order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "RTTcpFramer.h"

namespace {

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char(v >> (8 * i)));
}

std::string block(int channel, int status, const std::string& payload) {
  std::string s;
  put32(s, uint32_t(status));
  put32(s, 1200);
  put32(s, 1);
  put32(s, uint32_t(channel));
  for (int i = 0; i < 6; ++i) put32(s, uint32_t(i));
  put32(s, uint32_t(payload.size()));
  return s + payload;
}

// Feeds `stream` in chunks whose sizes come from `cuts`; collects blocks.
std::vector<std::string> run(rttcp::Framer& f, const std::string& stream, const uint8_t* cuts,
                             size_t ncuts, int* broken) {
  std::vector<std::string> out;
  size_t pos = 0, c = 0;
  while (pos < stream.size()) {
    size_t n = ncuts ? size_t(cuts[c++ % ncuts]) + 1 : stream.size();
    if (n > stream.size() - pos) n = stream.size() - pos;
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[n]);  // chunk ends its allocation
    std::memcpy(chunk.get(), stream.data() + pos, n);
    size_t used = 0;
    while (used < n) {
      char* b = nullptr;
      rttcp::FeedResult r = rttcp::feed(f, chunk.get() + used, n - used, &b);
      used += r.used;
      if (r.event == rttcp::Event::Block) {
        std::unique_ptr<char[]> own(b);
        int32_t len = rtblock::getI32(reinterpret_cast<unsigned char*>(b) + 40);
        out.emplace_back(b, size_t(len) + 44);
      } else if (r.event == rttcp::Event::Broken) {
        ++*broken;
      } else if (r.event == rttcp::Event::AllocFailed) {
        return out;  // the reader ends its call here; the header waits for memory
      } else if (r.event == rttcp::Event::None) {
        break;
      }
    }
    pos += n;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 16) return 0;
  // Lengths from the wire may ask for up to 2 GiB; larger blocks take the no-memory path.
  rtblock::setAllocLimitForTest(1 << 20);
  size_t ncuts = data[0] % 32;
  if (ncuts + 1 > size) ncuts = size - 1;
  const uint8_t* cuts = data + 1;
  const uint8_t* body = data + 1 + ncuts;
  size_t bodySize = size - 1 - ncuts;
  int broken = 0;
  {
    rttcp::Framer f(int(data[0] & 3));
    run(f, std::string(reinterpret_cast<const char*>(body), bodySize), cuts, ncuts, &broken);
  }
  // Round trip: the body split into payloads at zero bytes.
  std::vector<std::string> blocks;
  std::string stream, payload;
  for (size_t i = 0; i < bodySize; ++i) {
    if (body[i] == 0) {
      blocks.push_back(block(7, payload.empty() ? 5 : 8, payload));
      stream += blocks.back();
      payload.clear();
    } else {
      payload.push_back(char(body[i]));
    }
  }
  rttcp::Framer f(7);
  broken = 0;
  std::vector<std::string> got = run(f, stream, cuts, ncuts, &broken);
  if (broken != 0 || got != blocks || !f.empty()) abort();
  return 0;
}
