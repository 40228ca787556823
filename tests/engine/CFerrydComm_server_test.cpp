// The client half against the test transfer server on loopback: a whole session with its
// recorded transcript, every fault of the server mapped to the reader's code and step in
// bounded time, connection setup and the accepting server half.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CFerrydComm.h"
#include "CParamSet.h"
#include "CZipShot.h"
#include "loopback.h"
#include "sample_shots.h"
#include "transfer_server.h"

// Huge announced lengths must come back as a failed allocation, not as an abort.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using ferryd_test::Fault;
using ferryd_test::FaultKind;
using ferryd_test::TransferServer;

// Time limits that only guard against a hang: a loaded machine never decides a result.
constexpr auto kHangGuard = std::chrono::seconds(30);
// The most a read under the client's one-second reply limit may take on a loaded machine;
// the server's stalls last an hour, so a read that waited for the server still shows.
constexpr auto kBoundedRead = std::chrono::seconds(20);

const char* kPath = "vol1";  // the media; the client writes \\127.0.0.1\vol1
const char* kDiag = "Magnetics";

// The sample archives are written once for the suite and shared by its tests, while each test gets
// a new server. Armed faults, recorded request lines and connection numbers therefore start
// afresh, and a test must not change the files under root_.
class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the X characters in place, so the name has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/ferryd_server_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root_ = dir;
    std::string error;
    ASSERT_TRUE(ferryd_test::writeSampleShots(
        root_, ferryd_test::SampleShot(), VDZ_SOURCE_DIR "/tests/data/jpegls/t16e3.jls", &error))
        << error;
  }
  static void TearDownTestSuite() {
    const std::string cmd = "rm -rf '" + root_ + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", root_.c_str());
  }
  void SetUp() override {
    TransferServer::Options o;
    o.root = root_;
    o.commandTimeout = 5;
    server_ = std::make_unique<TransferServer>(o);
    ASSERT_TRUE(server_->start());
  }
  // A fault test can leave the server in the middle of an hour-long stall. Timing stop() shows
  // that it breaks off such a stall instead of waiting for it.
  void TearDown() override {
    const auto start = std::chrono::steady_clock::now();
    server_->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kHangGuard);
  }

  // A connected and opened client with a one-second reply limit.
  std::unique_ptr<CFerrydComm> open() {
    // ASSERT macros return without a value and cannot be used in a function that returns one, so
    // failures here are recorded with EXPECT and the client is returned anyway. The reply to the
    // opening command is consumed here; the next reply read by the caller thus belongs to the
    // caller's own first command.
    auto c = std::make_unique<CFerrydComm>();
    c->replyTimeout = 1;
    c->commandTimeout = 1;
    EXPECT_TRUE(c->Setup(server_->port(), "127.0.0.1"));
    EXPECT_TRUE(c->sendOPEN2(0));
    char* status = nullptr;
    char* body = nullptr;
    long length = 0;
    EXPECT_TRUE(c->recvAck(&status, &body, &length, 0));
    EXPECT_STREQ(status, "OK");
    delete[] status;
    delete[] body;
    return c;
  }

  static std::string root_;
  std::unique_ptr<TransferServer> server_;
};

std::string ServerTest::root_;

// Holds copies of a reply's parts, so tests need not free the reader's buffers. ok tells whether a
// reply was read in full, not whether the server agreed: a refusal has ok true and status "NG".
struct Params {
  bool ok = false;
  std::string status, body, data;
};

// Reads one reply with a data part and frees what the reader allocated. The pointers start as
// null, so parts that a failed read did not deliver stay empty strings and the deletes do nothing.
Params gs(CFerrydComm& c, int extra = 0) {
  Params p;
  char *status = nullptr, *body = nullptr, *data = nullptr;
  unsigned bodyLength = 0;
  long dataLength = 0;
  p.ok = c.recvParamsAndData(&status, &body, &bodyLength, &data, &dataLength, extra);
  if (status) p.status = status;
  // Body and data are copied by length, because binary channel data may contain zero bytes that
  // would end a C string early.
  if (body) p.body.assign(body, bodyLength);
  if (data) p.data.assign(data, static_cast<std::size_t>(dataLength));
  delete[] status;
  delete[] body;
  delete[] data;
  return p;
}

