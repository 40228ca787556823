/*
 * Checks how channel data that arrives in pieces is decoded and joined, into a caller's buffer or
 * into a newly allocated array. The helpers build a FakePiece from a method name and raw bytes;
 * FakePieceRequests hands the pieces out by sub-shot or segment and records the requests and the
 * step reached. The tests can therefore check where a read stopped as well as what it delivered. A
 * read returns 0 or a negative code, and its length tells how many bytes were delivered, even when
 * it fails part way.
 */
#include "ChannelPieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <zlib.h>

#include <string>
#include <vector>

#include "FakePieceRequests.h"

using namespace vdz_pieces;

namespace {

// The bytes depend on position and seed alone, so an expected piece can be computed again instead
// of being kept. Another seed shifts every byte by the same amount, which makes a piece in the
// wrong place show up in a comparison.
std::string samples(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + seed * 13 + (i >> 3)) & 0xff);
  return s;
}

std::string zlibOf(const std::string& raw) {
  // compressBound gives the worst-case size. compress2 then overwrites n with the size really
  // used, and the string is cut to it.
  uLongf n = compressBound(raw.size());
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(raw.data()),
            raw.size(), 6);
  out.resize(n);
  return out;
}

std::string deflateOf(const std::string& raw) {
  z_stream s{};
  // Negative window bits select raw deflate, without header or trailing checksum. That is the form
  // the "GZIP" pieces have here, so they carry no gzip header either.
  deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&s, raw.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  s.avail_in = uInt(raw.size());
  s.next_out = reinterpret_cast<Bytef*>(&out[0]);
  s.avail_out = uInt(out.size());
  // The output has room for deflateBound bytes, so a single call with Z_FINISH completes the
  // stream.
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

FakePiece piece(const std::string& method, const std::string& raw) {
  FakePiece p;
  p.method = method;
  p.rawLength = long(raw.size());
  // A method other than ZLIB or GZIP keeps the raw bytes as they are. A "JPEG-LS" piece made here
  // is therefore no real image; it serves to test how the method name is treated.
  p.bytes = method == "ZLIB" ? zlibOf(raw) : method == "GZIP" ? deflateOf(raw) : raw;
  return p;
}

struct DecodeCase {
  const char* name;
  FakePiece piece;
  int code;
  // The code alone does not tell the cases apart: -114 stands for a wrong length in zlib, deflate
  // and stored pieces alike, and this value says which of them it was.
  int failure;
};

class DecodePieceTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodePieceTest, MethodAndContentDecideTheCode) {
  const DecodeCase& c = GetParam();
  const long room = 600;
  // The 16 bytes behind the room act as a guard: they keep their fill of 0x5a unless the decoder
  // writes past the room it was given.
  std::vector<char> out(room + 16, '\x5a');
  PieceResult r = decodePiece(c.piece.method.c_str(), c.piece.rawLength, c.piece.bytes.data(),
                              long(c.piece.bytes.size()), out.data(), room, false);
  EXPECT_EQ(r.code, c.code);
  EXPECT_EQ(r.failure, c.failure);
  EXPECT_LE(r.produced, room);
  for (long i = room; i < long(out.size()); ++i) ASSERT_EQ(out[size_t(i)], '\x5a') << i;
  // The content is compared with seed 1, so a case that expects success has to be built from kRaw
  // or other bytes of that seed.
  if (c.code == 0) {
    EXPECT_EQ(r.produced, c.piece.rawLength);
    EXPECT_EQ(std::string(out.data(), size_t(r.produced)), samples(size_t(r.produced), 1));
  }
}

FakePiece withRaw(FakePiece p, long raw) {
  p.rawLength = raw;
  return p;
}
FakePiece flipped(FakePiece p, size_t at) {
  // Inverting a single bit guarantees that the byte changes, whatever its value was.
  p.bytes[at] = char(p.bytes[at] ^ 0x40);
  return p;
}
FakePiece cut(FakePiece p, size_t keep) {
  // The raw length is left alone, so the piece still announces the whole content.
  p.bytes.resize(keep);
  return p;
}

// 500 bytes fit the room of 600 with some to spare, so an announced length of 501 fails by its
// mismatch and not for lack of room. The 700-byte case is the one that exceeds the room.
const std::string kRaw = samples(500, 1);

