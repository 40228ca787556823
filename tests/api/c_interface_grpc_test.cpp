// The C interface on the gRPC path: a direct open at the data service's test double, whose
// channel pieces carry every storage form and the faults of the pieces and the stream.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "grpc_double.h"
#include "voridevedoz.h"

namespace {

using namespace enginefx;

// Serves one channel in many storage forms and with stream faults, and checks the code that both
// data calls return for each. The helpers make a 2000-byte pattern and its zlib and raw deflate
// forms, from which the table builds good, damaged and mislabelled pieces. One descriptor stays
// open for all rows, so a failed read must leave it usable for the next. The piece and the fault
// have to be set on the double before each read.
std::string samples(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 11 + (i >> 4)) & 0xff);
  return s;
}

std::string zlibOf(const std::string& raw) {
  // compressBound gives the worst case; compress2 then sets n to the real size, and the string is
  // cut to it.
  uLongf n = compressBound(uLong(raw.size()));
  std::string z(n, '\0');
  compress2(reinterpret_cast<Bytef*>(&z[0]), &n, reinterpret_cast<const Bytef*>(raw.data()),
            uLong(raw.size()), 6);
  z.resize(n);
  return z;
}

std::string deflateOf(const std::string& raw) {
  std::string z = zlibOf(raw);
  // The header takes 2 bytes and the check value 4, hence a length of size - 6 from offset 2.
  return z.substr(2, z.size() - 6);  // without the zlib header and check value
}

TEST(CInterfaceGrpc, PiecesOfEveryFormAndFaultGiveTheirCodes) {
  GrpcDouble server;
  ASSERT_NE(server.start(), 0);
  loadGrpc(server, SHOT, 1);
  const std::string raw = samples(2000);  // channel 1's DataLength
  std::string badCheck = zlibOf(raw);
  // Flips one bit of the trailing check value, so the data still inflates and only the check can
  // fail.
  badCheck.back() = char(badCheck.back() ^ 1);
  struct Case {
    const char* name;
    GrpcDouble::Blob blob;
    GrpcDouble::Fault fault;
    int code;
  };
  using F = GrpcDouble::Fault;
  const Case cases[] = {
      {"zlib", {zlibOf(raw), "ZLIB", 2000, "", 0, 0}, F::None, 0},
      {"raw deflate", {deflateOf(raw), "GZIP", 2000, "", 0, 0}, F::None, 0},
      {"stored", {raw, "NONE", 2000, "", 0, 0}, F::None, 0},
      {"raw length one more", {zlibOf(raw), "ZLIB", 2001, "", 0, 0}, F::None, -114},
      {"stored one short", {raw.substr(1), "NONE", 2000, "", 0, 0}, F::None, -114},
      {"bad check value", {badCheck, "ZLIB", 2000, "", 0, 0}, F::None, -118},
      {"cut raw deflate", {deflateOf(raw).substr(0, 40), "GZIP", 2000, "", 0, 0}, F::None, -117},
      {"image method", {raw, "JPEG-LS", 2000, "", 0, 0}, F::None, -115},
      {"no meta", {zlibOf(raw), "ZLIB", 2000, "", 0, 0}, F::NoMeta, -598},
      {"short stream", {zlibOf(raw), "ZLIB", 2000, "", 0, 0}, F::Short, -597},
      {"huge length", {zlibOf(raw), "ZLIB", 2000, "", 0, 0}, F::HugeLength, -596},
  };
  std::string host = "127.0.0.1:" + std::to_string(server.port());
  int h = retrieveOpenDirect(DIAG, host.c_str(), pathOf(SHOT, 1).c_str(), SHOT, 1, 443);
  ASSERT_GT(h, 0) << retrieveErrorMessage(h);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.setData(DIAG, SHOT, 1, 1, c.blob);
    server.fault("GetChData", c.fault);
    // Larger than the 2001 bytes announced in one row, so no failure here comes from lack of room.
    std::vector<char> buf(2100, '\x33');
    long length = -1;
    EXPECT_EQ(retrieveChData_ex(h, 1, buf.data(), buf.size(), &length), c.code);
    if (c.code == 0) {
      EXPECT_EQ(std::string(buf.data(), size_t(length)), raw);
    }
    // Starts as a non-null address, so a null pointer after a failure shows that the call cleared
    // it.
    char* data = reinterpret_cast<char*>(&h);
    int length32 = -1;
    EXPECT_EQ(retrieveChData_sa(h, 1, &data, &length32), c.code);
    EXPECT_EQ(data == nullptr, c.code != 0);
    // Only an array from a successful call is handed back, never the address of h.
    cleanup_byte_array(c.code == 0 ? data : nullptr);
  }
  EXPECT_EQ(retrieveClose(h), 0);
  retrieveRelease();
  server.stop();
}

}  // namespace