// Turns a data reply back into the raw bytes, using the DataLength and CompressionMethod values in
// its body. Any method other than ZLIB or GZIP, such as NONE, returns the data as received. A
// failed decompression returns a readable marker, so the comparison in the calling test fails and
// names the cause.
std::string decode(const Params& p) {
  const long raw = CFerrydComm::getAckParameterInt64("DataLength", p.body.c_str());
  char* m = CFerrydComm::getAckParameterString("CompressionMethod", p.body.c_str());
  const std::string method = m ? m : "";
  delete[] m;
  std::string out(static_cast<std::size_t>(raw), '\0');
  if (method == "ZLIB") {
    uLongf len = static_cast<uLongf>(raw);
    if (uncompress(reinterpret_cast<Bytef*>(&out[0]), &len,
                   reinterpret_cast<const Bytef*>(p.data.data()), p.data.size()) != Z_OK)
      return "<zlib failed>";
    // len now holds the size really produced. Shrinking to it makes short output differ in length
    // from the expected bytes instead of being padded with zeros.
    out.resize(len);
  } else if (method == "GZIP") {
    long len = raw;
    if (CZipShot::ungz_l(&out[0], &len, p.data.data(), static_cast<long>(p.data.size())) != 0)
      return "<raw deflate failed>";
    out.resize(static_cast<std::size_t>(len));
  } else {
    out = p.data;
  }
  return out;
}

