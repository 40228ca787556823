// The one-shot inflate against zlib over one table of inputs: streams of zlib's compressor,
// their faults (cut, trailing bytes, damaged check value, damaged data), streams that only
// a lenient decoder reads, and every output room around the decoded length. Code, length
// and produced bytes must be zlib's, but for the one accepted difference: a zlib stream
// that only the lenient rules read and whose check value fits gives 0 and the bytes it
// decodes to. Nothing may be written beyond the room. The one-pass decoder fed while its
// input still arrives gives, under every pace of arrival, what it gives on the whole input,
// and reads no byte before it has arrived.
#include "OneShotInflate.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CZipShot.h"
#include "InflateCheck.h"
#include "RawDeflate.h"
#include "archive_fixtures.h"

namespace {

using vdz_test::Bytes;

// ------------------------------------------------------------------ stream builders

// Deflate's bit order: fields least significant bit first, codewords most significant first.
class BitWriter {
 public:
  void field(unsigned value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) put((value >> i) & 1u);
  }
  void code(unsigned codeword, unsigned length) {
    for (unsigned i = length; i-- > 0;) put((codeword >> i) & 1u);
  }
  void toByte() {
    while (bits_ % 8) put(0);
  }
  void byte(unsigned char b) { field(b, 8); }
  const Bytes& bytes() const { return bytes_; }

 private:
  void put(unsigned bit) {
    if (bits_ % 8 == 0) bytes_.push_back('\0');
    if (bit) bytes_.back() = static_cast<char>(bytes_.back() | (1 << (bits_ % 8)));
    ++bits_;
  }
  Bytes bytes_;
  std::size_t bits_ = 0;
};

// Canonical codewords of a list of code lengths (0: unused).
std::vector<unsigned> canonical(const std::vector<unsigned>& lengths) {
  unsigned count[16] = {}, next[16] = {};
  for (unsigned l : lengths) ++count[l];
  count[0] = 0;
  for (unsigned len = 1, code = 0; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<unsigned> codes(lengths.size());
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  return codes;
}

struct Huffman {
  std::vector<unsigned> lengths, codes;
  explicit Huffman(std::vector<unsigned> l) : lengths(std::move(l)), codes(canonical(lengths)) {}
  void put(BitWriter& w, unsigned sym) const { w.code(codes[sym], lengths[sym]); }
};

void fixedLiteral(BitWriter& w, unsigned sym) {
  if (sym < 144)
    w.code(0x30 + sym, 8);
  else if (sym < 256)
    w.code(0x190 + sym - 144, 9);
  else if (sym < 280)
    w.code(sym - 256, 7);
  else
    w.code(0xc0 + sym - 280, 8);
}

// A dynamic block header with the given counts; the code lengths go out as the code length
// symbols seq (symbol, extra value) under the code length code pre (19 lengths).
void dynamicHeader(BitWriter& w, bool last, unsigned nlen, unsigned ndist,
                   const std::vector<unsigned>& pre,
                   const std::vector<std::pair<unsigned, unsigned>>& seq) {
  static const unsigned order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                     11, 4,  12, 3, 13, 2, 14, 1, 15};
  w.field(last ? 1 : 0, 1);
  w.field(2, 2);
  w.field(nlen - 257, 5);
  w.field(ndist - 1, 5);
  w.field(15, 4);  // all 19 code length code lengths
  for (unsigned i = 0; i < 19; ++i) w.field(pre[order[i]], 3);
  const Huffman h(pre);
  for (const auto& [sym, extra] : seq) {
    h.put(w, sym);
    if (sym == 16) w.field(extra, 2);
    if (sym == 17) w.field(extra, 3);
    if (sym == 18) w.field(extra, 7);
  }
}

// Plain code length symbols (no repeats) for the given lengths.
std::vector<std::pair<unsigned, unsigned>> plain(const std::vector<unsigned>& lengths) {
  std::vector<std::pair<unsigned, unsigned>> seq;
  for (unsigned l : lengths) seq.push_back({l, 0});
  return seq;
}

// Code length code over the lengths 0, 1 and 2.
std::vector<unsigned> smallPre() {
  std::vector<unsigned> pre(19, 0);
  pre[0] = 1;
  pre[1] = 2;
  pre[2] = 2;
  return pre;
}

std::vector<unsigned> lengthsWith(unsigned n, std::vector<std::pair<unsigned, unsigned>> set) {
  std::vector<unsigned> l(n, 0);
  for (const auto& [sym, len] : set) l[sym] = len;
  return l;
}

