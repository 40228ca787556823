// Decoding of prefetched blocks and their collection per channel.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ArrivingBlock.h"
#include "CBlockData.h"
#include "CTempArcChannel.h"
#include "LargeBuffers.h"
#include "ThreadPool.h"

namespace {

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 13) & 0xff);
  return s;
}

std::string zlibStream(const std::string& raw) {
  uLongf cap = compressBound(raw.size());
  std::string out(cap, '\0');
  EXPECT_EQ(Z_OK, compress(reinterpret_cast<Bytef*>(&out[0]), &cap,
                           reinterpret_cast<const Bytef*>(raw.data()), raw.size()));
  out.resize(cap);
  return out;
}

std::string rawDeflate(const std::string& raw) {
  z_stream z{};
  EXPECT_EQ(Z_OK, deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
  std::string out(deflateBound(&z, raw.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The 16-bit lossless conformance image as the decoder writes it (low byte first).
std::string jpeglsSamples() {
  std::string pgm = readFile(std::string(VDZ_SOURCE_DIR) + "/tests/data/jpegls/test16.pgm");
  // "P5\n256 256\n4095\n" then big-endian samples.
  size_t pos = 0;
  for (int lines = 0; lines < 3 && pos < pgm.size(); ++pos)
    if (pgm[pos] == '\n') ++lines;
  std::string samples = pgm.substr(pos);
  for (size_t i = 0; i + 1 < samples.size(); i += 2) std::swap(samples[i], samples[i + 1]);
  return samples;
}

char* copyText(const char* s) {
  if (s == nullptr) return nullptr;
  char* t = new char[std::strlen(s) + 1];
  std::strcpy(t, s);
  return t;
}

char* copyBytes(const std::string& s) {
  char* b = new char[s.size() + 1];
  std::memcpy(b, s.data(), s.size());
  return b;
}

CBlockData* makeBlock(const char* method, const std::string& received, long announced) {
  return new CBlockData(1, 0, announced, static_cast<long>(received.size()), copyText(method),
                        copyBytes(received), static_cast<long>(received.size()));
}

struct DecodeCase {
  const char* name;
  const char* method;
  std::string received;
  long announced;
  int result;
  long dataLength;      // after decoding
  std::string decoded;  // expected content of data ("" and !hasData: no data)
  bool hasData;
};

std::vector<DecodeCase> decodeCases() {
  const std::string raw = pattern(1000);
  std::string damaged = zlibStream(raw);
  damaged[damaged.size() / 2] ^= 0x55;
  damaged[damaged.size() / 2 + 1] ^= 0x55;
  std::string cutDeflate = rawDeflate(raw).substr(0, 10);
  std::string jls = readFile(std::string(VDZ_SOURCE_DIR) + "/tests/data/jpegls/t16e0.jls");
  std::string samples = jpeglsSamples();
  long jlsSize = static_cast<long>(samples.size());
  return {
      {"stored_exact", "NONE", raw, 1000, 0, 1000, raw, true},
      {"stored_shorter_than_announced", "NONE", raw, 1024, CBlockData::STORED_LENGTH, 1000, raw,
       true},
      {"stored_unknown_method_name", "XYZ", raw, 1000, 0, 1000, raw, true},
      {"zlib_exact", "ZLIB", zlibStream(raw), 1000, 0, 1000, raw, true},
      {"zlib_one_byte_short", "ZLIB", zlibStream(raw.substr(0, 999)), 1000, CBlockData::ZLIB_LENGTH,
       1000, "", false},
      // zlib's own codes: -5 no room for the stream, -3 damaged or cut-short data.
      {"zlib_longer_than_announced", "ZLIB", zlibStream(raw), 999, Z_BUF_ERROR, 999, "", false},
      {"zlib_damaged", "ZLIB", damaged, 1000, Z_DATA_ERROR, 1000, "", false},
      {"zlib_cut_short", "ZLIB", zlibStream(raw).substr(0, 40), 1000, Z_DATA_ERROR, 1000, "",
       false},
      {"raw_deflate_exact", "GZIP", rawDeflate(raw), 1000, 0, 1000, raw, true},
      {"raw_deflate_short", "GZIP", rawDeflate(raw.substr(0, 500)), 1000, CBlockData::GZIP_LENGTH,
       1000, "", false},
      // The raw inflate's codes: input that ends early or no room both give -5.
      {"raw_deflate_cut", "GZIP", cutDeflate, 1000, Z_BUF_ERROR, 1000, "", false},
      {"raw_deflate_longer_than_announced", "GZIP", rawDeflate(raw), 999, Z_BUF_ERROR, 999, "",
       false},
      {"jpegls_exact", "JPEG-LS", jls, jlsSize, 0, jlsSize, samples, true},
      {"jpegls_room_for_more", "JPEG-LS", jls, jlsSize + 2, CBlockData::JPEG_LS_LENGTH, jlsSize + 2,
       "", false},
      {"jpegls_too_little_room", "JPEG-LS", jls, jlsSize - 2, 2, jlsSize - 2, "", false},
      {"jpegls_not_an_image", "JPEG-LS", raw, jlsSize, -1, jlsSize, "", false},
  };
}

TEST(BlockDecoding, MethodsAndFaultsGiveTheirResults) {
  for (const DecodeCase& c : decodeCases()) {
    SCOPED_TRACE(c.name);
    CBlockData* b = makeBlock(c.method, c.received, c.announced);
    int rc = b->uncomp();
    if (std::strcmp(c.name, "jpegls_not_an_image") == 0) {
      EXPECT_NE(0, rc);
    } else {
      EXPECT_EQ(c.result, rc);
    }
    EXPECT_EQ(rc, b->result);
    EXPECT_EQ(c.dataLength, b->dataLength);
    if (c.hasData) {
      ASSERT_NE(nullptr, b->data);
      EXPECT_EQ(c.decoded, std::string(b->data, static_cast<size_t>(b->dataLength)));
    } else {
      EXPECT_EQ(nullptr, b->data);
    }
    // Received bytes are dropped only once decoding succeeded (or became the data).
    if (rc == 0 || c.hasData)
      EXPECT_EQ(nullptr, b->compData);
    else
      EXPECT_NE(nullptr, b->compData);
    delete b;
  }
}

// The receive's side of a piece decoded while it arrives: the bytes copied into the room
// `step` at a time, each step told, while the decode runs on the pool.
void arriveInSteps(ArrivingBlock& a, char* room, const std::string& bytes, size_t step,
                   size_t upTo) {
  for (size_t done = 0; done < upTo;) {
    const size_t n = std::min(step, upTo - done);
    std::memcpy(room + done, bytes.data() + done, n);
    done += n;
    a.arrived(static_cast<long>(done));
  }
}

// Pieces of any size are decoded while they arrive while one lives.
struct EveryPieceArrives {
  long from = CBlockData::arrivingFrom;
  EveryPieceArrives() { CBlockData::arrivingFrom = 0; }
  ~EveryPieceArrives() { CBlockData::arrivingFrom = from; }
};

std::string replyBody(const char* method, long announced, size_t received) {
  return "DataLength=" + std::to_string(announced) + ",CompLength=" + std::to_string(received) +
         ",CompressionMethod=" + method;
}

// Every raw deflate case of the table decodes while it arrives to what it decodes to once
// received (the same result, length, bytes and kept received bytes), in any steps; the
// other methods are received as before.
TEST(ArrivingBlocks, DecodeAsOnceReceivedWhateverTheSteps) {
  std::vector<DecodeCase> cases = decodeCases();
  std::string noisy(3u << 20, '\0');
  unsigned x = 1;
  for (size_t i = 0; i < noisy.size(); ++i) {
    x = x * 1103515245u + 12345u;
    noisy[i] = static_cast<char>((i / 5000) + ((x >> 16) & 7));
  }
  cases.push_back({"raw_deflate_large", "GZIP", rawDeflate(noisy), long(noisy.size()), 0,
                   long(noisy.size()), noisy, true});
  EveryPieceArrives every;
  ThreadPool pool(2);
  int arriving = 0;
  for (const DecodeCase& c : cases)
    for (size_t step : {size_t(1) << 30, size_t(1), size_t(7), size_t(4096), size_t(65537)}) {
      if (step == 1 && c.received.size() > 4096) continue;
      SCOPED_TRACE(std::string(c.name) + ", steps of " + std::to_string(step));
      std::unique_ptr<CBlockData> once(makeBlock(c.method, c.received, c.announced));
      const int onceResult = once->uncomp();
      ArrivingBlock a(pool, 1, 0);
      const long length = static_cast<long>(c.received.size());
      char* room = a.roomFor(replyBody(c.method, c.announced, c.received.size()).c_str(), length);
      if (std::strcmp(c.method, "GZIP") != 0) {
        EXPECT_EQ(nullptr, room);
        EXPECT_FALSE(a.started());
        continue;
      }
      ASSERT_NE(nullptr, room);
      ++arriving;
      arriveInSteps(a, room, c.received, step, c.received.size());
      std::future<int> decoding;
      std::unique_ptr<CBlockData> b(a.block(&decoding));
      a.kept();
      ASSERT_TRUE(b && decoding.valid());
      EXPECT_EQ(onceResult, decoding.get());
      EXPECT_EQ(onceResult, b->result);
      EXPECT_EQ(c.announced, b->announcedLength);
      EXPECT_EQ(length, b->compLength);
      EXPECT_EQ(length, b->recvLength);
      EXPECT_EQ(once->dataLength, b->dataLength);
      EXPECT_EQ(once->data == nullptr, b->data == nullptr);
      if (once->data && b->data) {
        EXPECT_EQ(0, std::memcmp(once->data, b->data, size_t(b->dataLength)));
      }
      EXPECT_EQ(once->compData == nullptr, b->compData == nullptr);
    }
  EXPECT_GT(arriving, 20);
}

// Pieces too short, a second piece, or one whose receive ends early: the short and the
// second are received as before; the cut one's decode gives up and lets its block go.
TEST(ArrivingBlocks, OnlyLargeRawDeflatePiecesAndCutOnesAreLetGo) {
  const std::string raw = pattern(200000);
  const std::string z = rawDeflate(raw);
  const long length = static_cast<long>(z.size());
  const std::string body = replyBody("GZIP", long(raw.size()), z.size());
  EveryPieceArrives every;
  ThreadPool pool(1);
  {
    ArrivingBlock a(pool, 1, 0);
    CBlockData::arrivingFrom = length + 1;
    EXPECT_EQ(nullptr, a.roomFor(body.c_str(), length));
    CBlockData::arrivingFrom = length;
    EXPECT_NE(nullptr, a.roomFor(body.c_str(), length));
    EXPECT_EQ(nullptr, a.roomFor(body.c_str(), length));  // one piece each
  }
  for (size_t cut : {size_t(0), size_t(1), z.size() / 2, z.size() - 1}) {
    SCOPED_TRACE("cut after " + std::to_string(cut));
    {
      ArrivingBlock a(pool, 1, 0);
      char* room = a.roomFor(body.c_str(), length);
      ASSERT_NE(nullptr, room);
      arriveInSteps(a, room, z, 4096, cut);
    }
    // The single worker is free again: the decode did not wait on for bytes that never come.
    EXPECT_EQ(7, pool.enqueue([] { return 7; }).get());
  }
}

TEST(BlockDecoding, NothingReceivedDecodesToNothing) {
  CBlockData empty;
  EXPECT_EQ(-1, empty.subShot);
  EXPECT_EQ(-1, empty.number);
  EXPECT_EQ(INT_MAX, empty.result);
  EXPECT_EQ(0, empty.uncomp());
  EXPECT_EQ(0, empty.result);
  EXPECT_EQ(nullptr, empty.data);

  CBlockData announced(2, 3, 500, 0, copyText("ZLIB"), new char[1], 0);
  EXPECT_EQ(0, announced.uncomp());
  EXPECT_EQ(0, announced.dataLength);
  EXPECT_EQ(nullptr, announced.data);

  // A result already set survives a block with nothing received.
  CBlockData failed(1, 0, 10, 0, nullptr, nullptr, 0);
  failed.result = -5;
  EXPECT_EQ(-5, failed.uncomp());
}

TEST(BlockDecoding, TheReceivedArrayOfADecodedBlockServesTheNextReceiveOfItsLength) {
  // Bytes that do not compress: the received piece is about as large as its samples.
  std::string raw(1 << 20, '\0');
  unsigned x = 7;
  for (char& c : raw) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  vdz::keepSeconds(3600);
  struct Case {
    const char* method;
    std::string received;
  };
  const std::vector<Case> cases = {{"ZLIB", zlibStream(raw)}, {"GZIP", rawDeflate(raw)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const long n = static_cast<long>(c.received.size());
    char* received = vdz::newReceived(c.received.size());
    ASSERT_NE(received, nullptr);
    std::memcpy(received, c.received.data(), c.received.size());
    received[n] = '\0';
    {
      CBlockData b(1, 0, long(raw.size()), n, copyText(c.method), received, n);
      ASSERT_EQ(0, b.uncomp());
      ASSERT_TRUE(b.decodedWhole());
      EXPECT_TRUE(std::string(b.data, raw.size()) == raw);
      EXPECT_EQ(nullptr, b.compData);
    }
    // The next piece of that length lands in the same array, its pages faulted in already.
    char* next = vdz::newReceived(c.received.size());
    EXPECT_EQ(next, received);
    next[n] = '\0';  // the room for the receive's NUL is there
    delete[] next;
  }
}

TEST(BlockDecoding, FrameBlocksKeepTheirFrameFields) {
  CBlockData f(2, 7, 4, 4, copyText("NONE"), copyBytes("abcd"), 4, copyText("GRAY16"), 2, 1, 9, 57);
  EXPECT_EQ(0, f.uncomp());
  EXPECT_STREQ("GRAY16", f.imageType);
  EXPECT_EQ(2, f.frameX);
  EXPECT_EQ(1, f.frameY);
  EXPECT_EQ(9, f.channel);
  EXPECT_EQ(57, f.frame);
  CBlockData plain(1, 0, 4, 4, nullptr, copyBytes("abcd"), 4);
  EXPECT_EQ(nullptr, plain.imageType);
  EXPECT_EQ(-1, plain.channel);
  EXPECT_EQ(-1, plain.frame);
}

TEST(BlockDecoding, AnnouncedLengthBeyondMemoryFailsWithoutData) {
  CBlockData b(1, 0, LONG_MAX / 2, 10, copyText("ZLIB"), copyBytes(zlibStream("x")), 9);
  EXPECT_EQ(CBlockData::NO_MEMORY, b.uncomp());
  EXPECT_EQ(nullptr, b.data);
  CBlockData neg(1, 0, -4, 10, copyText("GZIP"), copyBytes(rawDeflate("x")), 3);
  EXPECT_EQ(CBlockData::GZIP_LENGTH, neg.uncomp());
  EXPECT_EQ(nullptr, neg.data);
}

// Many blocks decoded on a pool in parallel, collected and waited for per channel.
TEST(ChannelBlocks, PoolDecodesEveryBlockAndWaitsOnlyOnce) {
  const std::string raw = pattern(64 * 1024);
  const std::string z = zlibStream(raw);
  const std::string g = rawDeflate(raw);
  const std::string jls = readFile(std::string(VDZ_SOURCE_DIR) + "/tests/data/jpegls/t16e0.jls");
  const std::string samples = jpeglsSamples();
  std::vector<CTempArcChannel*> channels;
  {
    ThreadPool pool(4);
    for (int ch = 1; ch <= 6; ++ch) {
      auto* t = new CTempArcChannel(ch);
      for (int k = 0; k < 8; ++k) {
        CBlockData* b;
        switch (k % 4) {
          case 0: b = makeBlock("ZLIB", z, static_cast<long>(raw.size())); break;
          case 1: b = makeBlock("GZIP", g, static_cast<long>(raw.size())); break;
          case 2: b = makeBlock("JPEG-LS", jls, static_cast<long>(samples.size())); break;
          default: b = makeBlock("NONE", raw, static_cast<long>(raw.size())); break;
        }
        b->number = k;
        t->addBlock(b, pool.enqueue(&CBlockData::uncomp, b));
      }
      channels.push_back(t);
    }
    for (CTempArcChannel* t : channels) {
      SCOPED_TRACE(t->channel);
      EXPECT_EQ(1, t->waitUncompress());
      for (size_t k = 0; k < t->blocks.size(); ++k) {
        EXPECT_EQ(0, t->results[k]);
        const std::string& want = (k % 4 == 2) ? samples : raw;
        ASSERT_NE(nullptr, t->blocks[k]->data);
        EXPECT_EQ(want,
                  std::string(t->blocks[k]->data, static_cast<size_t>(t->blocks[k]->dataLength)));
        EXPECT_FALSE(t->futures[k].valid());  // released after the wait
      }
      // A second wait returns at once from the stored result.
      EXPECT_EQ(1, t->waitUncompress(3));
      EXPECT_EQ(0, t->waitUncompress(99));
      EXPECT_EQ(0, t->waitUncompress(-1));
    }
  }
  for (CTempArcChannel* t : channels) delete t;
}

TEST(ChannelBlocks, TaskExceptionReachesTheWaiterAndDroppedTasksBreakTheirPromise) {
  CTempArcChannel t(4);
  {
    ThreadPool pool(1);
    t.addBlock(new CBlockData, pool.enqueue([]() -> int { throw std::runtime_error("x"); }));
  }
  EXPECT_THROW(t.waitUncompress(0), std::runtime_error);

  CTempArcChannel dropped(5);
  CBlockData* b = makeBlock("NONE", "abc", 3);
  {
    ThreadPool none(0);
    dropped.addBlock(b, none.enqueue(&CBlockData::uncomp, b));
  }
  EXPECT_THROW(dropped.waitUncompress(0), std::future_error);
  EXPECT_EQ(INT_MAX, dropped.results[0]);
}

// Destroying a channel whose tasks are still running waits for them before the blocks go.
TEST(ChannelBlocks, DestroyedWhileDecodingWaitsForTheTasks) {
  const std::string raw = pattern(256 * 1024);
  const std::string z = zlibStream(raw);
  ThreadPool pool(2);
  for (int round = 0; round < 20; ++round) {
    // Each round has its own gate: a blocker of an earlier round that has not run yet must
    // still find its gate open, or both workers could end up spinning.
    auto go = std::make_shared<std::atomic<bool>>(false);
    auto* t = new CTempArcChannel(1);
    pool.enqueue([go] {
      while (!go->load()) std::this_thread::yield();
      return 0;
    });
    for (int k = 0; k < 4; ++k) {
      CBlockData* b = makeBlock("ZLIB", z, static_cast<long>(raw.size()));
      t->addBlock(b, pool.enqueue(&CBlockData::uncomp, b));
    }
    std::thread release([go] {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      *go = true;
    });
    delete t;
    release.join();
  }
}

TEST(ChannelBlocks, TakenBlocksLeaveAnEmptySlot) {
  CTempArcChannel t(3);
  EXPECT_EQ(3, t.channel);
  EXPECT_EQ(nullptr, t.chInfo);
  EXPECT_EQ(nullptr, t.timeParam);
  std::promise<int> p;
  CBlockData* b = makeBlock("NONE", "ab", 2);
  t.addBlock(b, p.get_future());
  p.set_value(0);
  EXPECT_EQ(1, t.waitUncompress(0));
  CBlockData* taken = t.takeBlock(0);
  EXPECT_EQ(b, taken);
  EXPECT_EQ(nullptr, t.blocks[0]);
  EXPECT_EQ(nullptr, t.takeBlock(0));
  delete taken;
}

// What a read took is handed out until nothing of its sub-shot and number is left; what the
// prefetch never received, or still holds, is not.
TEST(ChannelBlocks, APieceIsHandedOutOnceEverythingReceivedForItIsTaken) {
  CTempArcChannel t(3);
  for (int n : {1, 1, 2}) {
    auto* b = new CBlockData;
    b->subShot = 1;
    b->number = n;
    t.addBlock(b, std::future<int>());
  }
  CTempArcChannel::Refusal refused;
  refused.subShot = 2;
  refused.code = -20004;
  t.refusals.assign(2, refused);
  EXPECT_FALSE(t.handedOut(1, 1));
  EXPECT_FALSE(t.handedOut(2, 0));
  EXPECT_FALSE(t.handedOut(3, 0)) << "never received";
  delete t.takeBlock(t.findBlock(1, 1));
  EXPECT_FALSE(t.handedOut(1, 1)) << "a second block of the piece is still held";
  delete t.takeBlock(t.findBlock(1, 1));
  EXPECT_TRUE(t.handedOut(1, 1));
  EXPECT_FALSE(t.handedOut(1, 2));
  CTempArcChannel::Refusal r;
  ASSERT_TRUE(t.takeRefusal(2, 0, &r));
  EXPECT_FALSE(t.handedOut(2, 0)) << "a second refusal of the piece is still held";
  ASSERT_TRUE(t.takeRefusal(2, 0, &r));
  EXPECT_TRUE(t.handedOut(2, 0));
  EXPECT_FALSE(t.handedOut(3, 0));
}

}  // namespace

namespace {

// A channel of many segments over sub-shots, with keys that differ only in sign and a
// piece received twice, looked up in a shuffled order while blocks are taken: every lookup
// finds the first block still held, as a scan of the blocks in order does.
TEST(ChannelBlocks, LookupsFindTheFirstHeldBlockOfTheirSubShotAndNumber) {
  CTempArcChannel t(7);
  std::vector<std::pair<int, int>> keys;
  for (int sub : {-1, 0, 1, 2})
    for (int n = 1; n <= 2500; ++n) keys.emplace_back(sub, n);
  for (std::pair<int, int> odd : std::vector<std::pair<int, int>>{{0, -1},
                                                                  {-1, 0},
                                                                  {0, 0},
                                                                  {INT_MAX, INT_MIN},
                                                                  {INT_MIN, INT_MAX},
                                                                  {2, 5},
                                                                  {2, 5},
                                                                  {-1, 9}})
    keys.push_back(odd);
  for (const auto& [sub, n] : keys) {
    auto* b = new CBlockData;
    b->subShot = sub;
    b->number = n;
    t.addBlock(b, std::future<int>());
  }
  auto scan = [&t](int sub, int n) {
    for (size_t i = 0; i < t.blocks.size(); ++i)
      if (t.blocks[i] && t.blocks[i]->subShot == sub && t.blocks[i]->number == n) return int(i);
    return -1;
  };
  std::vector<std::pair<int, int>> asked = keys;
  for (int absent : {0, 2501, -5}) asked.emplace_back(1, absent);
  asked.emplace_back(3, 1);
  unsigned x = 1;
  for (size_t i = asked.size() - 1; i > 0; --i) {
    x = x * 1103515245u + 12345u;
    std::swap(asked[i], asked[(x >> 8) % (i + 1)]);
  }
  int taken = 0, mismatches = 0;
  for (size_t k = 0; k < asked.size(); ++k) {
    const auto [sub, n] = asked[k];
    const int want = scan(sub, n);
    const int got = t.findBlock(sub, n);
    if (got != want && ++mismatches <= 5)
      ADD_FAILURE() << "sub-shot " << sub << " number " << n << ": " << got << " not " << want;
    if (want >= 0 && k % 3 == 0) {
      delete t.takeBlock(want);
      ++taken;
    }
  }
  EXPECT_EQ(0, mismatches);
  // The piece received three times: each copy answers once those before it are taken.
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == std::make_pair(2, 5) && t.blocks[i]) {
      EXPECT_EQ(int(i), t.findBlock(2, 5));
      delete t.takeBlock(int(i));
    }
  EXPECT_EQ(-1, t.findBlock(2, 5));
  EXPECT_GT(taken, 3000);
}

TEST(OlderChannelPool, TargetsAppendChannelsAndCopyTheRange) {
  CChannelPool p;
  EXPECT_EQ(nullptr, p.diagName);
  EXPECT_EQ(nullptr, p.pool);
  std::vector<int> a = {1, 2}, b = {3};
  CretrieveTimeRange r1, r2;
  r1.setSamplesRange("5:9");
  r2.setFramesRange("2:3");
  CretrieveTimeRange& kept = p.setTarget("Magnetics", 99, 1, a, r1);
  EXPECT_EQ(&p.range, &kept);
  EXPECT_EQ(CretrieveTimeRange::SAMPLES, p.range.rangeType);
  p.setTarget("Bolometer", 100, 2, b, r2);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), p.channels);
  EXPECT_STREQ("Bolometer", p.diagName);
  EXPECT_EQ(100u, p.shot);
  EXPECT_EQ(2, p.subShot);
  EXPECT_EQ(CretrieveTimeRange::FRAMES, p.range.rangeType);
  p.setDiagName(nullptr);
  EXPECT_EQ(nullptr, p.diagName);
}

TEST(OlderChannelPool, DestructionFinishesQueuedTasksAndJoins) {
  std::atomic<int> ran{0};
  {
    CChannelPool p;
    p.pool = new ThreadPool(2);
    p.tempChannels.push_back(new CTempArcChannel(1));
    for (int i = 0; i < 50; ++i)
      p.pool->enqueue([&ran] {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        return ++ran;
      });
  }
  EXPECT_EQ(50, ran.load());
}

}  // namespace