// Everything runs on one connection, and the transcript compared at the end lists the requests in
// the order they are sent. A request added, removed or moved here needs the same change in the
// expected list.
TEST_F(ServerTest, whole_session_fetches_parameters_and_data_and_is_recorded) {
  auto c = open();
  ASSERT_TRUE(c->sendCONFIG(3));
  char *status = nullptr, *body = nullptr;
  long length = 0;
  ASSERT_TRUE(c->recvAck(&status, &body, &length, 0));
  EXPECT_STREQ(status, "OK");
  delete[] status;
  delete[] body;

  ASSERT_TRUE(c->sendGS_SHOT_PRM(kPath, kDiag, 99, 1));
  Params p = gs(*c);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(ferryd_test::paramValue(p.data, "ChannelNumber"), "4");

  ASSERT_TRUE(c->sendGS_CH_PRM(kPath, kDiag, 99, 1, 2));
  p = gs(*c);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(ferryd_test::paramValue(p.data, "SignalName"), "Sig2");

  ASSERT_TRUE(c->sendGS_SN_PRM(kPath, kDiag, 99, 2, "Sig3"));
  p = gs(*c);
  ASSERT_TRUE(p.ok);
  // The lookup by signal name reports the channel it found in the reply body, not in the data
  // part: Sig3 is channel 3.
  EXPECT_EQ(CFerrydComm::getAckParameterUInt("ChannelNumber", p.body.c_str()), 3u);

  struct DataCase {
    unsigned sub;
    int ch;
    const char* method;
  };
  // The four combinations of sub-shot and channel take decode() through all three of its branches:
  // GZIP for sub-shot 1, then NONE and ZLIB for sub-shot 2.
  for (const DataCase& d : {DataCase{1, 1, "GZIP"}, DataCase{1, 2, "GZIP"}, DataCase{2, 1, "NONE"},
                            DataCase{2, 2, "ZLIB"}}) {
    SCOPED_TRACE(std::to_string(d.sub) + "/" + std::to_string(d.ch));
    ASSERT_TRUE(c->sendGS_CH_DAT(kPath, kDiag, 99, d.sub, d.ch));
    p = gs(*c, 120);
    ASSERT_TRUE(p.ok);
    EXPECT_NE(p.body.find(std::string("CompressionMethod=") + d.method), std::string::npos)
        << p.body;
    EXPECT_EQ(decode(p), ferryd_test::sampleChannelBytes(d.ch, d.sub));
  }
  for (unsigned sub : {1u, 2u})
    for (int seg = 1; seg <= ferryd_test::kSampleSegments; ++seg) {
      ASSERT_TRUE(c->sendGS_SEGMENT_DAT(kPath, kDiag, 99, sub, 3, seg));
      p = gs(*c);
      ASSERT_TRUE(p.ok);
      EXPECT_EQ(decode(p), ferryd_test::sampleSegmentBytes(seg, sub));
    }
  // Segment 4 is one past the last. The refusal is still a complete reply, so ok stays true and
  // only the status and body tell of it.
  ASSERT_TRUE(c->sendGS_SEGMENT_DAT(kPath, kDiag, 99, 1, 3, 4));
  p = gs(*c);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.status, "NG");
  EXPECT_EQ(p.body, "GS,20008,Segment data not found");

  // This form is answered by parameters alone, so it is read with recvAck and no data part is
  // expected. The length fits the image: 131072 bytes at 2 bytes per MONO16 pixel and 256 pixels
  // per row make 256 rows.
  ASSERT_TRUE(c->sendGET_FRAME_DAT(kPath, kDiag, 99, 2, 4, 1));
  ASSERT_TRUE(c->recvAck(&status, &body, &length, 0));
  EXPECT_STREQ(status, "OK");
  EXPECT_EQ(CFerrydComm::getAckParameterUInt("Frame_X", body), 256u);
  EXPECT_EQ(CFerrydComm::getAckParameterInt64("DataLength", body), 131072);
  char* type = CFerrydComm::getAckParameterString("ImageType", body);
  EXPECT_STREQ(type, "MONO16");
  delete[] type;
  delete[] status;
  delete[] body;
  ASSERT_TRUE(c->sendGS_FRAME_DAT(kPath, kDiag, 99, 1, 4, 2));
  p = gs(*c);
  ASSERT_TRUE(p.ok);
  EXPECT_NE(p.body.find("CompressionMethod=JPEG-LS"), std::string::npos);
  EXPECT_EQ(p.data.substr(0, 2), "\xff\xd8");  // a JPEG-LS start-of-image marker

  // A file comes in two exchanges: GET_FILE is answered with its length and path, then SEND_FILE
  // starts the transfer. The total announced by the second must equal the length given by the
  // first.
  ASSERT_TRUE(c->sendGET_FILE(kPath, kDiag, 99, 1));
  ASSERT_TRUE(c->recvAck(&status, &body, &length, 0));
  const long fileLength = CFerrydComm::getAckParameterInt64("Length", body);
  char* common = CFerrydComm::getAckParameterString("CommonPath", body);
  EXPECT_STREQ(common, "Magnetics/000000-000099/Magnetics-99-1.zip");
  delete[] common;
  delete[] status;
  delete[] body;
  ASSERT_TRUE(c->sendSEND_FILE());
  long total = 0;
  ASSERT_TRUE(c->recvAckToSendFile(&status, &total));
  delete[] status;
  EXPECT_EQ(total, fileLength);
  std::vector<char> piece(7000);
  long got = 0;
  // A read may deliver 0 bytes without failing, so got alone could not end this loop if the server
  // went quiet. The guard ends it after 1000 reads, enough for 7,000,000 bytes in full pieces, and
  // the comparison below then reports the shortfall.
  for (int guard = 0; got < total && guard < 1000; ++guard) {
    int received = 0;
    ASSERT_TRUE(c->recvDataToSendFile(piece.data(), static_cast<int>(piece.size()), &received));
    got += received;
  }
  EXPECT_EQ(got, total);
  ASSERT_TRUE(c->sendCLOSE());
  c.reset();
  // The server takes the last line on its own thread.
  std::vector<std::string> lines;
  // Polls until the closing line shows up. If the time runs out, the lines gathered so far go into
  // the comparison, which then shows what is absent.
  for (const auto until = std::chrono::steady_clock::now() + kHangGuard;
       std::chrono::steady_clock::now() < until;) {
    lines = server_->requestLines(1);
    if (!lines.empty() && lines.back() == "CL") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string at = "\\\\127.0.0.1\\vol1,Magnetics,99,";
  // The first entry comes from open(), before the test's own requests. Later ones join the
  // command, the media path, the diagnostic, the shot, the sub-shot and any channel or segment, so
  // channel 2 of sub-shot 1 ends in "Magnetics,99,1,2".
  std::vector<std::string> expected = {"OP,2.0.0,0", "CF,ADDTIMEOUT,3", "GS,STPR," + at + "1",
                                       "GS,CHPR," + at + "1,2", "GS,SNPR," + at + "2,Sig3"};
  for (const char* d : {"1,1", "1,2", "2,1", "2,2"}) expected.push_back("GS,CHDT," + at + d);
  for (const char* sub : {"1", "2"})
    for (int seg = 1; seg <= 3; ++seg)
      expected.push_back("GS,SGDT," + at + sub + ",3," + std::to_string(seg));
  expected.push_back("GS,SGDT," + at + "1,3,4");
  expected.push_back("GT,FRDT," + at + "2,4,1");
  expected.push_back("GS,FRDT," + at + "1,4,2");
  expected.push_back("GF," + at + "1");
  expected.push_back("SF");
  expected.push_back("CL");
  EXPECT_EQ(lines, expected);
}