// The last byte of a zlib stream belongs to its Adler-32 checksum, so flipping it damages the
// check and not the data, and still gives -118. A raw length that is off by one gives -114
// although the stream itself is sound. Stored pieces must arrive with exactly the announced count
// and fit the room. JPEG-LS is refused, while an unknown name such as LZ4 is treated as stored.
INSTANTIATE_TEST_SUITE_P(
    Pieces, DecodePieceTest,
    ::testing::Values(
        DecodeCase{"ZlibWhole", piece("ZLIB", kRaw), 0, kPieceOk},
        DecodeCase{"ZlibBadAdler",
                   flipped(piece("ZLIB", kRaw), piece("ZLIB", kRaw).bytes.size() - 1), -118,
                   kZlibFailed},
        DecodeCase{"ZlibTruncated", cut(piece("ZLIB", kRaw), 20), -118, kZlibFailed},
        DecodeCase{"ZlibRawLengthOneMore", withRaw(piece("ZLIB", kRaw), 501), -114, kZlibLength},
        DecodeCase{"ZlibRawLengthOneLess", withRaw(piece("ZLIB", kRaw), 499), -114, kZlibLength},
        DecodeCase{"ZlibNegativeRaw", withRaw(piece("ZLIB", kRaw), -1), -114, kZlibLength},
        DecodeCase{"GzipWhole", piece("GZIP", kRaw), 0, kPieceOk},
        DecodeCase{"GzipTruncated", cut(piece("GZIP", kRaw), 20), -117, kGzipFailed},
        DecodeCase{"GzipFlipped", flipped(piece("GZIP", kRaw), 0), -117, kGzipFailed},
        DecodeCase{"GzipRawLengthOneMore", withRaw(piece("GZIP", kRaw), 501), -114, kGzipLength},
        DecodeCase{"JpegLsRefused", piece("JPEG-LS", kRaw), -115, kFrameOnly},
        DecodeCase{"StoredWhole", piece("", kRaw), 0, kPieceOk},
        DecodeCase{"UnknownMethodIsStored", piece("LZ4", kRaw), 0, kPieceOk},
        DecodeCase{"StoredCountBelowRaw", withRaw(piece("", kRaw), 501), -114, kStoredLength},
        DecodeCase{"StoredCountAboveRaw", withRaw(piece("", kRaw), 100), -114, kStoredLength},
        DecodeCase{"StoredNegativeRaw", withRaw(piece("", kRaw), -5), -114, kStoredLength},
        DecodeCase{"StoredAboveRoom", piece("", samples(700, 1)), -114, kStoredLength}),
    [](const ::testing::TestParamInfo<DecodeCase>& i) { return std::string(i.param.name); });

TEST(DecodePiece, StoredCountOverRawCopiesNothingBeyondTheRawLength) {
  // A stored count of 100 announced for 200 bytes that arrived: nothing may be copied.
  std::string got = samples(200, 3);
  std::vector<char> out(116, '\x5a');
  PieceResult r = decodePiece("", 100, got.data(), long(got.size()), out.data(), 100, false);
  EXPECT_EQ(r.code, -114);
  // The mismatch has to be found before the copy: even the first 100 bytes, which would have
  // fitted, keep their fill.
  EXPECT_EQ(r.produced, 0);
  for (char ch : out) ASSERT_EQ(ch, '\x5a');
}

// The last argument lets a zlib piece that announces 0 bytes decode to any length within the room,
// here 500. Without it the 0 is taken literally and gives -114. The GZIP method does not get this
// exception even when the argument is true.
TEST(DecodePiece, ZeroRawLengthAcceptsAnyZlibLengthOnlyWhenAsked) {
  FakePiece p = withRaw(piece("ZLIB", kRaw), 0);
  std::vector<char> out(600);
  PieceResult segment =
      decodePiece("ZLIB", 0, p.bytes.data(), long(p.bytes.size()), out.data(), 600, true);
  EXPECT_EQ(segment.code, 0);
  EXPECT_EQ(segment.produced, 500);
  PieceResult channel =
      decodePiece("ZLIB", 0, p.bytes.data(), long(p.bytes.size()), out.data(), 600, false);
  EXPECT_EQ(channel.code, -114);
  FakePiece g = piece("GZIP", kRaw);
  EXPECT_EQ(
      decodePiece("GZIP", 0, g.bytes.data(), long(g.bytes.size()), out.data(), 600, true).code,
      -114);
}

