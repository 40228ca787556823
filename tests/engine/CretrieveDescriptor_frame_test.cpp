// Decoded frames of the descriptor over both paths (line protocol and gRPC): every method
// against sound and faulty pieces, with the code, the failing step, the bytes produced and
// the caller's buffer checked.
#include "CretrieveDescriptor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CFerrydComm.h"
#include "engine_fixture.h"
#include "grpc_double.h"
#include "line_peer.h"
#include "voridevedoz.h"

using namespace enginefx;

namespace {

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string, not an
// error, so a missing image would show up later as failing JPEG-LS cases.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Gives a complete zlib stream of raw. The buffer starts at the worst-case size; compress2 then
// sets n to the real size, and the resize cuts off the unused tail.
std::string zlibOf(const std::string& raw) {
  uLongf n = compressBound(uLong(raw.size()));
  std::string z(n, '\0');
  compress2(reinterpret_cast<Bytef*>(&z[0]), &n, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), 6);
  z.resize(n);
  return z;
}

// Raw deflate of raw (no zlib header or check value).
std::string deflateOf(const std::string& raw) {
  z_stream s{};
  // Negative window bits select raw deflate with a 32 KB window, without header and check value.
  deflateInit2(&s, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // With deflateBound bytes of output, the single Z_FINISH call can finish the stream, so no loop
  // is needed. total_out then holds the real length.
  std::string out(deflateBound(&s, uLong(raw.size())), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  s.avail_in = uInt(raw.size());
  s.next_out = reinterpret_cast<Bytef*>(&out[0]);
  s.avail_out = uInt(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// One frame as the peer announces it, together with what FrameData must make of it. dataLength is
// the announced length and may differ on purpose from what bytes decodes to; an empty expected
// means that the content is not compared.
struct Case {
  const char* what;
  std::string bytes;
  const char* method;
  long dataLength;
  long size;  // the caller's buffer
  int code;
  int step;              // 0: not checked
  long produced;         // bytes written, -1: not checked
  std::string expected;  // the bytes written on success
};

std::vector<Case> frameCases() {
  const std::string raw(3000, 'r');
  std::string pattern(4000, '\0');
  // Because 31 and 251 have no common factor, the pattern runs through 251 different byte values
  // before it repeats, so a shifted or swapped part of the output does not go unnoticed.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = char(i * 31 % 251);
  const std::string image = readFile(std::string(VDZ_SOURCE_DIR) + "/tests/data/jpegls/t16e0.jls");
  const long pixels = 256 * 256 * 2;
  // One bit in the middle of the compressed stream is turned over; header and length stay intact,
  // so the damage has to be found while inflating or by the check value.
  std::string flipped = zlibOf(pattern);
  flipped[flipped.size() / 2] = char(flipped[flipped.size() / 2] ^ 0x10);
  // A length mismatch gives -114 with a step that depends on the method. For example, 3000 stored
  // bytes announced as 3001 fail although the buffer of 4000 would hold them. Eight bytes of 0xff
  // start with block type 3, which deflate reserves. An empty JPEG-LS frame counts as success with
  // 0 bytes, whatever length was announced.
  return {
      {"stored", raw, "NONE", 3000, 3000, 0, 0, 3000, raw},
      {"stored with one byte more announced", raw, "NONE", 3001, 4000, -114, 11018, 0, ""},
      {"zlib", zlibOf(pattern), "ZLIB", 4000, 4000, 0, 0, 4000, pattern},
      {"zlib announced one byte short", zlibOf(pattern), "ZLIB", 3999, 4000, -114, 11013, -1, ""},
      {"zlib with a flipped byte", flipped, "ZLIB", 4000, 4000, -118, 11012, -1, ""},
      {"raw deflate", deflateOf(pattern), "GZIP", 4000, 4000, 0, 0, 4000, pattern},
      {"raw deflate of a reserved block type", std::string(8, '\xff'), "GZIP", 4000, 4000, -117,
       11014, -1, ""},
      {"raw deflate announced one byte long", deflateOf(pattern), "GZIP", 4001, 4001, -114, 11015,
       4000, ""},
      {"JPEG-LS", image, "JPEG-LS", pixels, pixels, 0, 0, pixels, ""},
      {"JPEG-LS that is no image", "not an image", "JPEG-LS", pixels, pixels, -119, 11016, -1, ""},
      {"JPEG-LS larger than announced, buffer as announced", image, "JPEG-LS", 1000, 1000, -119,
       11016, -1, ""},
      {"JPEG-LS smaller than announced", image, "JPEG-LS", pixels + 2, pixels + 2, -114, 11017,
       pixels, ""},
      {"JPEG-LS without bytes", "", "JPEG-LS", pixels, pixels, 0, 0, 0, ""},
      {"buffer one byte short", raw, "NONE", 3000, 2999, -113, 11011, 0, ""},
  };
}

// Fill value for the caller's buffer; a byte that still has it is taken as not written.
constexpr char kGuard = '\x5a';

// Runs every case as frame n of channel 2 through d; set stores a frame on the peer.
template <typename Store>
void runCases(CretrieveDescriptor& d, Store set) {
  std::vector<Case> cases = frameCases();
  // Frames are numbered from 1 in table order, and the peer holds them all before the first is
  // fetched.
  for (size_t i = 0; i < cases.size(); ++i) set(int(i) + 1, cases[i]);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const int frame = int(i) + 1;
    // 64 guard bytes follow the c.size bytes that FrameData is told about, so a decoder that runs
    // past the announced buffer changes one of them.
    std::vector<char> buf(size_t(c.size) + 64, kGuard);
    long length = -1;
    EXPECT_EQ(d.FrameData(2, frame, buf.data(), c.size, &length), c.code);
    if (c.step != 0) {
      EXPECT_EQ(d.errorStep, c.step);
    }
    if (c.produced >= 0) {
      EXPECT_EQ(length, c.produced);
    }
    // Holds for failing cases too, even where the exact number of bytes produced is left open.
    EXPECT_LE(length, c.size);
    for (size_t k = size_t(c.size); k < buf.size(); ++k) ASSERT_EQ(buf[k], kGuard) << k;
    if (!c.expected.empty()) {
      EXPECT_EQ(std::string(buf.data(), c.expected.size()), c.expected);
    }
    // A buffer that is too small is refused before anything is copied: all of its 2999 bytes must
    // still be the guard value.
    if (c.code == -113) {
      EXPECT_EQ(std::string(buf.data(), size_t(c.size)), std::string(size_t(c.size), kGuard));
    }
    // The attributes of the frame fetched last.
    EXPECT_EQ(d.frameKey[0], 2);
    // The attributes belong to the fetched frame even when decoding failed. frameDataLength is the
    // announced value, so it is 3001 for the second case, not the 3000 bytes that exist.
    EXPECT_EQ(d.frameKey[1], frame);
    EXPECT_EQ(d.frameDataLength, c.dataLength);
    EXPECT_STREQ(d.frameMethod, c.method);
  }
}

// Descriptor opened over the line protocol against a local peer, without any location lookup.
class FramesV1 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(peer.start(), 0);
    // TEST_PORT leads the connection to the peer although SetDirect is given 9825. It is static,
    // so TearDown has to set it back to 0 for later tests.
    CFerrydComm::TEST_PORT = peer.port();
    loadLine(peer, SHOT, 1);
    CretrieveDescriptor::SetCritical();
    int h = 0;
    d = CretrieveDescriptor::newDescriptor(&h);
    ASSERT_EQ(d->SetDirect(DIAG, "127.0.0.1", pathOf(SHOT, 1).c_str(), SHOT, 1, 9825, 0), 0);
    ASSERT_EQ(d->Open(), 0);
  }
  void TearDown() override {
    d->Close();
    CretrieveDescriptor::deleteDescriptor(d->handle);
    CFerrydComm::TEST_PORT = 0;
    peer.stop();
  }
  LinePeer peer;
  std::shared_ptr<CretrieveDescriptor> d;
};

// The same setup over gRPC. Here the port is part of the host text, and useV2 is checked before
// Open so that the cases cannot run over the wrong protocol.
class FramesV2 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server.start(), 0);
    loadGrpc(server, SHOT, 1);
    CretrieveDescriptor::SetCritical();
    int h = 0;
    d = CretrieveDescriptor::newDescriptor(&h);
    std::string host = "127.0.0.1:" + std::to_string(server.port());
    ASSERT_EQ(d->SetDirect(DIAG, host.c_str(), pathOf(SHOT, 1).c_str(), SHOT, 1, 443, 0), 0);
    ASSERT_TRUE(d->useV2);
    ASSERT_EQ(d->Open(), 0);
  }
  void TearDown() override {
    d->Close();
    CretrieveDescriptor::deleteDescriptor(d->handle);
  }
  GrpcDouble server;
  std::shared_ptr<CretrieveDescriptor> d;
};

}  // namespace