// Two refusals in a row must leave the byte stream in step: if a refusal left unread bytes behind,
// the next reply would start in the wrong place. Channel 9 is beyond the four of the sample shot,
// and shot 12345 has no archive.
TEST_F(ServerTest, refusals_carry_the_server_code_and_leave_the_connection_usable) {
  auto c = open();
  ASSERT_TRUE(c->sendGS_CH_DAT(kPath, kDiag, 99, 1, 9));
  Params p = gs(*c);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.status, "NG");
  EXPECT_EQ(p.body, "GS,20004,Channel data not found");
  ASSERT_TRUE(c->sendGS_SHOT_PRM(kPath, kDiag, 12345, 1));
  p = gs(*c);
  EXPECT_EQ(p.body, "GS,20001,Shot (channel?) data not found");
  ASSERT_TRUE(c->sendGS_SHOT_PRM(kPath, kDiag, 99, 1));
  EXPECT_TRUE(gs(*c).ok);
}

// One injected fault and the outcome expected from the client. value is the argument of the fault,
// such as the byte position to close at or the false length to announce; step is not looked at
// when code is 0.
struct FaultRow {
  const char* name;
  FaultKind kind;
  const char* value;
  int code;  // 0: the read succeeds
  int step;
};

// The step shows how far the read got: 30xxx while reading the header, status and body, 32xxx in
// the data part. A false N is caught in stages. 1 cannot hold a two-letter status and 30 digits
// exceed 64 bits, so both are malformed; 9223372036854775806 still fits but is over the size
// limit; 100000 is accepted and then times out waiting for bytes that do not come. A huge L
// instead reaches the allocation, which fails. A reset reports the system's errno value.
const FaultRow kFaultRows[] = {
    {"stall before reply", FaultKind::StallBeforeReply, "", CFerrydComm::ERR_TIMEOUT, 30001},
    {"stall after header", FaultKind::StallAfterHeader, "", CFerrydComm::ERR_TIMEOUT, 30011},
    {"stall mid body", FaultKind::StallMidBody, "", CFerrydComm::ERR_TIMEOUT, 32007},
    {"one-byte writes", FaultKind::OneByteWrites, "", 0, 0},
    {"truncated body", FaultKind::TruncateBody, "", CFerrydComm::ERR_RECV_FAILED, 30013},
    {"truncated data", FaultKind::TruncateData, "", CFerrydComm::ERR_RECV_FAILED, 32009},
    {"close at header byte 3", FaultKind::CloseAtHeaderByte, "3", CFerrydComm::ERR_CLOSED_IN_HEADER,
     30007},
    {"close before the reply", FaultKind::CloseAtHeaderByte, "0", CFerrydComm::ERR_CLOSED_IN_HEADER,
     30007},
    {"reset", FaultKind::Reset, "", ECONNRESET, 30006},
    {"garbage header", FaultKind::GarbageHeader, "", CFerrydComm::ERR_MALFORMED, 30004},
    {"overlong header", FaultKind::OverlongHeader, "", CFerrydComm::ERR_TOO_LONG, 30004},
    {"N negative", FaultKind::WrongN, "-5", CFerrydComm::ERR_MALFORMED, 30004},
    {"N below the status", FaultKind::WrongN, "1", CFerrydComm::ERR_MALFORMED, 30004},
    {"N of 30 digits", FaultKind::WrongN, "999999999999999999999999999999",
     CFerrydComm::ERR_MALFORMED, 30004},
    {"N huge", FaultKind::WrongN, "9223372036854775806", CFerrydComm::ERR_TOO_LONG, 30014},
    {"N of 1 GiB", FaultKind::WrongN, "1073741827", CFerrydComm::ERR_TOO_LONG, 30014},
    {"N too big for what follows", FaultKind::WrongN, "100000", CFerrydComm::ERR_TIMEOUT, 30011},
    {"L negative", FaultKind::WrongL, "-5", CFerrydComm::ERR_MALFORMED, 32001},
    {"L of 30 digits", FaultKind::WrongL, "999999999999999999999999999999",
     CFerrydComm::ERR_MALFORMED, 32001},
    {"L huge", FaultKind::WrongL, "9223372036854775806", CFerrydComm::ERR_NO_MEMORY, 32006},
    {"L too big for what follows", FaultKind::WrongL, "1000000", CFerrydComm::ERR_TIMEOUT, 32007},
    {"no data part", FaultKind::NoDataPart, "", CFerrydComm::ERR_TIMEOUT, 32002},
};