// The lengths differ, 300 and 200, so a reported length of 300 in the tests below shows that a
// read ended right between the two sub-shots.
FakePieceRequests twoSubShots(const std::string& method) {
  FakePieceRequests rq;
  rq.subShots.resize(2);
  rq.subShots[0].channel = piece(method, samples(300, 1));
  rq.subShots[1].channel = piece(method, samples(200, 2));
  return rq;
}

TEST(ChannelIntoBuffer, JoinsTheSubShotsForEveryMethod) {
  for (const char* method : {"ZLIB", "GZIP", ""}) {
    SCOPED_TRACE(method);
    FakePieceRequests rq = twoSubShots(method);
    std::vector<char> buf(500);
    long length = -1;
    EXPECT_EQ(channelIntoBuffer(rq, false, 500, buf.data(), 500, &length), 0);
    EXPECT_EQ(length, 500);
    EXPECT_EQ(std::string(buf.data(), 500), samples(300, 1) + samples(200, 2));
    EXPECT_EQ(rq.requests, (std::vector<std::string>{"CH 1", "CH 2"}));
  }
}

TEST(ChannelIntoBuffer, FirstCorruptPieceEndsTheReadWithItsCode) {
  struct Case {
    const char* method;
    int code;
    int step;
  };
  for (const Case& c : {Case{"ZLIB", -118, 7012}, Case{"GZIP", -117, 7014}}) {
    SCOPED_TRACE(c.method);
    FakePieceRequests rq = twoSubShots(c.method);
    // Raw deflate carries no check value: cut it short to corrupt it.
    FakePiece& first = rq.subShots[0].channel;
    // The last four bytes of the zlib stream are its checksum, so this flip leaves the compressed
    // data intact and is caught by the check at the end.
    first = c.code == -118 ? flipped(first, first.bytes.size() - 2) : cut(first, 30);
    std::vector<char> buf(500);
    long length = -1;
    EXPECT_EQ(channelIntoBuffer(rq, false, 500, buf.data(), 500, &length), c.code);
    EXPECT_EQ(rq.step, c.step);
    // The decoder may have written part or all of the first piece before it failed, so the length
    // has an upper bound here and no exact value.
    EXPECT_LE(length, 300);
    EXPECT_EQ(rq.requests, (std::vector<std::string>{"CH 1"}));
  }
}

TEST(ChannelIntoBuffer, PieceThatDoesNotFitStopsBeforeItAndKeepsEarlierBytes) {
  FakePieceRequests rq = twoSubShots("ZLIB");
  std::vector<char> buf(499);
  long length = -1;
  // After the first 300 bytes, 199 are left for a piece of 200. The piece is refused as a whole
  // and not cut to fit.
  EXPECT_EQ(channelIntoBuffer(rq, false, 500, buf.data(), 499, &length), -113);
  EXPECT_EQ(rq.step, 7011);
  EXPECT_EQ(length, 300);
}

TEST(ChannelIntoBuffer, RefusedRequestIsPassedOnAndFullBufferStopsEarly) {
  FakePieceRequests rq = twoSubShots("");
  rq.subShots[1].channel.refusal = -20004;
  std::vector<char> buf(500);
  long length = -1;
  EXPECT_EQ(channelIntoBuffer(rq, false, 500, buf.data(), 500, &length), -20004);
  EXPECT_EQ(length, 300);

  FakePieceRequests full = twoSubShots("");
  // The first piece fills the buffer exactly. The read then counts as complete, and the second
  // sub-shot is neither requested nor reported as not fitting.
  EXPECT_EQ(channelIntoBuffer(full, false, 300, buf.data(), 300, &length), 0);
  EXPECT_EQ(length, 300);
  EXPECT_EQ(full.requests, (std::vector<std::string>{"CH 1"}));
}

