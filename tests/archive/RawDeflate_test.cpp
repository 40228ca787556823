// Raw deflate decoding against zlib's own compressor.
#include <zlib.h>

#include <string>

#include <gtest/gtest.h>

#include "CZipShot.h"
#include "RawDeflate.h"
#include "archive_fixtures.h"

using vdz_test::Bytes;

namespace {

// One test case: the plain bytes and their raw deflate form. A case built by hand may pair raw
// with a deflated that does not decode to it, as the damaged one does.
struct Stream {
  // Points at a string literal, so it needs no owner; shown in failure traces.
  const char* what;
  Bytes raw;
  Bytes deflated;
};

std::vector<Stream> streams() {
  // A stored deflate block holds at most 65535 bytes, so 70000 bytes at level 0 need more than one
  // block.
  const Bytes random = vdz_test::randomBytes(70000, 21);
  const Bytes ramp = vdz_test::rampBytes(300000, 22);
  return {
      {"empty", "", vdz_test::rawDeflate("")},
      {"random level 0", random, vdz_test::rawDeflate(random, 0)},
      {"random level 6", random, vdz_test::rawDeflate(random, 6)},
      {"ramp level 1", ramp, vdz_test::rawDeflate(ramp, 1)},
      {"ramp level 9", ramp, vdz_test::rawDeflate(ramp, 9)},
      {"ramp fixed codes", ramp, vdz_test::rawDeflate(ramp, 6, Z_FIXED)},
      {"ramp sync flush", ramp, vdz_test::rawDeflate(ramp, 6, Z_DEFAULT_STRATEGY, true)},
      {"zeros", Bytes(1 << 20, '\0'), vdz_test::rawDeflate(Bytes(1 << 20, '\0'), 9)},
  };
}

// Runs both decoders (and their small-piece forms) with capacity cap; the guard bytes
// after the capacity must stay untouched.
struct Result {
  // A zlib-style code, 0 on success. On any other value out is left empty, so failing runs are
  // judged by rc alone.
  int rc;
  Bytes out;
};

Result runOnce(const Stream& s, std::size_t cap, unsigned long limit, std::size_t cut = ~0ULL) {
  // The default cut is the largest value, so min keeps the whole stream; a smaller cut drops the
  // tail.
  Bytes in = s.deflated.substr(0, std::min(cut, s.deflated.size()));
  // With cap 10 the buffer has 26 bytes, and 10 to 25 are guards. The guards also keep &buf[0]
  // pointing at real storage when cap is 0.
  Bytes buf(cap + 16, '\x5a');
  // Goes in as the capacity and comes back as the number of bytes produced.
  unsigned long len = cap;
  int rc = vdz::archive::inflateRawOnce(&buf[0], &len, in.data(), static_cast<unsigned>(in.size()),
                                        limit);
  EXPECT_EQ(buf.substr(cap), Bytes(16, '\x5a'));
  return {rc, rc == 0 ? buf.substr(0, len) : Bytes()};
}

// Same steps as runOnce, but with signed long lengths and a piece size in place of an output
// limit.
Result runPieces(const Stream& s, std::size_t cap, unsigned long piece, std::size_t cut = ~0ULL) {
  Bytes in = s.deflated.substr(0, std::min(cut, s.deflated.size()));
  Bytes buf(cap + 16, '\x5a');
  long len = static_cast<long>(cap);
  int rc =
      vdz::archive::inflateRawPieces(&buf[0], &len, in.data(), static_cast<long>(in.size()), piece);
  EXPECT_EQ(buf.substr(cap), Bytes(16, '\x5a'));
  return {rc, rc == 0 ? buf.substr(0, static_cast<std::size_t>(len)) : Bytes()};
}

TEST(RawDeflate, DecodesWhatZlibEncodesWithExactAndLargerCapacity) {
  for (const Stream& s : streams()) {
    SCOPED_TRACE(s.what);
    // Extra room must not change the result: the returned length, not the buffer size, marks the
    // end of the output.
    for (std::size_t extra : {std::size_t{0}, std::size_t{1}, std::size_t{1000}}) {
      Bytes buf(s.raw.size() + extra, '\0');
      unsigned long len = buf.size();
      ASSERT_EQ(CZipShot::ungz(&buf[0], &len, s.deflated.data(),
                               static_cast<unsigned>(s.deflated.size())),
                0);
      EXPECT_EQ(buf.substr(0, len), s.raw);
      long llen = static_cast<long>(buf.size());
      ASSERT_EQ(
          CZipShot::ungz_l(&buf[0], &llen, s.deflated.data(), static_cast<long>(s.deflated.size())),
          0);
      EXPECT_EQ(buf.substr(0, static_cast<std::size_t>(llen)), s.raw);
    }
  }
}

TEST(RawDeflate, OneByteTooLittleRoomGivesBufferErrorAndWritesNothingBeyond) {
  for (const Stream& s : streams()) {
    // For the empty stream size() - 1 would wrap to the largest value, and cap + 16 would then
    // wrap to 15.
    if (s.raw.empty()) continue;
    SCOPED_TRACE(s.what);
    // The first piece size exceeds every buffer here, so nothing is split; 1 and 7 split at
    // awkward places.
    for (unsigned long piece : {0xffffffffUL, 1UL, 7UL, 4096UL}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(runPieces(s, s.raw.size() - 1, piece).rc, Z_BUF_ERROR);
      Result ok = runPieces(s, s.raw.size(), piece);
      EXPECT_EQ(ok.rc, 0);
      EXPECT_EQ(ok.out, s.raw);
    }
    EXPECT_EQ(runOnce(s, s.raw.size() - 1, 0xffffffffUL).rc, Z_BUF_ERROR);
    EXPECT_EQ(runOnce(s, 0, 0xffffffffUL).rc, Z_BUF_ERROR);
    // An output limit below the capacity acts as the capacity.
    EXPECT_EQ(runOnce(s, s.raw.size(), s.raw.size() - 1).rc, Z_BUF_ERROR);
    EXPECT_EQ(runOnce(s, s.raw.size(), s.raw.size()).rc, 0);
  }
}

TEST(RawDeflate, TruncatedInputIsDataErrorOnceAndBufferErrorInPieces) {
  for (const Stream& s : streams()) {
    SCOPED_TRACE(s.what);
    for (std::size_t cut : {std::size_t{0}, s.deflated.size() / 2, s.deflated.size() - 1}) {
      // Also covers an empty deflated, where size() - 1 would wrap.
      if (cut >= s.deflated.size()) continue;
      SCOPED_TRACE(cut);
      // Ten spare bytes of room rule out a full buffer as the cause, so the codes here and below
      // come from the missing input alone.
      EXPECT_EQ(runOnce(s, s.raw.size() + 10, 0xffffffffUL, cut).rc, Z_DATA_ERROR);
      EXPECT_EQ(runPieces(s, s.raw.size() + 10, 0xffffffffUL, cut).rc, Z_BUF_ERROR);
      EXPECT_EQ(runPieces(s, s.raw.size() + 10, 3, cut).rc, Z_BUF_ERROR);
    }
  }
}

TEST(RawDeflate, DamagedAndTrailingInput) {
  const Bytes raw = vdz_test::rampBytes(10000, 23);
  Bytes d = vdz_test::rawDeflate(raw, 6);
  Bytes bad = d;
  // The lowest bit is the final-block flag and the next two are the type, so 0xff sets all three.
  bad[0] = static_cast<char>(0xff);  // reserved block type 3
  Stream damaged{"damaged", raw, bad};
  EXPECT_EQ(runOnce(damaged, raw.size(), 0xffffffffUL).rc, Z_DATA_ERROR);
  EXPECT_EQ(runPieces(damaged, raw.size(), 5).rc, Z_DATA_ERROR);
  // Decoding ends at the final block, so bytes after it are neither an error nor output.
  Stream trailing{"trailing", raw, d + "garbage"};
  Result once = runOnce(trailing, raw.size(), 0xffffffffUL);
  EXPECT_EQ(once.rc, 0);
  EXPECT_EQ(once.out, raw);
  Result pieces = runPieces(trailing, raw.size(), 2);
  EXPECT_EQ(pieces.rc, 0);
  EXPECT_EQ(pieces.out, raw);
}

TEST(RawDeflate, RefusesNegativeLengthsAndNullBuffers) {
  char out[4];
  long len = -1;
  EXPECT_EQ(CZipShot::ungz_l(out, &len, "x", 1), Z_STREAM_ERROR);
  // Restored to a valid capacity so that the next call has only its input length wrong.
  len = 4;
  EXPECT_EQ(CZipShot::ungz_l(out, &len, "x", -1), Z_STREAM_ERROR);
  EXPECT_EQ(CZipShot::ungz_l(nullptr, &len, "x", 1), Z_STREAM_ERROR);
  EXPECT_EQ(CZipShot::ungz_l(out, nullptr, "x", 1), Z_STREAM_ERROR);
  unsigned long ulen = 4;
  EXPECT_EQ(CZipShot::ungz(out, &ulen, nullptr, 3), Z_STREAM_ERROR);
  // An empty stream fits into no room at all.
  Bytes empty = vdz_test::rawDeflate("");
  len = 0;
  // A null output is accepted here because the capacity is 0; with capacity 4 above it was
  // refused.
  EXPECT_EQ(CZipShot::ungz_l(nullptr, &len, empty.data(), static_cast<long>(empty.size())), 0);
  EXPECT_EQ(len, 0);
}

}  // namespace