// What a lenient decoder makes of raw deflate data (empty when it refuses).
Bytes lenientOutput(const Bytes& deflate) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  Bytes out(1 << 20, '\0');
  std::size_t got = 0;
  const bool ok = libdeflate_deflate_decompress(d, deflate.data(), deflate.size(), &out[0],
                                                out.size(), &got) == LIBDEFLATE_SUCCESS;
  libdeflate_free_decompressor(d);
  return ok ? out.substr(0, got) : Bytes();
}

// raw deflate data wrapped as a zlib stream whose check value fits the given data.
Bytes wrapZlib(const Bytes& deflate, const Bytes& data) {
  const uLong a = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()),
                          static_cast<uInt>(data.size()));
  Bytes z = "\x78\x9c" + deflate;
  for (int shift = 24; shift >= 0; shift -= 8) z.push_back(static_cast<char>((a >> shift) & 0xff));
  return z;
}

struct Crafted {
  const char* what;
  Bytes deflate;
  bool fastReads;  // the fast decoder reads it whole (the lenient rules accept it)
};

// Streams zlib refuses though every symbol has a reading a lenient decoder can give it.
std::vector<Crafted> craftedStreams() {
  std::vector<Crafted> out;
  {  // fixed code: length symbol 286
    BitWriter w;
    w.field(1, 1);
    w.field(1, 2);
    for (int i = 0; i < 10; ++i) fixedLiteral(w, 'a');
    fixedLiteral(w, 286);
    w.code(0, 5);
    fixedLiteral(w, 256);
    out.push_back({"fixed length symbol 286", w.bytes(), true});
  }
  {  // fixed code: distance code 30, behind a stored block long enough for it
    BitWriter w;
    w.field(0, 1);
    w.field(0, 2);
    w.toByte();
    const unsigned n = 30000;
    w.field(n, 16);
    w.field(~n & 0xffff, 16);
    for (unsigned i = 0; i < n; ++i) w.byte(static_cast<unsigned char>(i * 7));
    w.field(1, 1);
    w.field(1, 2);
    fixedLiteral(w, 257);
    w.code(30, 5);
    w.field(0, 13);
    fixedLiteral(w, 256);
    out.push_back({"fixed distance code 30", w.bytes(), true});
  }
  {  // 287 literal/length codes
    BitWriter w;
    const Huffman lit(lengthsWith(287, {{0, 1}, {256, 2}, {286, 2}}));
    const Huffman dist({1, 1});
    std::vector<unsigned> all = lit.lengths;
    all.insert(all.end(), dist.lengths.begin(), dist.lengths.end());
    dynamicHeader(w, true, 287, 2, smallPre(), plain(all));
    for (int i = 0; i < 3; ++i) lit.put(w, 0);
    lit.put(w, 256);
    out.push_back({"287 literal/length codes", w.bytes(), true});
  }
  {  // 31 distance codes
    BitWriter w;
    const Huffman lit(lengthsWith(257, {{0, 1}, {256, 1}}));
    std::vector<unsigned> all = lit.lengths;
    const std::vector<unsigned> dist = lengthsWith(31, {{0, 1}, {1, 1}});
    all.insert(all.end(), dist.begin(), dist.end());
    dynamicHeader(w, true, 257, 31, smallPre(), plain(all));
    lit.put(w, 0);
    lit.put(w, 256);
    out.push_back({"31 distance codes", w.bytes(), true});
  }
  for (bool empty : {false, true}) {  // a match through a missing distance codeword
    BitWriter w;
    const Huffman lit(lengthsWith(258, {{0, 1}, {256, 2}, {257, 2}}));
    std::vector<unsigned> all = lit.lengths;
    all.push_back(empty ? 0 : 1);  // one distance code: none, or one of one bit
    dynamicHeader(w, true, 258, 1, smallPre(), plain(all));
    lit.put(w, 0);
    lit.put(w, 257);
    w.field(1, 1);  // the codeword the distance code leaves unused
    lit.put(w, 256);
    out.push_back({empty ? "match with an empty distance code"
                         : "match through the unused codeword of a one-bit distance code",
                   w.bytes(), true});
  }
  {  // code lengths repeated past their count
    BitWriter w;
    std::vector<unsigned> pre(19, 0);
    pre[1] = 1;
    pre[18] = 1;
    dynamicHeader(w, true, 257, 1, pre, {{1, 0}, {18, 127}, {18, 106}, {1, 0}, {18, 0}});
    const Huffman lit(lengthsWith(257, {{0, 1}, {256, 1}}));
    lit.put(w, 0);
    lit.put(w, 256);
    out.push_back({"code lengths repeated past their count", w.bytes(), true});
  }
  {  // a code length code of one one-bit codeword
    BitWriter w;
    std::vector<unsigned> pre(19, 0);
    pre[18] = 1;
    dynamicHeader(w, true, 257, 1, pre, {{18, 127}, {18, 109}});
    w.field(0, 8);
    out.push_back({"code length code of one codeword", w.bytes(), false});
  }
  return out;
}