TEST(ChannelIntoBuffer, StoredPiecesReceivedInPlaceGiveWhatDecodingGives) {
  // One table of layouts read twice: pieces handed over as arrays, and stored pieces that
  // fit received straight into the caller's buffer. Code, step, length, bytes and requests
  // must agree.
  struct Layout {
    const char* what;
    // A function and not a finished object, because each layout is read twice and the fake
    // collects requests and a step while it is read.
    std::function<FakePieceRequests()> make;
    long dataLength;
    long size;
    bool segmented;
  };
  auto stored = [](std::vector<FakePiece> pieces) {
    FakePieceRequests rq;
    rq.subShots.resize(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i) rq.subShots[i].channel = pieces[i];
    return rq;
  };
  const std::vector<Layout> layouts = {
      {"stored sub-shots",
       [&] {
         return stored({piece("NONE", samples(300, 1)), piece("", samples(200, 2))});
       },
       500, 500, false},
      {"stored and zlib",
       [&] {
         return stored({piece("NONE", samples(300, 3)), piece("ZLIB", samples(200, 4))});
       },
       500, 500, false},
      {"stored, room one short",
       [&] {
         return stored({piece("NONE", samples(300, 5)), piece("NONE", samples(200, 6))});
       },
       500, 499, false},
      {"stored, count over raw",
       [&] { return stored({withRaw(piece("NONE", samples(300, 7)), 299)}); }, 300, 400, false},
      {"stored, count under raw",
       [&] { return stored({withRaw(piece("NONE", samples(300, 8)), 301)}); }, 301, 400, false},
      {"stored, empty",
       [&] {
         return stored({piece("NONE", ""), piece("NONE", samples(10, 9))});
       },
       10, 10, false},
      {"stored, refused second",
       [&] {
         FakePieceRequests rq =
             stored({piece("NONE", samples(300, 10)), piece("NONE", samples(5, 11))});
         rq.subShots[1].channel.refusal = -20004;
         return rq;
       },
       305, 305, false},
      {"image method on a channel", [&] { return stored({piece("JPEG-LS", samples(30, 12))}); }, 30,
       30, false},
      {"stored segments",
       [&] {
         // Seeds 20 to 25 make the six segments of 40 bytes distinct. The middle one of each
         // sub-shot is compressed, so received and decoded segments alternate within one buffer.
         FakePieceRequests rq;
         rq.subShots.resize(2);
         for (size_t s = 0; s < 2; ++s)
           for (size_t g = 0; g < 3; ++g)
             rq.subShots[s].segments.push_back(
                 piece(g == 1 ? "ZLIB" : "NONE", samples(40, unsigned(20 + s * 3 + g))));
         return rq;
       },
       240, 240, true},
      {"stored segments, buffer ends inside one",
       [&] {
         // Two segments take 80 of the 100 bytes, which leaves 20 for a third one of 40.
         FakePieceRequests rq;
         rq.subShots.resize(1);
         for (size_t g = 0; g < 3; ++g)
           rq.subShots[0].segments.push_back(piece("NONE", samples(40, unsigned(30 + g))));
         return rq;
       },
       120, 100, true},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.what);
    struct Read {
      int rc;
      int step;
      long length;
      std::string bytes;
      std::vector<std::string> requests;
    };
    auto read = [&](bool land) {
      FakePieceRequests rq = l.make();
      // This flag is the sole difference between the two reads: it makes the fake put a stored
      // piece that fits straight into the buffer.
      rq.land = land;
      std::vector<char> buf(size_t(l.size), '\x33');
      long length = -1;
      Read r;
      r.rc = channelIntoBuffer(rq, l.segmented, l.dataLength, buf.data(), l.size, &length);
      r.step = rq.step;
      r.length = length;
      // Bytes behind the reported length are left out of the comparison. The lower bound of 0
      // keeps a negative length from becoming a huge unsigned count.
      r.bytes.assign(buf.data(), size_t(std::max(0L, length)));
      r.requests = rq.requests;
      return r;
    };
    const Read arrays = read(false), inPlace = read(true);
    EXPECT_EQ(inPlace.rc, arrays.rc);
    EXPECT_EQ(inPlace.step, arrays.step);
    EXPECT_EQ(inPlace.length, arrays.length);
    EXPECT_TRUE(inPlace.bytes == arrays.bytes);
    EXPECT_EQ(inPlace.requests, arrays.requests);
  }
}