TEST_F(ServerTest, every_fault_ends_with_its_code_in_bounded_time) {
  for (const FaultRow& row : kFaultRows) {
    SCOPED_TRACE(row.name);
    // All rows share one server but open a new connection each, so the fault uses connection 0,
    // which matches whichever connection the row gets. The 1 selects the first GS,CHDT request.
    server_->setFaults({Fault{0, "GS,CHDT", 1, row.kind, row.value}});
    auto c = open();
    ASSERT_TRUE(c->sendGS_CH_DAT(kPath, kDiag, 99, 1, 2));
    const auto start = std::chrono::steady_clock::now();
    const Params p = gs(*c);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBoundedRead);
    if (row.code == 0) {
      // The reply sent one byte at a time must be put together into the same content as a normal
      // one.
      ASSERT_TRUE(p.ok);
      EXPECT_EQ(decode(p), ferryd_test::sampleChannelBytes(2, 1));
    } else {
      EXPECT_FALSE(p.ok);
      EXPECT_EQ(c->getErrorCode(), row.code);
      EXPECT_EQ(c->getErrorStep(), row.step);
    }
    c->closeClient();
  }
}

TEST_F(ServerTest, file_body_faults_end_with_their_code_in_bounded_time) {
  std::string zipPath;
  CZipShot::CreateCommonPath(&zipPath, kDiag, 99, 1);
  // The reference copy is read straight from the archive folder, here
  // vol1/Magnetics/000000-000099/Magnetics-99-1.zip under the root, so the transfer is compared
  // with the file itself.
  std::ifstream in(root_ + "/" + kPath + "/" + zipPath, std::ios::binary);
  const std::string zipBytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  ASSERT_FALSE(zipBytes.empty());
  // The steps are 31xxx because this overload of recvAck writes the body to a file. The file
  // contents are that body, so a stall right after the header and one halfway through end at the
  // same step, 31011.
  const FaultRow rows[] = {
      {"one-byte writes", FaultKind::OneByteWrites, "", 0, 0},
      {"stall before reply", FaultKind::StallBeforeReply, "", CFerrydComm::ERR_TIMEOUT, 31001},
      {"stall after header", FaultKind::StallAfterHeader, "", CFerrydComm::ERR_TIMEOUT, 31011},
      {"stall mid body", FaultKind::StallMidBody, "", CFerrydComm::ERR_TIMEOUT, 31011},
      {"truncated body", FaultKind::TruncateBody, "", CFerrydComm::ERR_RECV_FAILED, 31013},
      {"close at header byte 2", FaultKind::CloseAtHeaderByte, "2",
       CFerrydComm::ERR_CLOSED_IN_HEADER, 31007},
      {"garbage header", FaultKind::GarbageHeader, "", CFerrydComm::ERR_MALFORMED, 31004},
      {"overlong header", FaultKind::OverlongHeader, "", CFerrydComm::ERR_TOO_LONG, 31004},
      {"N negative", FaultKind::WrongN, "-5", CFerrydComm::ERR_MALFORMED, 31004},
      {"N too big for what follows", FaultKind::WrongN, "99999999", CFerrydComm::ERR_TIMEOUT,
       31011},
  };
  for (const FaultRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The fault is tied to SF, so the GET_FILE exchange before it runs undisturbed and only the
    // transfer is hit.
    server_->setFaults({Fault{0, "SF", 1, row.kind, row.value}});
    auto c = open();
    ASSERT_TRUE(c->sendGET_FILE(kPath, kDiag, 99, 1));
    char *status = nullptr, *body = nullptr;
    long length = 0;
    ASSERT_TRUE(c->recvAck(&status, &body, &length, 0));
    delete[] status;
    delete[] body;
    ASSERT_TRUE(c->sendSEND_FILE());
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const auto start = std::chrono::steady_clock::now();
    // status still holds the address freed above. The read has to overwrite it even when it fails,
    // as the null check below confirms, because status is deleted again at the end of the row.
    const bool ok = c->recvAck(&status, f, &length);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBoundedRead);
    if (row.code == 0) {
      ASSERT_TRUE(ok);
      EXPECT_STREQ(status, "OK");
      EXPECT_EQ(length, static_cast<long>(zipBytes.size()));
      // The stream stands at the end of what was written, and C requires a repositioning between
      // writing and reading the same stream.
      std::rewind(f);
      std::string back(zipBytes.size(), '\0');
      EXPECT_EQ(std::fread(&back[0], 1, back.size(), f), back.size());
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing the whole binary archive.
      EXPECT_TRUE(back == zipBytes);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(status, nullptr);
      EXPECT_EQ(c->getErrorCode(), row.code);
      EXPECT_EQ(c->getErrorStep(), row.step);
    }
    delete[] status;
    std::fclose(f);
  }
}