// ------------------------------------------------------------------ the two roads

constexpr char kGuard = '\x5a';
constexpr std::size_t kGuardBytes = 16;

struct Outcome {
  int rc;
  unsigned long len;
  Bytes out;  // the first len bytes of the output
};

// Runs f(buffer, capacity) on a buffer with guard bytes behind the capacity.
Outcome guarded(std::size_t capacity, const std::function<int(char*, unsigned long*)>& f) {
  Bytes buf(capacity + kGuardBytes, kGuard);
  unsigned long len = capacity;
  const int rc = f(&buf[0], &len);
  EXPECT_EQ(buf.substr(capacity), Bytes(kGuardBytes, kGuard)) << "written beyond the room";
  return {rc, len, buf.substr(0, std::min<std::size_t>(len, capacity))};
}

void expectSame(const Outcome& ours, const Outcome& zlib) {
  EXPECT_EQ(ours.rc, zlib.rc);
  EXPECT_EQ(ours.len, zlib.len);
  EXPECT_TRUE(ours.out == zlib.out) << "produced bytes differ";
}

Outcome oursZlib(const Bytes& zlibStream, std::size_t room) {
  return guarded(room, [&](char* out, unsigned long* len) {
    return vdz::archive::uncompressOneShot(out, len, zlibStream.data(), zlibStream.size());
  });
}

Outcome zlibsZlib(const Bytes& zlibStream, std::size_t room) {
  return guarded(room, [&](char* out, unsigned long* len) {
    return uncompress(reinterpret_cast<Bytef*>(out), len,
                      reinterpret_cast<const Bytef*>(zlibStream.data()), zlibStream.size());
  });
}

// uncompress (unless zlibToo is false), ungz_l and ungz on both roads for one input and
// one room.
void compareAll(const Bytes& zlibStream, const Bytes& deflate, std::size_t room,
                bool zlibToo = true) {
  SCOPED_TRACE("room " + std::to_string(room));
  if (zlibToo) expectSame(oursZlib(zlibStream, room), zlibsZlib(zlibStream, room));
  auto pieces = [&](bool fast) {
    return guarded(room, [&](char* out, unsigned long* len) {
      long l = static_cast<long>(*len);
      const int rc =
          fast ? CZipShot::ungz_l(out, &l, deflate.data(), static_cast<long>(deflate.size()))
               : vdz::archive::inflateRawPieces(out, &l, deflate.data(),
                                                static_cast<long>(deflate.size()), 0xffffffffUL);
      *len = static_cast<unsigned long>(l);
      return rc;
    });
  };
  // The raw decoders hand out no length on failure: what the room then holds is not
  // theirs to promise.
  auto expectSameRaw = [](const Outcome& ours, const Outcome& zlib) {
    EXPECT_EQ(ours.rc, zlib.rc);
    EXPECT_EQ(ours.len, zlib.len);
    if (zlib.rc == Z_OK) {
      EXPECT_TRUE(ours.out == zlib.out);
    }
  };
  expectSameRaw(pieces(true), pieces(false));
  auto once = [&](bool fast) {
    return guarded(room, [&](char* out, unsigned long* len) {
      return fast ? CZipShot::ungz(out, len, deflate.data(), static_cast<unsigned>(deflate.size()))
                  : vdz::archive::inflateRawOnce(out, len, deflate.data(),
                                                 static_cast<unsigned>(deflate.size()),
                                                 0xffffffffUL);
    });
  };
  expectSameRaw(once(true), once(false));
}

std::vector<std::size_t> roomsAround(std::size_t n) {
  std::vector<std::size_t> rooms = {0, n + 1, n + 1000};
  if (n > 0) rooms.insert(rooms.end(), {n - 1, n});
  return rooms;
}

struct Source {
  const char* what;
  Bytes raw;
  int level;
  int strategy;
};