FakePieceRequests segmentedSubShots(size_t subs, size_t segs, size_t segBytes) {
  FakePieceRequests rq;
  rq.subShots.resize(subs);
  // The seed is s * 10 + g, counted from 0, so the third segment of the second sub-shot has seed
  // 12.
  for (size_t s = 0; s < subs; ++s)
    for (size_t g = 0; g < segs; ++g)
      rq.subShots[s].segments.push_back(piece("ZLIB", samples(segBytes, unsigned(s * 10 + g))));
  return rq;
}

TEST(ChannelIntoBuffer, SegmentedChannelWalksSegmentsOfEverySubShot) {
  FakePieceRequests rq = segmentedSubShots(2, 3, 100);
  std::vector<char> buf(600);
  long length = -1;
  // The buffer is larger than the channel, so a full buffer cannot end the walk. Asking for
  // segment 4 of sub-shot 1 is how the reader learns that the sub-shot has ended. After the third
  // segment of sub-shot 2 all 600 announced bytes are in, and no further segment is tried.
  EXPECT_EQ(channelIntoBuffer(rq, true, 600, buf.data(), 1000, &length), 0);
  EXPECT_EQ(length, 600);
  EXPECT_EQ(rq.requests, (std::vector<std::string>{"SEG 1 1", "SEG 1 2", "SEG 1 3", "SEG 1 4",
                                                   "SEG 2 1", "SEG 2 2", "SEG 2 3"}));
  EXPECT_EQ(std::string(buf.data() + 500, 100), samples(100, 12));
}

TEST(ChannelIntoBuffer, SegmentedChannelStopsWhenTheBufferIsFull) {
  FakePieceRequests rq = segmentedSubShots(1, 3, 100);
  std::vector<char> buf(300);
  long length = -1;
  EXPECT_EQ(channelIntoBuffer(rq, true, 300, buf.data(), 300, &length), 0);
  EXPECT_EQ(length, 300);
  // There is no request for a fourth segment, since the buffer has no room left once the third is
  // in.
  EXPECT_EQ(rq.requests.size(), 3u);
}

TEST(ChannelIntoBuffer, SegmentedChannelOfOneSubShotEndsAtTheRefusal) {
  FakePieceRequests rq = segmentedSubShots(2, 2, 100);
  rq.spansSubShots = false;
  std::vector<char> buf(400);
  long length = -1;
  // With a single sub-shot the missing third segment ends the channel: the result is 0 with 200
  // bytes, although 400 were announced and the fake holds a second sub-shot.
  EXPECT_EQ(channelIntoBuffer(rq, true, 400, buf.data(), 400, &length), 0);
  EXPECT_EQ(length, 200);
  EXPECT_EQ(rq.requests.back(), "SEG 1 3");
}

TEST(ChannelIntoBuffer, SegmentFailureOtherThanNotFoundEndsTheRead) {
  FakePieceRequests rq = segmentedSubShots(2, 3, 100);
  rq.subShots[0].segments[1] = flipped(rq.subShots[0].segments[1], 3);
  std::vector<char> buf(600);
  long length = -1;
  // A damaged segment must not be mistaken for the end of a sub-shot, or the read would go on with
  // a gap in the data and report success.
  EXPECT_EQ(channelIntoBuffer(rq, true, 600, buf.data(), 600, &length), -118);
  EXPECT_EQ(rq.step, 7052);
  EXPECT_GE(length, 100);
  EXPECT_EQ(rq.requests.back(), "SEG 1 2");
}

TEST(ChannelIntoBuffer, EmptySegmentsDoNotLoopForever) {
  FakePieceRequests rq;
  rq.subShots.resize(1);
  rq.subShots[0].segments.assign(1000, piece("", ""));
  std::vector<char> buf(100);
  long length = -1;
  EXPECT_EQ(channelIntoBuffer(rq, true, 100, buf.data(), 100, &length), 0);
  EXPECT_EQ(length, 0);
  // A segment without bytes advances neither the length nor the room left, so the walk ends after
  // the first one instead of asking for all 1000.
  EXPECT_EQ(rq.requests.size(), 1u);
}