TEST_F(ServerTest, whole_file_reads_deliver_nothing_while_the_server_stalls) {
  std::string zipPath;
  CZipShot::CreateCommonPath(&zipPath, kDiag, 99, 1);
  std::ifstream in(root_ + "/" + kPath + "/" + zipPath, std::ios::binary);
  const std::string zipBytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  ASSERT_FALSE(zipBytes.empty());
  // The server sends the header and the first half of the file, then stalls.
  server_->setFaults({Fault{0, "SF", 1, FaultKind::StallMidBody, ""}});
  auto c = open();
  ASSERT_TRUE(c->sendGET_FILE(kPath, kDiag, 99, 1));
  char *status = nullptr, *body = nullptr;
  long length = 0;
  ASSERT_TRUE(c->recvAck(&status, &body, &length, 0));
  delete[] status;
  delete[] body;
  ASSERT_TRUE(c->sendSEND_FILE());
  long total = 0;
  ASSERT_TRUE(c->recvAckToSendFile(&status, &total));
  EXPECT_STREQ(status, "OK");
  delete[] status;
  // The header announces the full size although only half of the file will follow, so the caller
  // cannot take the total as a sign of what arrived.
  ASSERT_EQ(total, static_cast<long>(zipBytes.size()));
  std::vector<char> piece(1 << 20);
  std::string got;
  // Starts above zero only so that the loop is entered; from then on it holds the size of the last
  // read, and 0 ends the loop.
  int received = 1;
  const auto start = std::chrono::steady_clock::now();
  while (received > 0) {
    ASSERT_TRUE(c->recvDataToSendFile(piece.data(), static_cast<int>(piece.size()), &received));
    got.append(piece.data(), static_cast<std::size_t>(std::max(received, 0)));
  }
  // What was sent arrives, then a read that waited out the reply time delivers nothing
  // and is no failure.
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBoundedRead);
  EXPECT_EQ(received, 0);
  EXPECT_EQ(c->getErrorCode(), 0);
  // Integer division matches a cut at the rounded-down middle: of 1001 bytes, 500 would arrive.
  EXPECT_EQ(got.size(), zipBytes.size() / 2);
  EXPECT_TRUE(got == zipBytes.substr(0, zipBytes.size() / 2));
}

// No client ever connects, so the one-second idle limit alone has to end the server, and a root
// that does not exist is enough for that. The two stop() calls then run on a server that has
// already stopped.
TEST(TransferServerLife, idle_limit_stops_the_server_and_stop_is_idempotent) {
  TransferServer::Options o;
  o.root = "/nonexistent";
  o.idleSeconds = 1;
  TransferServer s(o);
  ASSERT_TRUE(s.start());
  EXPECT_TRUE(
      s.waitUntilStopped(std::chrono::duration_cast<std::chrono::milliseconds>(kHangGuard)));
  s.stop();
  s.stop();
  EXPECT_TRUE(s.stopped());
}