TEST_F(FramesV1, every_method_decodes_or_ends_with_its_code_and_step) {
  runCases(*d, [&](int frame, const Case& c) {
    peer.setFrame(pathOf(SHOT, 1), DIAG, SHOT, 1, 2, frame,
                  LinePeer::Blob{c.bytes, c.method, c.dataLength, "GRAY16", 256, 256});
  });
}

TEST_F(FramesV2, every_method_decodes_or_ends_with_its_code_and_step) {
  runCases(*d, [&](int frame, const Case& c) {
    server.setFrame(DIAG, SHOT, 1, 2, frame,
                    GrpcDouble::Blob{c.bytes, c.method, c.dataLength, "GRAY16", 256, 256});
  });
}

TEST_F(FramesV1, frame_info_copies_the_attributes_and_leaves_them_after_a_refusal) {
  peer.setFrame(pathOf(SHOT, 1), DIAG, SHOT, 1, 2, 1, LinePeer::Blob{"abc", "NONE", 3, "", 3, 1});
  peer.setFrame(pathOf(SHOT, 1), DIAG, SHOT, 1, 2, 2,
                LinePeer::Blob{"abcd", "NONE", 4, std::string(300, 'T'), 2, 2});
  long length = -1;
  char type[512] = "old";
  unsigned w = 0, h = 0;
  // Frame 1 has no type, so the old text in the buffer must be replaced by an empty one.
  ASSERT_EQ(d->FrameInfo(2, 1, &length, type, &w, &h), 0);
  EXPECT_EQ(length, 3);
  EXPECT_STREQ(type, "");  // no image type named
  EXPECT_EQ(w, 3u);
  EXPECT_EQ(h, 1u);
  std::memset(type, 'G', sizeof type);
  // Null is accepted for width and height, which leaves w at the 3 of frame 1 for the check
  // further down.
  ASSERT_EQ(d->FrameInfo(2, 2, &length, type, nullptr, nullptr), 0);
  // Cut to the width of a buffer without a size; nothing written beyond it.
  EXPECT_EQ(std::string(type), std::string(CretrieveDescriptor::TEXT_SIZE - 1, 'T'));
  for (size_t i = CretrieveDescriptor::TEXT_SIZE; i < sizeof type; ++i)
    ASSERT_EQ(type[i], 'G') << i;
  // Frame 3 was never stored. The refusal leaves length at the 4 of frame 2 and w at the 3 of
  // frame 1.
  EXPECT_EQ(d->FrameInfo(2, 3, &length, type, &w, &h), -20005);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(w, 3u);
  // Attribute requests only: no data was asked for.
  EXPECT_EQ(peer.count("GS,FRDT"), 0);
  EXPECT_EQ(peer.count("GT,FRDT"), 3);
}