// Data of the kinds the archive holds: noisy and smooth 16-bit samples, text-like ramps,
// random bytes, runs; one of them large enough to be walked beside the decoding.
std::vector<Source> sources() {
  Bytes noisy;
  std::mt19937 rng(5);
  for (int i = 0; i < 200000; ++i) {
    const unsigned v = 2048 + (rng() % 512);
    noisy.push_back(static_cast<char>(v & 0xff));
    noisy.push_back(static_cast<char>(v >> 8));
  }
  Bytes smooth;
  for (unsigned i = 0; i < 150000; ++i) {
    const unsigned v = (i * 7 + (i >> 10)) % 4096;
    smooth.push_back(static_cast<char>(v & 0xff));
    smooth.push_back(static_cast<char>(v >> 8));
  }
  const Bytes random = vdz_test::randomBytes(70000, 31);
  // Repeats of every short period, each several times the longest match: matches whose
  // distance is below a machine word, and lengths around the word copies' steps.
  Bytes periods;
  for (unsigned period = 1; period <= 17; ++period)
    for (unsigned n = 0; n < 3 * 258 + period; ++n)
      periods.push_back(static_cast<char>('a' + (n % period) + period));
  const Bytes periodsRandom = vdz_test::randomBytes(600, 34);
  for (unsigned length : {3u, 7u, 8u, 9u, 16u, 23u, 24u, 25u, 40u, 257u, 258u})
    periods += periodsRandom.substr(0, 40) + periodsRandom.substr(0, length);
  return {
      {"empty", "", 6, Z_DEFAULT_STRATEGY},
      {"one byte", "x", 6, Z_DEFAULT_STRATEGY},
      {"noisy samples (walked aside)", noisy, 6, Z_DEFAULT_STRATEGY},
      {"smooth samples", smooth, 6, Z_DEFAULT_STRATEGY},
      {"random stored", random, 0, Z_DEFAULT_STRATEGY},
      {"random", random, 9, Z_DEFAULT_STRATEGY},
      {"ramp fixed codes", vdz_test::rampBytes(50000, 32), 6, Z_FIXED},
      {"ramp huffman only", vdz_test::rampBytes(50000, 33), 6, Z_HUFFMAN_ONLY},
      {"runs", Bytes(100000, 'r') + Bytes(5000, 's'), 9, Z_RLE},
      {"short periods", periods, 9, Z_DEFAULT_STRATEGY},
  };
}