// These faults change what a reply says and leave its framing intact, so each read succeeds and
// the caller gets the status and body exactly as sent. The lower-case "ok" is not normalised, and
// a refusal without commas arrives as plain text. A null body in a row means the body is not
// compared.
TEST_F(ServerTest, content_faults_reach_the_caller_as_replies) {
  struct Row {
    FaultKind kind;
    const char* value;
    const char* status;
    const char* body;
    bool hasData;
  };
  const Row rows[] = {
      {FaultKind::Refuse, "20006", "NG", "GS,20006,This data is frame format", false},
      {FaultKind::RefuseNoComma, "", "NG", "refused", false},
      {FaultKind::LowerOk, "", "ok", nullptr, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    // Occurrence 0 does not pick out a single request, unlike the 1 used in the tests above.
    server_->setFaults({Fault{0, "GS,CHPR", 0, row.kind, row.value}});
    auto c = open();
    ASSERT_TRUE(c->sendGS_CH_PRM(kPath, kDiag, 99, 1, 1));
    const Params p = gs(*c);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.status, row.status);
    if (row.body) {
      EXPECT_EQ(p.body, row.body);
    }
    EXPECT_EQ(!p.data.empty(), row.hasData);
  }
}

// Of the six requests sent, three on each of two connections, only the second on connection 2 may
// be refused. Both numbers count from 1, and requests on the first connection must not use up the
// occurrence.
TEST_F(ServerTest, faults_match_connection_and_occurrence_only) {
  server_->setFaults({Fault{2, "GS,STPR", 2, FaultKind::Refuse, "20001"}});
  for (int conn = 1; conn <= 2; ++conn) {
    auto c = open();
    for (int i = 1; i <= 3; ++i) {
      ASSERT_TRUE(c->sendGS_SHOT_PRM(kPath, kDiag, 99, 1));
      const Params p = gs(*c);
      ASSERT_TRUE(p.ok);
      EXPECT_EQ(p.status, conn == 2 && i == 2 ? "NG" : "OK") << conn << "/" << i;
    }
  }
}

TEST(TransferServerFaults, fault_file_lines_parse_and_bad_lines_are_reported) {
  std::vector<Fault> faults;
  std::string error;
  // Four lines give two faults: the comment line and the blank one are skipped, and so is the
  // remark after the last value. Values stay text, so "-5" is kept as written.
  ASSERT_TRUE(
      TransferServer::parseFaults("# connection command occurrence kind value\n"
                                  "0 GS,CHDT 1 stall_after_header 5\n\n"
                                  "2 * 0 wrong_n -5  # any command\n",
                                  &faults, &error));
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults[0].kind, FaultKind::StallAfterHeader);
  EXPECT_EQ(faults[0].value, "5");
  EXPECT_EQ(faults[1].connection, 2);
  EXPECT_EQ(faults[1].value, "-5");
  faults.clear();
  EXPECT_FALSE(TransferServer::parseFaults("1 GS,CHDT 1 explode\n", &faults, &error));
  EXPECT_NE(error.find("line 1"), std::string::npos);
}

// ------------------------------------------------------------------ connection setup

TEST_F(ServerTest, test_port_replaces_the_given_port_and_names_resolve) {
  // TEST_PORT is static and would redirect later clients in this program too. The result is
  // therefore kept in ok and the port set back to 0 before the ASSERT, which could leave the test
  // early. Without the override, Setup would try port 1.
  CFerrydComm::TEST_PORT = server_->port();
  CFerrydComm c;
  const bool ok = c.Setup(1, "localhost");
  CFerrydComm::TEST_PORT = 0;
  ASSERT_TRUE(ok);
  EXPECT_EQ(c.port, server_->port());
  EXPECT_TRUE(c.isSetup());
  EXPECT_GT(c.recvBufferSize, 0);
  EXPECT_GT(c.sendBufferSize, 0);
  CFerrydComm plain;
  EXPECT_TRUE(plain.Setup(server_->port(), "127.0.0.1"));
  EXPECT_EQ(plain.port, server_->port());
}