TEST_F(FramesV1, frame_info2_tells_lengths_that_are_not_whole_pixels_of_the_type) {
  // The result is 0 when the length equals width * height * bytes per pixel, otherwise 1. For 640
  // x 480, GRAY16 needs 614400 bytes; the same length as GRAY8, which needs 307200, gives 1.
  const struct {
    const char* type;
    long dataLength;
    int expected;
  } rows[] = {
      {"GRAY16", 640 * 480 * 2, 0},     {"GRAY16", 640 * 480 * 2 - 1, 1},
      {"GRAY16", 640 * 480 * 2 + 1, 1}, {"GRAY8", 640 * 480 * 2, 1},
      {"GRAY8", 640 * 480, 0},          {"BGR", 640 * 480 * 3, 0},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    peer.setFrame(pathOf(SHOT, 1), DIAG, SHOT, 1, 2, int(i) + 1,
                  LinePeer::Blob{"x", "NONE", rows[i].dataLength, rows[i].type, 640, 480});
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    SCOPED_TRACE(std::string(rows[i].type) + " " + std::to_string(rows[i].dataLength));
    long length = 0;
    unsigned length32 = 0;
    // A result of 1 is no refusal: the length is still delivered, here and in the variant with a
    // 32-bit length.
    EXPECT_EQ(retrieveFrameInfo2_ex(d->handle, 2, int(i) + 1, &length, nullptr, nullptr, nullptr),
              rows[i].expected);
    EXPECT_EQ(length, rows[i].dataLength);
    EXPECT_EQ(retrieveFrameInfo2(d->handle, 2, int(i) + 1, &length32, nullptr, nullptr, nullptr),
              rows[i].expected);
    EXPECT_EQ(length32, unsigned(rows[i].dataLength));
  }
}