Bytes compressed(const Bytes& raw, int level, int strategy, int windowBits) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, windowBits, 8, strategy);
  Bytes out(deflateBound(&s, raw.size()) + 16, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  s.avail_in = static_cast<uInt>(raw.size());
  s.next_out = reinterpret_cast<Bytef*>(&out[0]);
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// ------------------------------------------------------------------ tests

TEST(OneShotInflate, streams_of_zlibs_compressor_take_the_fast_road) {
  for (const Source& src : sources()) {
    SCOPED_TRACE(src.what);
    for (bool wrapped : {true, false}) {
      const Bytes in = compressed(src.raw, src.level, src.strategy, wrapped ? 15 : -15);
      const vdz::archive::InflateWalk walk = vdz::archive::walkInflate(
          reinterpret_cast<const unsigned char*>(in.data()), in.size(), wrapped);
      EXPECT_TRUE(walk.accepted);
      EXPECT_EQ(walk.produced, src.raw.size());
      EXPECT_EQ(walk.used, in.size());
      Bytes out(src.raw.size() + 1, '\0');
      std::size_t got = 0;
      ASSERT_TRUE(
          vdz::archive::inflateWhole(wrapped, in.data(), in.size(), &out[0], out.size(), &got));
      EXPECT_EQ(got, src.raw.size());
      EXPECT_TRUE(out.substr(0, got) == src.raw);
      if (wrapped) continue;
      // Raw deflate data decode in one pass under zlib's rules into the exact room, the
      // last bytes of it written on the careful road.
      Bytes exact(src.raw.size(), '\0');
      std::size_t produced = 0, used = 0;
      ASSERT_TRUE(vdz::archive::inflateRawZlibRules(
          reinterpret_cast<const unsigned char*>(in.data()), in.size(),
          reinterpret_cast<unsigned char*>(&exact[0]), exact.size(), &produced, &used));
      EXPECT_EQ(produced, src.raw.size());
      EXPECT_EQ(used, in.size());
      EXPECT_TRUE(exact == src.raw);
    }
  }
}

TEST(OneShotInflate, raw_deflate_only_a_lenient_decoder_reads_gets_zlibs_answer) {
  for (const Crafted& c : craftedStreams()) {
    SCOPED_TRACE(c.what);
    const Bytes lenient = lenientOutput(c.deflate);
    Bytes out(lenient.size() + 100, '\0');
    std::size_t got = 0;
    EXPECT_FALSE(vdz::archive::inflateWhole(false, c.deflate.data(), c.deflate.size(), &out[0],
                                            out.size(), &got));
    const Bytes z = wrapZlib(c.deflate, lenient);
    for (std::size_t room : roomsAround(lenient.size())) compareAll(z, c.deflate, room, false);
  }
}

// The one accepted difference from zlib: a zlib stream that zlib refuses but the lenient
// rules read, with the check value of what they read, gives 0 and those bytes (the check
// value vouches for them) in every room they fit; everything else about it is zlib's.
TEST(OneShotInflate, zlib_streams_only_the_lenient_rules_read_give_their_checked_bytes) {
  using vdz::archive::InflateRules;
  for (const Crafted& c : craftedStreams()) {
    SCOPED_TRACE(c.what);
    const Bytes lenient = lenientOutput(c.deflate);
    EXPECT_EQ(!lenient.empty(), c.fastReads);
    const Bytes z = wrapZlib(c.deflate, lenient);
    const auto* bytes = reinterpret_cast<const unsigned char*>(z.data());
    EXPECT_FALSE(vdz::archive::walkInflate(bytes, z.size(), true).accepted);
    const vdz::archive::InflateWalk relaxed =
        vdz::archive::walkInflate(bytes, z.size(), true, SIZE_MAX, false, InflateRules::Lenient);
    EXPECT_EQ(relaxed.accepted, c.fastReads);
    if (c.fastReads) {
      EXPECT_EQ(relaxed.produced, lenient.size());
      EXPECT_EQ(relaxed.used, z.size());
    }
    for (std::size_t room : roomsAround(lenient.size())) {
      SCOPED_TRACE("room " + std::to_string(room));
      const Outcome zlib = zlibsZlib(z, room);
      EXPECT_NE(zlib.rc, Z_OK) << "zlib takes the stream";
      const Outcome ours = oursZlib(z, room);
      if (c.fastReads && room >= lenient.size()) {
        EXPECT_EQ(ours.rc, Z_OK);
        EXPECT_EQ(ours.len, lenient.size());
        EXPECT_TRUE(ours.out == lenient);
      } else {
        expectSame(ours, zlib);
      }
    }
  }
}

TEST(OneShotInflate, same_code_length_and_bytes_as_zlib_for_faulty_input_and_any_room) {
  for (const Source& src : sources()) {
    SCOPED_TRACE(src.what);
    const Bytes z = compressed(src.raw, src.level, src.strategy, 15);
    const Bytes d = compressed(src.raw, src.level, src.strategy, -15);
    struct Variant {
      std::string what;
      Bytes z, d;
    };
    std::vector<Variant> variants = {{"whole", z, d}, {"trailing bytes", z + "trail", d + "trail"}};
    for (std::size_t cut : {std::size_t(0), std::size_t(1), z.size() / 2, z.size() - 1})
      if (cut < z.size())
        variants.push_back({"cut at " + std::to_string(cut), z.substr(0, cut),
                            d.substr(0, std::min(cut, d.size()))});
    Bytes check = z;
    check.back() = static_cast<char>(check.back() ^ 1);
    variants.push_back({"wrong check value", check, d});
    if (z.size() > 8) {
      Bytes flipped = z, flippedRaw = d;
      flipped[z.size() / 3] = static_cast<char>(flipped[z.size() / 3] ^ 0x10);
      flippedRaw[d.size() / 3] = static_cast<char>(flippedRaw[d.size() / 3] ^ 0x10);
      variants.push_back({"damaged data", flipped, flippedRaw});
    }
    Bytes header = z;
    header[1] = static_cast<char>(header[1] ^ 1);
    variants.push_back({"damaged header", header, d});
    for (const Variant& v : variants) {
      SCOPED_TRACE(v.what);
      for (std::size_t room : roomsAround(src.raw.size())) compareAll(v.z, v.d, room);
    }
  }
}

TEST(OneShotInflate, walk_split_in_two_equals_the_walk_in_one) {
  // Every input the tests use, walked in one piece and, from the smallest size on, in two.
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (const Source& src : sources()) {
    const Bytes d = compressed(src.raw, src.level, src.strategy, -15);
    inputs.push_back({src.what, d});
    inputs.push_back({std::string(src.what) + ", cut", d.substr(0, d.size() * 2 / 3)});
    Bytes damaged = d;
    if (d.size() > 100)
      damaged[d.size() * 3 / 4] = static_cast<char>(damaged[d.size() * 3 / 4] ^ 4);
    inputs.push_back({std::string(src.what) + ", damaged", damaged});
  }
  for (const Crafted& c : craftedStreams()) inputs.push_back({c.what, c.deflate});
  Bytes large;  // several blocks, so that the second walk has block starts to meet
  for (int i = 0; i < 20; ++i) large += vdz_test::randomBytes(20000, 50 + i) + Bytes(3000, 'z');
  inputs.push_back({"many blocks", compressed(large, 6, Z_DEFAULT_STRATEGY, -15)});
  for (const auto& [what, in] : inputs) {
    SCOPED_TRACE(what);
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.data());
    const vdz::archive::InflateWalk one =
        vdz::archive::walkInflate(bytes, in.size(), false, SIZE_MAX);
    // The walk from the start waits for the second one to choose its start, so that the
    // two meet wherever they can.
    const vdz::archive::InflateWalk two =
        vdz::archive::walkInflate(bytes, in.size(), false, 0, true);
    EXPECT_EQ(two.accepted, one.accepted);
    EXPECT_EQ(two.produced, one.produced);
    EXPECT_EQ(two.used, one.used);
    if (one.accepted && (what.rfind("noisy samples", 0) == 0 || what == "many blocks")) {
      EXPECT_EQ(two.parts, 2);  // the second walk was met and taken over
    }
  }
}