TEST(ChannelIntoArray, HoldsEverySubShotWhateverTheChannelLengthSays) {
  // The channel's length may count one sub-shot, all of them, or fewer bytes than the
  // first piece: the array form delivers what the buffer form delivers into a large buffer.
  const std::string all = samples(300, 1) + samples(200, 2);
  for (long dataLength : {0L, 100L, 300L, 400L, 500L, 800L}) {
    SCOPED_TRACE(dataLength);
    FakePieceRequests rq = twoSubShots("GZIP");
    char* data = nullptr;
    long length = -1;
    ASSERT_EQ(channelIntoArray(rq, false, dataLength, &data, &length), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data, size_t(length)), all);
    EXPECT_EQ(rq.requests, (std::vector<std::string>{"CH 1", "CH 2"}));
    // The array belongs to the caller, who frees it with delete[].
    delete[] data;

    FakePieceRequests buffered = twoSubShots("GZIP");
    std::vector<char> buf(1000);
    long bufferLength = -1;
    ASSERT_EQ(
        channelIntoBuffer(buffered, false, dataLength, buf.data(), long(buf.size()), &bufferLength),
        0);
    EXPECT_EQ(bufferLength, length);
  }

  // Many sub-shots each longer than the array so far.
  FakePieceRequests many;
  std::string joined;
  for (unsigned sub = 1; sub <= 9; ++sub) {
    many.subShots.emplace_back();
    many.subShots.back().channel = piece("ZLIB", samples(100 * sub, sub));
    joined += samples(100 * sub, sub);
  }
  char* data = nullptr;
  long length = -1;
  // The pieces add up to 100 + 200 + ... + 900 = 4500 bytes while 100 are announced, so the array
  // has to grow and keep what it already holds.
  ASSERT_EQ(channelIntoArray(many, false, 100, &data, &length), 0);
  EXPECT_EQ(std::string(data, size_t(length)), joined);
  delete[] data;
}

TEST(ChannelIntoArray, PeerLengthsThatCannotSizeAnArrayFail) {
  struct Case {
    const char* name;
    bool segmented;
    long dataLength;
    long raw;
    int code;
  };
  const Case cases[] = {
      {"NegativeRaw", false, 0, -5, -114},
      {"HugeRaw", false, 0, long(1) << 62, -10},
      {"NegativeSegmentedLength", true, -5, 10, -114},
      {"HugeSegmentedLength", true, long(1) << 62, 10, -10},
  };
  // A negative length gives -114, and one of 2^62 bytes gives -10. Unsegmented channels are sized
  // by the raw length of the piece, segmented ones by the channel length, hence the different
  // columns that carry the bad value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePieceRequests rq;
    rq.subShots.resize(1);
    rq.subShots[0].channel = piece("", "");
    rq.subShots[0].channel.rawLength = c.raw;
    // Starts as a non-null address, so the check below proves that a failing call sets the pointer
    // to null.
    char* data = reinterpret_cast<char*>(&rq);
    long length = -1;
    EXPECT_EQ(channelIntoArray(rq, c.segmented, c.dataLength, &data, &length), c.code);
    EXPECT_EQ(data, nullptr);
  }
}

TEST(SegmentReads, BufferAndArrayFormsCheckRoomAndLengths) {
  FakePieceRequests rq = segmentedSubShots(1, 2, 100);
  rq.subShots[0].segments[1].rawLength = -5;
  std::vector<char> buf(100);
  long length = -1;
  // One byte too few is refused before anything is delivered: the length goes from -1 to 0. The
  // same segment is then read into 100 bytes without trouble.
  EXPECT_EQ(segmentIntoBuffer(rq, 1, buf.data(), 99, &length), -113);
  EXPECT_EQ(rq.step, 7051);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(segmentIntoBuffer(rq, 1, buf.data(), 100, &length), 0);
  EXPECT_EQ(std::string(buf.data(), 100), samples(100, 0));

  char* data = nullptr;
  EXPECT_EQ(segmentIntoArray(rq, 1, &data, &length), 0);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, 100), samples(100, 0));
  delete[] data;
  EXPECT_EQ(segmentIntoArray(rq, 2, &data, &length), -114);
  // The pointer still held the array freed above, so resetting it on failure keeps the caller from
  // freeing it twice.
  EXPECT_EQ(data, nullptr);
  // The sub-shot has two segments, so the third gives the code for a segment that does not exist.
  EXPECT_EQ(segmentIntoArray(rq, 3, &data, &length), -20008);
  EXPECT_EQ(data, nullptr);
}

}  // namespace