// The refused port of the cases below: while it lives nobody else can bind it (a server of
// another test on the machine asking for any free port never gets it), and a connection
// there is refused.
TEST(RefusingPort, holds_its_port_and_refuses_connections_while_it_lives) {
  vdz_test::RefusingPort closed;
  ASSERT_NE(closed.port(), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(closed.port()));
  const int taker = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  // Linux lets two sockets share a port that neither listens on when both set SO_REUSEADDR.
  // Setting it on the taker makes this the harder case: the bind must fail even so.
  setsockopt(taker, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  EXPECT_EQ(bind(taker, reinterpret_cast<sockaddr*>(&a), sizeof a), -1);
  EXPECT_EQ(errno, EADDRINUSE);
  close(taker);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  close(client);
}

TEST(CFerrydCommSetup, refused_port_and_unknown_name_fail_with_their_steps) {
  CFerrydComm c;
  vdz_test::RefusingPort closed;
  ASSERT_NE(closed.port(), 0);
  EXPECT_FALSE(c.Setup(closed.port(), "127.0.0.1"));
  EXPECT_EQ(c.getErrorCode(), ECONNREFUSED);
  // The refusal may surface at either of two steps, while the code is the system's ECONNREFUSED in
  // both cases.
  EXPECT_TRUE(c.getErrorStep() == 1102 || c.getErrorStep() == 1105) << c.getErrorStep();
  EXPECT_FALSE(c.isSetup());
  EXPECT_EQ(c.closeClient(), 0);

  CFerrydComm d;
  // The .invalid domain is reserved and never resolves, so the failure comes from the name lookup
  // and port 80 is not contacted. Only the sign of the code is checked.
  EXPECT_FALSE(d.Setup(80, "no-such-host.invalid"));
  EXPECT_EQ(d.getErrorStep(), 1001);
  EXPECT_GT(d.getErrorCode(), 0);
}

// Both halves run on this one thread. That works because the kernel completes a connection to a
// listening socket on its own: client.Setup returns before the server half accepts, and the
// pending connection waits in the queue.
TEST(CFerrydCommSetup, accepting_server_half_waits_a_second_then_adopts_the_peer) {
  // Listening socket on loopback handed to the server half.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  // The bind asked for port 0, so the system chose a free one. getsockname writes it back into a,
  // from which the client's port is taken below.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  CFerrydComm server;
  server.serverMode = true;
  server.listenSock = fd;
  const auto start = std::chrono::steady_clock::now();
  // Nobody has connected yet, so this wait runs out. It returns false like a failure, and
  // isAcceptWaitTimeout() is what tells the two apart.
  EXPECT_FALSE(server.acceptWaitServer());
  EXPECT_TRUE(server.isAcceptWaitTimeout());
  EXPECT_EQ(server.getErrorCode(), -9);
  EXPECT_EQ(server.getErrorStep(), 3000);
  // The wait is one second: not cut short, and ended by itself long before a hang guard.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBoundedRead);

  CFerrydComm client;
  ASSERT_TRUE(client.Setup(ntohs(a.sin_port), "127.0.0.1"));
  ASSERT_TRUE(server.acceptWaitServer());
  ASSERT_TRUE(server.acceptServer());
  EXPECT_STREQ(server.getConnectedHost(), "");  // only an adopted connection records it
  // Takes the accepted socket out of the server object and hands it back through setServerSock,
  // the way a connection accepted in one place is passed to another owner. That second call is
  // what fills in the peer's address.
  const int accepted = server.get_releaseServerSock();
  server.setServerSock(accepted);
  EXPECT_STREQ(server.getConnectedHost(), "127.0.0.1");
  ASSERT_TRUE(client.sendOPEN2(0));
  char* fields[4];
  // count goes in as the capacity of fields and comes back as the number filled: the line
  // "OP,2.0.0,0" gives 3. Each filled field is a separate allocation that the caller frees.
  int count = 4;
  ASSERT_TRUE(server.readCMD(&count, fields));
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(fields[0], "OP");
  for (int i = 0; i < count; ++i) delete[] fields[i];
  EXPECT_EQ(server.closeServer(), 0);
}

}  // namespace