TEST(OneShotInflate, edge_cases_keep_zlibs_codes) {
  const Bytes raw = vdz_test::rampBytes(5000, 41);
  const Bytes z = compressed(raw, 6, Z_DEFAULT_STRATEGY, 15);
  const Bytes d = compressed(raw, 6, Z_DEFAULT_STRATEGY, -15);
  Bytes badCheck = z;
  badCheck.back() = static_cast<char>(badCheck.back() ^ 0x80);
  struct Case {
    const char* what;
    Bytes in;
    std::size_t room;
    int rc;
  };
  const std::vector<Case> cases = {
      {"exact room", z, raw.size(), Z_OK},
      {"trailing bytes", z + "more", raw.size(), Z_OK},
      {"one byte short", z, raw.size() - 1, Z_BUF_ERROR},
      // Cut inside the check value: with the room full zlib cannot tell the cut from a
      // room too small.
      {"cut, room to spare", z.substr(0, z.size() - 2), raw.size() + 1, Z_DATA_ERROR},
      {"cut, room full", z.substr(0, z.size() - 2), raw.size(), Z_BUF_ERROR},
      {"wrong check value", badCheck, raw.size(), Z_DATA_ERROR},
      {"empty input", "", raw.size(), Z_DATA_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = guarded(c.room, [&](char* out, unsigned long* len) {
      return vdz::archive::uncompressOneShot(out, len, c.in.data(), c.in.size());
    });
    EXPECT_EQ(o.rc, c.rc);
    if (c.rc == Z_OK) {
      EXPECT_TRUE(o.out == raw);
    }
  }
  // Raw deflate: one byte short and truncated input end in a buffer error in pieces.
  Bytes out(raw.size(), '\0');
  long len = static_cast<long>(raw.size()) - 1;
  EXPECT_EQ(CZipShot::ungz_l(&out[0], &len, d.data(), static_cast<long>(d.size())), Z_BUF_ERROR);
  len = static_cast<long>(raw.size());
  EXPECT_EQ(CZipShot::ungz_l(&out[0], &len, d.data(), static_cast<long>(d.size()) - 3),
            Z_BUF_ERROR);
  len = static_cast<long>(raw.size());
  EXPECT_EQ(CZipShot::ungz_l(&out[0], &len, d.data(), static_cast<long>(d.size())), Z_OK);
  EXPECT_EQ(len, static_cast<long>(raw.size()));
  EXPECT_TRUE(out == raw);
}

// ------------------------------------------------------------------ input still arriving

// The input as a feed hands it out, in one thread: an array whose bytes past the last
// answer hold garbage until an answer passes them, so that a decoder reading ahead of the
// answers decodes garbage. Each answer is the count asked for or step past the one before,
// whichever is more, but never past stopAt: from there on nothing more comes.
class ScriptedFeed : public vdz::archive::InflateFeed {
 public:
  ScriptedFeed(const Bytes& input, std::size_t step, std::size_t stopAt = SIZE_MAX)
      : truth_(input),
        array_(vdz_test::randomBytes(input.size(), 77)),
        step_(step),
        limit_(std::min(stopAt, input.size())) {}

  std::size_t waitFor(std::size_t count) override {
    ++calls_;
    const std::size_t stepped = answer_ + std::min(step_, SIZE_MAX - answer_);
    const std::size_t next = std::max(answer_, std::min(limit_, std::max(count, stepped)));
    std::copy(truth_.begin() + static_cast<std::ptrdiff_t>(answer_),
              truth_.begin() + static_cast<std::ptrdiff_t>(next),
              array_.begin() + static_cast<std::ptrdiff_t>(answer_));
    answer_ = next;
    return answer_;
  }
  const unsigned char* data() const {
    return reinterpret_cast<const unsigned char*>(array_.data());
  }
  std::size_t calls() const { return calls_; }

 private:
  const Bytes& truth_;
  Bytes array_;
  const std::size_t step_, limit_;
  std::size_t answer_ = 0, calls_ = 0;
};

// What a decode gives: the answer, *produced and *used (untouched: SIZE_MAX), and the
// whole room with the guard bytes behind it, whatever was written there.
struct Decoded {
  bool ok = false;
  std::size_t produced = SIZE_MAX, used = SIZE_MAX;
  Bytes room;
};

Decoded decodeInto(std::size_t room,
                   const std::function<bool(unsigned char*, std::size_t*, std::size_t*)>& f) {
  Decoded d;
  d.room.assign(room + kGuardBytes, kGuard);
  d.ok = f(reinterpret_cast<unsigned char*>(&d.room[0]), &d.produced, &d.used);
  return d;
}

// The one-pass decoder on the whole of in, in an array of its own length.
Decoded oneShot(const Bytes& in, std::size_t room) {
  return decodeInto(room, [&](unsigned char* out, std::size_t* produced, std::size_t* used) {
    return vdz::archive::inflateRawZlibRules(reinterpret_cast<const unsigned char*>(in.data()),
                                             in.size(), out, room, produced, used);
  });
}

Decoded fedDecode(const unsigned char* array, std::size_t inLen, vdz::archive::InflateFeed& feed,
                  std::size_t room) {
  return decodeInto(room, [&](unsigned char* out, std::size_t* produced, std::size_t* used) {
    return vdz::archive::inflateRawZlibRulesFed(array, inLen, feed, out, room, produced, used);
  });
}

void expectSameDecode(const Decoded& fed, const Decoded& whole) {
  EXPECT_EQ(fed.ok, whole.ok);
  EXPECT_EQ(fed.produced, whole.produced);
  EXPECT_EQ(fed.used, whole.used);
  EXPECT_TRUE(fed.room == whole.room) << "written bytes differ";
}

// Several blocks of random bytes and runs.
Bytes manyBlocks() {
  Bytes large;
  for (int i = 0; i < 20; ++i) large += vdz_test::randomBytes(20000, 50 + i) + Bytes(3000, 'z');
  return compressed(large, 6, Z_DEFAULT_STRATEGY, -15);
}

// Raw deflate data of every kind the tests know: each source whole, cut, damaged and with
// trailing bytes, the crafted streams, and one of many blocks.
std::vector<std::pair<std::string, Bytes>> rawInputs() {
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (const Source& src : sources()) {
    const Bytes d = compressed(src.raw, src.level, src.strategy, -15);
    const std::string what = src.what;
    inputs.push_back({what, d});
    inputs.push_back({what + ", cut", d.substr(0, d.size() * 2 / 3)});
    inputs.push_back({what + ", trailing bytes", d + "trail"});
    if (d.size() > 100) {
      Bytes damaged = d;
      damaged[d.size() * 3 / 4] = static_cast<char>(damaged[d.size() * 3 / 4] ^ 4);
      inputs.push_back({what + ", damaged", damaged});
    }
  }
  for (const Crafted& c : craftedStreams()) inputs.push_back({c.what, c.deflate});
  inputs.push_back({"many blocks", manyBlocks()});
  return inputs;
}

// Rooms for one input: plenty, and around what it decodes to.
std::vector<std::size_t> fedRooms(const Bytes& in) {
  const Decoded plenty = oneShot(in, std::size_t(1) << 20);
  if (!plenty.ok) return {std::size_t(1) << 20};
  std::vector<std::size_t> rooms = {plenty.produced, plenty.produced + 300};
  if (plenty.produced > 0) rooms.push_back(plenty.produced - 1);
  return rooms;
}

TEST(FedInflate, every_pace_of_arrival_decodes_as_the_whole_input) {
  const std::size_t steps[] = {1, 7, 8, 9, 4096, 65537, SIZE_MAX};
  std::size_t arrivedInParts = 0;
  for (const auto& [what, in] : rawInputs()) {
    SCOPED_TRACE(what);
    for (std::size_t room : fedRooms(in)) {
      SCOPED_TRACE("room " + std::to_string(room));
      const Decoded whole = oneShot(in, room);
      for (std::size_t step : steps) {
        SCOPED_TRACE("step " + std::to_string(step));
        ScriptedFeed feed(in, step);
        expectSameDecode(fedDecode(feed.data(), in.size(), feed, room), whole);
        if (feed.calls() > 1) ++arrivedInParts;
        // A decoder that has caught up with the input asks for a long step ahead, not for
        // the next word: it is woken a few times per input, not once per symbol.
        if (whole.ok) {
          EXPECT_LE(feed.calls(), 2 + in.size() / (16 << 10));
        }
      }
    }
  }
  EXPECT_GT(arrivedInParts, 0u) << "no input was long enough to arrive in parts";
}

TEST(FedInflate, a_feed_that_stops_early_ends_the_input_there) {
  const std::vector<Source> all = sources();
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (const Source& src : all) {
    const std::string what = src.what;
    if (what == "random stored" || what == "short periods" || what.rfind("noisy", 0) == 0)
      inputs.push_back({what, compressed(src.raw, src.level, src.strategy, -15)});
  }
  inputs.push_back({"many blocks", manyBlocks()});
  for (const auto& [what, in] : inputs) {
    SCOPED_TRACE(what);
    // The stored data start with a block's header byte and its four bytes of length: the
    // first stops fall inside that header, the next inside the stored bytes.
    const std::size_t stops[] = {0, 1, 3, 5, 6, 4096, 70000, in.size() / 2, in.size() - 1};
    for (std::size_t stop : stops) {
      if (stop >= in.size()) continue;
      SCOPED_TRACE("stop " + std::to_string(stop));
      const Decoded cut = oneShot(in.substr(0, stop), in.size() * 8);
      EXPECT_FALSE(cut.ok);
      for (std::size_t step : {std::size_t(1), std::size_t(4096), SIZE_MAX}) {
        SCOPED_TRACE("step " + std::to_string(step));
        // The bytes from stop on stay garbage: a decoder reading past the last answer
        // would decode them.
        ScriptedFeed feed(in, step, stop);
        expectSameDecode(fedDecode(feed.data(), in.size(), feed, in.size() * 8), cut);
      }
    }
  }
}

// The input arrives from another thread in steps, as a receive writes it into the array:
// the bytes are copied, then their count is published; the decoder waits on that count.
class ThreadFeed : public vdz::archive::InflateFeed {
 public:
  explicit ThreadFeed(std::size_t size) : array_(size, '\0') {}

  std::size_t waitFor(std::size_t count) override {
    const std::size_t there = published_.load(std::memory_order_acquire);
    if (there >= count) return there;
    std::unique_lock<std::mutex> lock(mutex_);
    asked_ = std::max(asked_, count);
    changed_.notify_all();
    // Hang guard only: the feeder goes on until it has published all.
    changed_.wait_for(lock, kHangGuard, [&] { return published_.load() >= count; });
    return published_.load(std::memory_order_acquire);
  }

  // Copies in into the array step bytes at a time, at most ahead bytes past the decoder's
  // latest request, so that the decoder does catch up and wait, while the copy goes on
  // beside the decoding. Ends early when stop is called.
  void feed(const Bytes& in, std::size_t step, std::size_t ahead) {
    for (std::size_t n = 0; n < in.size();) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, kHangGuard, [&] { return stopped_ || n < asked_ + ahead; }) ||
            stopped_)
          return;
      }
      const std::size_t m = std::min(in.size(), n + step);
      std::memcpy(&array_[n], in.data() + n, m - n);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        published_.store(m, std::memory_order_release);
      }
      changed_.notify_all();
      n = m;
    }
  }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }
  const unsigned char* data() const { return array_.data(); }

 private:
  static constexpr std::chrono::seconds kHangGuard{60};
  std::vector<unsigned char> array_;
  std::atomic<std::size_t> published_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t asked_ = 0;
  bool stopped_ = false;
};

// The decoding loop compiled for BMI2 and the one compiled for every machine give the same
// answers, counts and written bytes, on the whole input and fed, for every input and room.
TEST(FedInflate, the_bmi2_decode_equals_the_baseline_decode) {
  if (!vdz::archive::decodesWithBmi2(true)) GTEST_SKIP() << "this machine has no BMI2";
  struct Restore {
    ~Restore() { vdz::archive::decodesWithBmi2(true); }
  } restore;
  for (const auto& [what, in] : rawInputs()) {
    SCOPED_TRACE(what);
    for (std::size_t room : fedRooms(in)) {
      SCOPED_TRACE("room " + std::to_string(room));
      Decoded whole[2], fed[2];
      for (int bmi2 = 0; bmi2 < 2; ++bmi2) {
        ASSERT_EQ(vdz::archive::decodesWithBmi2(bmi2 == 1), bmi2 == 1);
        whole[bmi2] = oneShot(in, room);
        ScriptedFeed feed(in, 4096);
        fed[bmi2] = fedDecode(feed.data(), in.size(), feed, room);
      }
      expectSameDecode(whole[1], whole[0]);
      expectSameDecode(fed[1], fed[0]);
    }
  }
}

TEST(FedInflate, input_copied_in_by_another_thread_decodes_as_the_whole_input) {
  std::vector<std::pair<std::string, Bytes>> inputs;
  for (const Source& src : sources())
    inputs.push_back({src.what, compressed(src.raw, src.level, src.strategy, -15)});
  inputs.push_back({"many blocks", manyBlocks()});
  for (const auto& [what, in] : inputs) {
    SCOPED_TRACE(what);
    const std::size_t room = (std::size_t(1) << 20) - 1;
    const Decoded whole = oneShot(in, room);
    EXPECT_TRUE(whole.ok);
    ThreadFeed feed(in.size());
    const Bytes& input = in;  // a structured binding cannot be captured in C++17
    std::thread feeder([&] { feed.feed(input, 4093, 10000); });
    expectSameDecode(fedDecode(feed.data(), in.size(), feed, room), whole);
    feed.stop();
    feeder.join();
  }
}

}  // namespace
