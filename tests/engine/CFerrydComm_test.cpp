// The connection class over socket pairs: exact request lines, reply reading and its
// failure steps, the server half's replies read back by the client half, command lines.
#include "CFerrydComm.h"
#include "CFerrydCommData.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LargeBuffers.h"
#include "ferryd_reply_bytes.h"
#include "ferryd_socket_pair.h"
#include "ferryd_wire.h"
#include "peak_memory.h"

// Huge announced lengths must come back as a failed allocation, not as an abort.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using ferryd_bytes::dataPart;
using ferryd_bytes::reply;
using ferryd_bytes::replyWithN;
using ferryd_test::SocketPair;

// The most a read under a one-second reply limit may take on a loaded machine; a peer that
// stays silent or a wait restarted by every signal never ends, so a wait not honoured shows.
constexpr double kBoundedReadSeconds = 20.0;

// Holds what one recvAck call handed out as copies, so the arrays from the call can be freed
// before a test looks at the values.
struct Reply {
  bool ok = false;
  std::string status;
  std::string body;
  long bodyLength = -1;
  bool nullOutputs = false;
};

// Calls recvAck once and takes over its arrays: status and body are copied into the Reply and then
// freed with delete[]. Both pointers start at address 1 rather than null, so nullOutputs can only
// become true if recvAck itself wrote null into them. That is how the failure tests prove that a
// failed read clears its outputs.
Reply readAck(CFerrydComm& comm, int extra = 0) {
  char* status = reinterpret_cast<char*>(1);
  char* body = reinterpret_cast<char*>(1);
  long length = -1;
  Reply r;
  r.ok = comm.recvAck(&status, &body, &length, extra);
  // Must be worked out before the arrays are freed. The length has to be 0 as well, which differs
  // from its start value of -1, so an untouched length also shows.
  r.nullOutputs = status == nullptr && body == nullptr && length == 0;
  if (status) r.status = status;
  // Copied by length and not up to a zero byte, so a body with embedded zeros would keep its full
  // size.
  if (body) r.body.assign(body, static_cast<std::size_t>(length));
  r.bodyLength = length;
  delete[] status;
  delete[] body;
  return r;
}

// The counterpart of Reply for a read that may also bring a data part. hasData tells a null data
// pointer, as after a refusal, from a data part of length 0, since both leave data empty.
struct ParamsReply {
  bool ok = false;
  std::string status, body, data;
  bool hasData = false;
  bool nullOutputs = false;
};

// Calls recvParamsAndData once, copies what it handed out and frees the three arrays. As in
// readAck, the start values are ones the call would not leave behind: the address 1 for the
// pointers and 7 for the lengths. A test that expects nullOutputs therefore checks that the call
// wrote all five outputs.
ParamsReply readParams(CFerrydComm& comm, int extra = 0) {
  char* status = reinterpret_cast<char*>(1);
  char* body = reinterpret_cast<char*>(1);
  char* data = reinterpret_cast<char*>(1);
  unsigned bodyLength = 7;
  long dataLength = 7;
  ParamsReply r;
  r.ok = comm.recvParamsAndData(&status, &body, &bodyLength, &data, &dataLength, extra);
  r.nullOutputs = !status && !body && !data && bodyLength == 0 && dataLength == 0;
  if (status) r.status = status;
  if (body) r.body.assign(body, bodyLength);
  if (data) {
    r.hasData = true;
    r.data.assign(data, static_cast<std::size_t>(dataLength));
    // The data array has one byte more than dataLength, and that byte is zero. It is not counted
    // in the length, so binary data with zeros inside stays intact.
    EXPECT_EQ(data[dataLength], '\0');
  }
  delete[] status;
  delete[] body;
  delete[] data;
  return r;
}

// ------------------------------------------------------------------ request lines

struct LineCase {
  const char* name;
  std::function<bool(CFerrydComm&)> send;
  // The whole line including its newline, since the test compares it with everything that reached
  // the peer.
  const char* line;
  int gtKind;  // -1: unchanged
  // Follows the same rule as gtKind: -1 means that the sender must leave the recorded kind alone.
  int gsKind;
};

// The senders put the host in front of the path. With the host "srv", the path "vol1" becomes the
// field \\srv\vol1, as the expected lines below show.
const char* P = "vol1";
const char* D = "Magnetics";

// One row for each request line, with the exact text and the kinds it records. The GT and GS forms
// use the same numbers: STPR 1, CHPR 2, CHDT 3, FRDT 4, SNPR 5, SGDT 6. Opening, configuring,
// closing, SD and AB set the GT kind back to 0 and leave the GS kind, while the help, version and
// file requests touch neither. The rows with 4294967295 and -3 show that the first number is
// printed unsigned and a later one with its sign.
std::vector<LineCase> lineCases() {
  return {
      {"open", [](CFerrydComm& c) { return c.sendOPEN(3); }, "OP,1.0.0,3\n", 0, -1},
      {"open2", [](CFerrydComm& c) { return c.sendOPEN2(0); }, "OP,2.0.0,0\n", 0, -1},
      {"config", [](CFerrydComm& c) { return c.sendCONFIG(4); }, "CF,ADDTIMEOUT,4\n", 0, -1},
      {"close", [](CFerrydComm& c) { return c.sendCLOSE(); }, "CL\n", 0, -1},
      {"send", [](CFerrydComm& c) { return c.sendSEND(); }, "SD\n", 0, -1},
      {"abort", [](CFerrydComm& c) { return c.sendABORT(); }, "AB\n", 0, -1},
      {"help", [](CFerrydComm& c) { return c.sendHELP(); }, "?\?\n", -1, -1},
      {"version", [](CFerrydComm& c) { return c.sendVERSION(); }, "VN\n", -1, -1},
      {"sendfile", [](CFerrydComm& c) { return c.sendSEND_FILE(); }, "SF\n", -1, -1},
      {"getfile", [](CFerrydComm& c) { return c.sendGET_FILE(P, D, 99, 1); },
       "GF,\\\\srv\\vol1,Magnetics,99,1\n", -1, -1},
      {"gt_stpr", [](CFerrydComm& c) { return c.sendGET_SHOT_PRM(P, D, 99, 1); },
       "GT,STPR,\\\\srv\\vol1,Magnetics,99,1\n", 1, -1},
      {"gt_chpr", [](CFerrydComm& c) { return c.sendGET_CH_PRM(P, D, 99, 2, -3); },
       "GT,CHPR,\\\\srv\\vol1,Magnetics,99,2,-3\n", 2, -1},
      {"gt_snpr", [](CFerrydComm& c) { return c.sendGET_SN_PRM(P, D, 99, 1, "Ip"); },
       "GT,SNPR,\\\\srv\\vol1,Magnetics,99,1,Ip\n", 5, -1},
      {"gt_chdt", [](CFerrydComm& c) { return c.sendGET_CH_DAT(P, D, 4294967295u, 1, 7); },
       "GT,CHDT,\\\\srv\\vol1,Magnetics,4294967295,1,7\n", 3, -1},
      {"gt_frdt", [](CFerrydComm& c) { return c.sendGET_FRAME_DAT(P, D, 99, 1, 3, 7); },
       "GT,FRDT,\\\\srv\\vol1,Magnetics,99,1,3,7\n", 4, -1},
      {"gt_sgdt", [](CFerrydComm& c) { return c.sendGET_SEGMENT_DAT(P, D, 99, 1, 3, 2); },
       "GT,SGDT,\\\\srv\\vol1,Magnetics,99,1,3,2\n", 6, -1},
      {"gs_stpr", [](CFerrydComm& c) { return c.sendGS_SHOT_PRM(P, D, 99, 1); },
       "GS,STPR,\\\\srv\\vol1,Magnetics,99,1\n", -1, 1},
      {"gs_chpr", [](CFerrydComm& c) { return c.sendGS_CH_PRM(P, D, 99, 1, 1); },
       "GS,CHPR,\\\\srv\\vol1,Magnetics,99,1,1\n", -1, 2},
      {"gs_snpr", [](CFerrydComm& c) { return c.sendGS_SN_PRM(P, D, 99, 1, "Ip"); },
       "GS,SNPR,\\\\srv\\vol1,Magnetics,99,1,Ip\n", -1, 5},
      {"gs_chdt", [](CFerrydComm& c) { return c.sendGS_CH_DAT(P, D, 99, 1, 1); },
       "GS,CHDT,\\\\srv\\vol1,Magnetics,99,1,1\n", -1, 3},
      {"gs_frdt", [](CFerrydComm& c) { return c.sendGS_FRAME_DAT(P, D, 99, 1, 1, 5); },
       "GS,FRDT,\\\\srv\\vol1,Magnetics,99,1,1,5\n", -1, 4},
      {"gs_sgdt", [](CFerrydComm& c) { return c.sendGS_SEGMENT_DAT(P, D, 99, 1, 1, 5); },
       "GS,SGDT,\\\\srv\\vol1,Magnetics,99,1,1,5\n", -1, 6},
  };
}

// Runs each row on a fresh connection, so neither bytes nor recorded kinds of one row can reach
// the next.
TEST(CFerrydCommRequests, every_sender_writes_its_exact_line_and_records_its_kind) {
  for (const LineCase& c : lineCases()) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    CFerrydComm comm;
    pair.giveClientEnd(&comm, "srv");
    // 9 is a kind that no row of the table expects, so a sender that records a kind and one that
    // leaves it alone can be told apart afterwards.
    comm.lastGtKind = 9;
    comm.lastGsKind = 9;
    ASSERT_TRUE(c.send(comm));
    EXPECT_EQ(comm.getErrorCode(), 0);
    // Compares everything the peer received, so a missing newline or an extra byte behind it fails
    // as well.
    EXPECT_EQ(pair.readAll(20), c.line);
    EXPECT_EQ(comm.lastGtKind, c.gtKind < 0 ? 9 : c.gtKind);
    EXPECT_EQ(comm.lastGsKind, c.gsKind < 0 ? 9 : c.gsKind);
  }
}

// The mark for sequence frame data follows the last request: the GT frame request sets it, and the
// next request of another sort takes it away.
TEST(CFerrydCommRequests, frame_attribute_request_marks_sequence_frame_data) {
  SocketPair pair;
  CFerrydComm comm;
  pair.giveClientEnd(&comm);
  ASSERT_TRUE(comm.sendGET_FRAME_DAT(P, D, 1, 1, 1, 1));
  EXPECT_TRUE(comm.isSequenceFrameDat());
  // Any request that sets the GT kind back to 0 would do here; lineCases lists sendCLOSE among
  // them.
  ASSERT_TRUE(comm.sendCLOSE());
  EXPECT_FALSE(comm.isSequenceFrameDat());
}

// Ties a sender to the two error steps it can report: first when there is no connection, second
// when the line could not be sent.
struct StepCase {
  const char* name;
  std::function<bool(CFerrydComm&)> send;
  int first, second;
};

// The second step is the first plus one, except for sendSEND_FILE, which reports 22002 for both
// failures. The GT and GS forms number their steps alike from 12000 and 16000: SGDT is 12010 in
// one and 16010 in the other.
std::vector<StepCase> stepCases() {
  return {
      {"open", [](CFerrydComm& c) { return c.sendOPEN(0); }, 10000, 10001},
      {"open2", [](CFerrydComm& c) { return c.sendOPEN2(0); }, 10002, 10003},
      {"config", [](CFerrydComm& c) { return c.sendCONFIG(0); }, 10004, 10005},
      {"close", [](CFerrydComm& c) { return c.sendCLOSE(); }, 11000, 11001},
      {"gt_stpr", [](CFerrydComm& c) { return c.sendGET_SHOT_PRM(P, D, 1, 1); }, 12000, 12001},
      {"gt_snpr", [](CFerrydComm& c) { return c.sendGET_SN_PRM(P, D, 1, 1, "x"); }, 12004, 12005},
      {"gt_sgdt", [](CFerrydComm& c) { return c.sendGET_SEGMENT_DAT(P, D, 1, 1, 1, 1); }, 12010,
       12011},
      {"gs_chdt", [](CFerrydComm& c) { return c.sendGS_CH_DAT(P, D, 1, 1, 1); }, 16006, 16007},
      {"gs_sgdt", [](CFerrydComm& c) { return c.sendGS_SEGMENT_DAT(P, D, 1, 1, 1, 1); }, 16010,
       16011},
      {"send", [](CFerrydComm& c) { return c.sendSEND(); }, 13000, 13001},
      {"abort", [](CFerrydComm& c) { return c.sendABORT(); }, 14000, 14001},
      {"help", [](CFerrydComm& c) { return c.sendHELP(); }, 15000, 15001},
      {"version", [](CFerrydComm& c) { return c.sendVERSION(); }, 15002, 15003},
      {"getfile", [](CFerrydComm& c) { return c.sendGET_FILE(P, D, 1, 1); }, 22000, 22001},
      {"sendfile", [](CFerrydComm& c) { return c.sendSEND_FILE(); }, 22002, 22002},
  };
}

// The object is never given a socket, so each sender has to notice this by itself and report its
// own first step together with the shared code.
TEST(CFerrydCommRequests, sender_without_connection_fails_at_its_first_step) {
  for (const StepCase& c : stepCases()) {
    SCOPED_TRACE(c.name);
    CFerrydComm comm;
    EXPECT_FALSE(c.send(comm));
    EXPECT_EQ(comm.getErrorCode(), CFerrydComm::ERR_NO_CONNECTION);
    EXPECT_EQ(comm.getErrorStep(), c.first);
  }
}

// When the peer is gone, the code is the plain errno of the send and not one of the class's own
// constants. Callers therefore meet both sorts of value in getErrorCode.
TEST(CFerrydCommRequests, sender_to_closed_peer_reports_errno_at_its_second_step) {
  for (const StepCase& c : stepCases()) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    CFerrydComm comm;
    pair.giveClientEnd(&comm);
    pair.closePeer();
    EXPECT_FALSE(c.send(comm));  // no SIGPIPE: the process would end here
    EXPECT_EQ(comm.getErrorCode(), EPIPE);
    EXPECT_EQ(comm.getErrorStep(), c.second);
  }
}

// Fields are separated by commas and a line ends at a newline, so such a character inside a field
// would change the request. "Ip\nGS,CHDT" as a signal name would reach the server as the end of
// one command and the start of a second. The sender refuses these fields, and null ones, before it
// writes.
TEST(CFerrydCommRequests, field_with_line_break_or_comma_sends_nothing) {
  struct Case {
    const char* name;
    std::function<bool(CFerrydComm&)> send;
    int step;
  };
  // The steps are each sender's second step, the same as for a failed send. Only the code
  // ERR_MALFORMED tells that the field was at fault: 16005 belongs to the GS signal request in
  // both cases.
  const std::vector<Case> cases = {
      {"signal LF", [](CFerrydComm& c) { return c.sendGS_SN_PRM(P, D, 1, 1, "Ip\nGS,CHDT"); },
       16005},
      {"signal CR", [](CFerrydComm& c) { return c.sendGET_SN_PRM(P, D, 1, 1, "Ip\r"); }, 12005},
      {"signal comma", [](CFerrydComm& c) { return c.sendGS_SN_PRM(P, D, 1, 1, "a,b"); }, 16005},
      {"signal null", [](CFerrydComm& c) { return c.sendGS_SN_PRM(P, D, 1, 1, nullptr); }, 16005},
      {"path LF", [](CFerrydComm& c) { return c.sendGS_CH_DAT("v\n", D, 1, 1, 1); }, 16007},
      {"diag comma", [](CFerrydComm& c) { return c.sendGS_SHOT_PRM(P, "Mag,x", 1, 1); }, 16001},
      {"diag null", [](CFerrydComm& c) { return c.sendGET_FILE(P, nullptr, 1, 1); }, 22001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    CFerrydComm comm;
    pair.giveClientEnd(&comm);
    EXPECT_FALSE(c.send(comm));
    EXPECT_EQ(comm.getErrorCode(), CFerrydComm::ERR_MALFORMED);
    EXPECT_EQ(comm.getErrorStep(), c.step);
    // The refusal has to come before the first byte, because a half-written line would be
    // completed by the next request on the same connection.
    EXPECT_EQ(pair.readAll(20), "");
  }
}

// The limit counts the line without its newline, so the longest accepted line puts 1025 bytes on
// the wire. The signal name is the part that grows, as the other fields are fixed.
TEST(CFerrydCommRequests, line_up_to_1024_characters_is_sent_whole_and_longer_is_refused) {
  // "GS,SNPR,\\h\vol1,Magnetics,1,1," is 30 characters; the signal fills the rest.
  const std::string prefix = "GS,SNPR,\\\\h\\vol1,Magnetics,1,1,";
  for (std::size_t total :
       {std::size_t(127), std::size_t(200), std::size_t(1024), std::size_t(1025)}) {
    SCOPED_TRACE(total);
    SocketPair pair;
    CFerrydComm comm;
    pair.giveClientEnd(&comm, "h");
    // Takes the prefix off the wanted total, so prefix plus signal is exactly total characters
    // long.
    const std::string signal(total - prefix.size(), 's');
    const bool sent = comm.sendGS_SN_PRM(P, D, 1, 1, signal.c_str());
    if (total <= 1024) {
      EXPECT_TRUE(sent);
      EXPECT_EQ(pair.readAll(20), prefix + signal + "\n");
    } else {
      EXPECT_FALSE(sent);
      // A line that is too long fails at the same step as a malformed field of this sender, with
      // another code, and again nothing is written.
      EXPECT_EQ(comm.getErrorCode(), CFerrydComm::ERR_TOO_LONG);
      EXPECT_EQ(comm.getErrorStep(), 16005);
      EXPECT_EQ(pair.readAll(20), "");
    }
  }
}

// ------------------------------------------------------------------ replies

TEST(CFerrydCommReplies, ok_reply_with_body) {
  SocketPair pair;
  CFerrydComm comm;
  pair.giveClientEnd(&comm);
  // On the wire a reply is N, a comma, the status, a comma and the body. N counts everything
  // behind the first comma: for this body of 25 characters it is 2 + 1 + 25 = 28.
  pair.write(reply("OK", "DataLength=5,CompLength=3"));
  const Reply r = readAck(comm);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, "OK");
  // The body has a comma of its own. Only the first two commas of the reply separate fields; from
  // there on N decides where the body ends.
  EXPECT_EQ(r.body, "DataLength=5,CompLength=3");
  EXPECT_EQ(comm.getErrorCode(), 0);
}

// N = 3 is used up by "OK" and its comma, so 3 - 3 = 0 bytes of body remain. The read must finish
// without waiting for more.
TEST(CFerrydCommReplies, reply_with_n_3_has_an_empty_body) {
  SocketPair pair;
  CFerrydComm comm;
  pair.giveClientEnd(&comm);
  pair.write("3,OK,");
  const Reply r = readAck(comm);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.bodyLength, 0);
}

// Checks both sides of the header limit. The limit covers everything up to and including the
// second comma, while the body bytes "xy" behind it do not count.
TEST(CFerrydCommReplies, header_of_exactly_128_bytes_is_accepted_and_longer_is_refused) {
  // 3 digits of N, a comma, the status and a comma: status of 123 characters gives 128.
  for (std::size_t statusLength : {std::size_t(123), std::size_t(124)}) {
    SCOPED_TRACE(statusLength);
    SocketPair pair;
    CFerrydComm comm;
    pair.giveClientEnd(&comm);
    const std::string status(statusLength, 'S');
    // N is the status, its comma and the two body bytes: 123 + 1 + 2 = 126, or 127 for the longer
    // status. Both have three digits, so the headers are 128 and 129 bytes long.
    pair.write(replyWithN(std::to_string(statusLength + 1 + 2), status, "xy"));
    const Reply r = readAck(comm);
    if (statusLength == 123) {
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.status, status);
      EXPECT_EQ(r.body, "xy");
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_TRUE(r.nullOutputs);
      EXPECT_EQ(comm.getErrorCode(), CFerrydComm::ERR_TOO_LONG);
      EXPECT_EQ(comm.getErrorStep(), 30004);
    }
  }
}

// The reader gives up once 128 bytes have brought no second comma. It reports the same code and
// step as for a header that is one byte too long.
TEST(CFerrydCommReplies, header_without_second_comma_in_128_bytes_is_too_long) {
  SocketPair pair;
  CFerrydComm comm;
  pair.giveClientEnd(&comm);
  pair.write("5," + std::string(126, 'x'));  // exactly 128 bytes, no second comma
  EXPECT_FALSE(readAck(comm).ok);
  EXPECT_EQ(comm.getErrorCode(), CFerrydComm::ERR_TOO_LONG);
  EXPECT_EQ(comm.getErrorStep(), 30004);
}

// N has to consist of digits only, so signs, blanks, trailing letters and an empty field are
// refused. It also has to cover the status and its comma: "OK," alone takes 3, which makes 1 and 2
// impossible. The largest long and 30 nines are refused in the same way, before the body bytes are
// looked at.
TEST(CFerrydCommReplies, malformed_or_impossible_length_is_refused_before_any_allocation) {
  const std::vector<std::string> ns = {
      "-5", " 12", "12x", "", "+3", "1", "2", "9223372036854775807", std::string(30, '9')};
  for (const std::string& n : ns) {
    SCOPED_TRACE("N=" + n);
    SocketPair pair;
    CFerrydComm comm;
    pair.giveClientEnd(&comm);
    pair.write(n + ",OK,body");
    const Reply r = readAck(comm);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.nullOutputs);
    EXPECT_EQ(comm.getErrorCode(), CFerrydComm::ERR_MALFORMED);
    EXPECT_EQ(comm.getErrorStep(), 30004);
  }
}

// One read of a reply from a peer that sends what it likes, with the growth of the peak
// resident memory while it lasted (-1 where the peak cannot be reset).
struct HostileRead {
  ParamsReply reply;
  // Copied out of the connection object, which no longer exists when the test looks at them.
  int code = 0, step = 0;
  // The time of the read alone, without the request and without waiting for the peer's thread.
  double seconds = 0;
  long peakGrowth = -1;
};

// Plays one exchange with a peer whose sending is given by the caller, and measures the read. The
// order matters: the request goes out first, because the kind it records decides how the data part
// is judged. Then the memory peak is reset, the peer starts to send and the read runs. Only after
// the read is the connection closed, which lets a peer that is still sending fail and its thread
// end. The reply limit of 30 seconds lies well above the 10 seconds one test allows.
HostileRead readFromHostilePeer(const std::function<bool(CFerrydComm&)>& request,
                                const std::function<void(SocketPair&)>& peerSends) {
  HostileRead h;
  SocketPair pair;
  CFerrydComm comm;
  comm.replyTimeout = 30;
  pair.giveClientEnd(&comm);
  // A request is optional; without one the reply is read on a connection that has recorded no
  // kind. The failure is added and not asserted, because a function that returns a value cannot
  // use the ASSERT macros.
  if (request && !request(comm)) {
    ADD_FAILURE() << "request not sent";
    return h;
  }
  pair.readAll(20);  // taken, so that the peer's close is an end of stream, not a reset
  // If the peak cannot be reset, peakGrowth stays at -1. That value passes each "less than" check,
  // so the memory check then decides nothing while the other checks still count.
  const bool peak = peak_memory::resetPeak();
  const long before = peak_memory::statusBytes("VmRSS:");
  // The peer needs a thread of its own, since it may send far more than the socket buffers hold
  // and would block before the read began.
  std::thread peer([&] { peerSends(pair); });
  const auto start = std::chrono::steady_clock::now();
  h.reply = readParams(comm);
  h.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Taken before closeClient, so that these are the values the read itself left.
  h.code = comm.getErrorCode();
  h.step = comm.getErrorStep();
  comm.closeClient();  // as every caller does after a failed read: the peer's sends end
  peer.join();
  // The peak belongs to the whole process, so the peer thread's own strings are part of the
  // growth. The limits in the tests leave room for them.
  if (peak && before > 0) h.peakGrowth = peak_memory::statusBytes("VmHWM:") - before;
  return h;
}

TEST(CFerrydCommReplies, a_text_announced_beyond_its_bound_is_refused_before_its_bytes) {
  // The peer streams the whole announced length as fast as it can: a reader that took the
  // announcement at its word would hold a gigabyte, or wait out its reply limit.
  const long over = ferryd_wire::kMaxTextBytes + 1;
  // Lengths in the rows get 3 added where they are an N, because N also counts "OK,". The
  // announced body is then exactly 1 GiB, or one byte over the bound.
  const std::string giB = std::to_string(1L << 30);
  // The bound holds for the reply body whatever the status, where it fails at step 30014, and for
  // the data part of the three parameter requests, where it fails at 32011. The data rows end in
  // the data part's header, which is a comma, the length and another comma.
  const struct {
    const char* name;
    std::function<bool(CFerrydComm&)> send;  // the request read, or none
    std::string head;                        // the reply up to the bytes streamed
    int step;
  } rows[] = {
      {"body of 1 GiB", nullptr, replyWithN(std::to_string((1L << 30) + 3), "OK", ""), 30014},
      {"body one byte over", nullptr, replyWithN(std::to_string(over + 3), "OK", ""), 30014},
      {"body of LONG_MAX - 1", nullptr, replyWithN("9223372036854775806", "OK", ""), 30014},
      {"refusal of 1 GiB", nullptr, replyWithN(std::to_string((1L << 30) + 3), "NG", ""), 30014},
      {"shot parameters of 1 GiB", [](CFerrydComm& c) { return c.sendGS_SHOT_PRM("p", "d", 1, 1); },
       reply("OK", "") + "," + giB + ",", 32011},
      {"channel parameters one byte over",
       [](CFerrydComm& c) { return c.sendGS_CH_PRM("p", "d", 1, 1, 2); },
       reply("OK", "") + "," + std::to_string(over) + ",", 32011},
      {"signal parameters of 1 GiB",
       [](CFerrydComm& c) { return c.sendGS_SN_PRM("p", "d", 1, 1, "sig"); },
       reply("OK", "ChannelNumber=3") + "," + giB + ",", 32011},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const HostileRead h = readFromHostilePeer(row.send, [&](SocketPair& pair) {
      pair.write(row.head);
      // 1024 pieces of 1 MiB make up the 1 GiB. The loop normally ends early: once the reader has
      // closed its end, send fails and MSG_NOSIGNAL keeps the process alive.
      const std::string piece(1 << 20, 'x');
      for (int i = 0; i < 1024; ++i)
        if (send(pair.b, piece.data(), piece.size(), MSG_NOSIGNAL) <= 0) return;
    });
    EXPECT_FALSE(h.reply.ok);
    EXPECT_TRUE(h.reply.nullOutputs);
    EXPECT_EQ(h.code, CFerrydComm::ERR_TOO_LONG);
    EXPECT_EQ(h.step, row.step);
    EXPECT_LT(h.seconds, 10.0);
    // 64 MiB is far below the gigabyte announced, but enough for the 1 MiB piece and the peer
    // thread that live in the same process.
    EXPECT_LT(h.peakGrowth, 64L << 20);
  }
}

// The other side of the bound: a text of exactly kMaxTextBytes has to pass, and channel data may
// be longer than that.
TEST(CFerrydCommReplies, texts_up_to_their_bound_and_larger_data_parts_arrive_whole) {
  const long most = ferryd_wire::kMaxTextBytes;
  std::string text(static_cast<std::size_t>(most), '\0');
  // The pattern repeats every 23 bytes, which does not divide a power of two. If a block of 8192
  // bytes were lost, the rest would be shifted by 8192 % 23 = 4 letters and the comparison would
  // fail.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 23);
  const std::string larger = text + "yz";
  // The row without a request still carries an empty data part, because recvParamsAndData expects
  // one behind each OK.
  const struct {
    const char* name;
    std::function<bool(CFerrydComm&)> send;
    std::string bytes;
    std::string body, data;
  } rows[] = {
      {"body at the bound", nullptr, reply("OK", text) + dataPart(""), text, ""},
      {"shot parameters at the bound",
       [](CFerrydComm& c) { return c.sendGS_SHOT_PRM("p", "d", 1, 1); },
       reply("OK", "") + dataPart(text), "", text},
      // Channel data are not a text: the connection class does not bound them.
      {"channel data beyond it", [](CFerrydComm& c) { return c.sendGS_CH_DAT("p", "d", 1, 1, 2); },
       reply("OK", "DataLength=1") + dataPart(larger), "DataLength=1", larger},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SocketPair pair;
    CFerrydComm comm;
    pair.giveClientEnd(&comm);
    if (row.send) {
      ASSERT_TRUE(row.send(comm));
    }
    // Written from a second thread, because a reply of this size may not fit into the socket
    // buffers before the reader starts to empty them.
    std::thread peer([&] { pair.write(row.bytes); });
    const ParamsReply r = readParams(comm);
    peer.join();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, "OK");
    // Compared inside EXPECT_TRUE, so a mismatch does not print both long texts.
    EXPECT_TRUE(r.body == row.body);
    EXPECT_TRUE(r.data == row.data);
  }
}

// At the end of a stream recv returns 0 and does not set errno. The class must report a code of
// its own there, and errno is set to EINTR beforehand to catch one that passes on the old value.
TEST(CFerrydCommReplies, end_of_stream_reports_its_step_without_stale_errno) {
  struct Case {
    std::string bytes;
    int code, step;
  };
  // Without a complete header the step is 30007, whether nothing or a part of it came. "12,OK,abc"
  // has its header, promises 12 - 3 = 9 body bytes and delivers 3, so it fails in the body at
  // 30013.
  const std::vector<Case> cases = {
      {"", CFerrydComm::ERR_CLOSED_IN_HEADER, 30007},
      {"12,O", CFerrydComm::ERR_CLOSED_IN_HEADER, 30007},
      {"12,OK,abc", CFerrydComm::ERR_RECV_FAILED, 30013},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    SocketPair pair;
    CFerrydComm comm;
    pair.giveClientEnd(&comm);
    pair.write(c.bytes);
    pair.closePeer();
    errno = EINTR;
    EXPECT_FALSE(readAck(comm).ok);
    EXPECT_EQ(comm.getErrorCode(), c.code);
    EXPECT_EQ(comm.getErrorStep(), c.step);
  }
}

// The peer stays connected but silent. Each part of the reply has its own step: 30001 before the
// first byte, 30005 inside the header and 30011 inside the body.
TEST(CFerrydCommReplies, stalls_before_during_and_after_the_header_time_out) {
  struct Case {
    std::string bytes;
    int step;
  };
  const std::vector<Case> cases = {{"", 30001}, {"12,O", 30005}, {"12,OK,ab", 30011}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    SocketPair pair;
    CFerrydComm comm;
    comm.replyTimeout = 1;
    pair.giveClientEnd(&comm);
    pair.write(c.bytes);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(readAck(comm).ok);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(comm.getErrorCode(), CFerrydComm::ERR_TIMEOUT);
    EXPECT_EQ(comm.getErrorStep(), c.step);
    // The lower bound proves that the read waited for its limit of one second and did not give up
    // early. It is slightly less than a second to allow for rounding of the wait.
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, kBoundedReadSeconds);
  }
}

TEST(CFerrydCommReplies, without_connection_reading_fails_at_once) {
  CFerrydComm comm;
  EXPECT_FALSE(readAck(comm).ok);
  EXPECT_EQ(comm.getErrorCode(), CFerrydComm::ERR_NO_CONNECTION);
}

TEST(CFerrydCommReplies, params_and_data_reads_the_data_part_behind_ok) {
  SocketPair pair;
  CFerrydComm comm;
  pair.giveClientEnd(&comm);
  // The data contain a zero byte and end in a comma. Both have to come through as plain data,
  // since only the announced length of 6 ends the part. The string is built with its length
  // because a literal alone would stop at the zero.
  pair.write(reply("OK", "DataLength=6") + dataPart(std::string("ab\0cd,", 6)));
  const ParamsReply r = readParams(comm);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body, "DataLength=6");
  EXPECT_EQ(r.data, std::string("ab\0cd,", 6));
}

// Receives a data part of 3 MiB and proves by its address that the array was reused.
TEST(CFerrydCommReplies, a_large_data_part_lands_in_an_array_handed_back_before) {
  // A data part of some megabytes is received into an array of about its size that a
  // finished piece handed back, whose pages need no fault again.
  const std::size_t n = 3u << 20;
  vdz::keepSeconds(3600);
  // One byte more than the data, because the receive also needs room for the zero byte it puts
  // behind them. The same size is given when the array is handed back.
  char* handedBack = vdz::newLarge(n + 1);
  ASSERT_NE(handedBack, nullptr);
  vdz::releaseLarge(handedBack, n + 1, true);
  std::string bytes(n, '\0');
  // i * 7 alone would repeat every 256 bytes. Adding i >> 12 changes the values from one 4096-byte
  // stretch to the next, so neighbouring pages in the wrong order would show.
  for (std::size_t i = 0; i < n; ++i) bytes[i] = char(i * 7 + (i >> 12));
  SocketPair pair;
  CFerrydComm comm;
  pair.giveClientEnd(&comm);
  std::thread peer([&] { pair.write(reply("OK", "DataLength=3145728") + dataPart(bytes)); });
  // Calls the class directly and not through readParams, which would copy and free the array
  // before its address could be compared.
  char *status = nullptr, *body = nullptr, *data = nullptr;
  unsigned bodyLength = 0;
  long dataLength = 0;
  const bool ok = comm.recvParamsAndData(&status, &body, &bodyLength, &data, &dataLength, 0);
  peer.join();
  ASSERT_TRUE(ok);
  // The address is the proof: the receive took the array released above and did not make a new
  // one.
  EXPECT_EQ(data, handedBack);
  ASSERT_EQ(dataLength, long(n));
  EXPECT_TRUE(std::string(data, n) == bytes);
  EXPECT_EQ(data[n], '\0');
  delete[] status;
  delete[] body;
  delete[] data;  // an array of new char[] like any other
}

// The status decides whether a data part is read. "ok" counts like "OK" and is handed out as it
// was sent, while "NG" ends the reply after its body.
TEST(CFerrydCommReplies, lower_case_ok_reads_the_data_part_and_refusal_reads_none) {
  {
    SocketPair pair;
    CFerrydComm comm;
    pair.giveClientEnd(&comm);
    pair.write(reply("ok", "") + dataPart("xyz"));
    const ParamsReply r = readParams(comm);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, "ok");
    EXPECT_EQ(r.data, "xyz");
  }
  {
    SocketPair pair;
    CFerrydComm comm;
    pair.giveClientEnd(&comm);
    // The reply "3,OK," follows the refusal directly. If the read looked for a data part here, it
    // would use up those bytes and the readAck below would find nothing.
    pair.write(ferryd_bytes::refusal("CHDT", 20004, "Channel data not found") + "3,OK,");
    const ParamsReply r = readParams(comm);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, "NG");
    EXPECT_EQ(r.body, "CHDT,20004,Channel data not found");
    EXPECT_FALSE(r.hasData);
    // The next reply is still intact on the connection.
    EXPECT_TRUE(readAck(comm).ok);
  }
}

// When the data header fails, the status and the body have already been read in full. They must
// still not be handed out, so a caller never has to free anything after a failure.
TEST(CFerrydCommReplies, data_header_faults_leave_every_output_empty) {
  struct Case {
    const char* name;
    std::string tail;
    bool closeAfter;
    int code, step;
  };
  // Bytes in front of the first comma are skipped, so "junk,," fails only because no digits stand
  // between its commas. The huge length is a valid number and no text bound applies without a
  // request, so it gets as far as the allocation and fails there with ERR_NO_MEMORY. ",12,abc"
  // brings 3 of 12 bytes before the end. An OK reply with nothing behind it is a fault too, since
  // a data part must follow.
  const std::vector<Case> cases = {
      {"skipped prefix then no digits", "junk,,", false, CFerrydComm::ERR_MALFORMED, 32001},
      {"negative", ",-4,abcd", false, CFerrydComm::ERR_MALFORMED, 32001},
      {"blank", ", 4,abcd", false, CFerrydComm::ERR_MALFORMED, 32001},
      {"30 digits", "," + std::string(30, '9') + ",", false, CFerrydComm::ERR_MALFORMED, 32001},
      {"too long", std::string(128, 'x'), false, CFerrydComm::ERR_TOO_LONG, 32001},
      {"huge", ",9223372036854775806,", false, CFerrydComm::ERR_NO_MEMORY, 32006},
      {"closed in header", ",12", true, CFerrydComm::ERR_CLOSED_IN_HEADER, 32004},
      {"closed in data", ",12,abc", true, CFerrydComm::ERR_RECV_FAILED, 32009},
      {"no data part", "", true, CFerrydComm::ERR_CLOSED_IN_HEADER, 32004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    CFerrydComm comm;
    // A reader that waited for more bytes and did not refuse the header would end after a second
    // with ERR_TIMEOUT, which no row expects.
    comm.replyTimeout = 1;
    pair.giveClientEnd(&comm);
    pair.write(reply("OK", "a=1") + c.tail);
    if (c.closeAfter) pair.closePeer();
    const ParamsReply r = readParams(comm);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.nullOutputs);
    EXPECT_EQ(comm.getErrorCode(), c.code);
    EXPECT_EQ(comm.getErrorStep(), c.step);
  }
}

// These three requests ask for data and not for a text, so the text bound does not apply and the
// array is made for the full announcement.
TEST(CFerrydCommReplies, memory_follows_the_bytes_of_a_data_part_not_its_announcement) {
  // 8 GiB announced, 4 MiB sent, then the peer leaves: the array made for the announced
  // length holds only the pages the bytes were received into.
  const long announced = 8L << 30;
  const struct {
    const char* name;
    std::function<bool(CFerrydComm&)> send;
  } rows[] = {
      {"channel data", [](CFerrydComm& c) { return c.sendGS_CH_DAT("p", "d", 1, 1, 2); }},
      {"segment", [](CFerrydComm& c) { return c.sendGS_SEGMENT_DAT("p", "d", 1, 1, 2, 3); }},
      {"frame", [](CFerrydComm& c) { return c.sendGS_FRAME_DAT("p", "d", 1, 1, 2, 0); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const HostileRead h = readFromHostilePeer(row.send, [&](SocketPair& pair) {
      // The announced length stands in the data part's header. The DataLength in the body only
      // repeats it.
      pair.write(reply("OK", "DataLength=" + std::to_string(announced)) + "," +
                 std::to_string(announced) + ",");
      pair.write(std::string(4 << 20, 'x'));
      pair.closePeer();
    });
    EXPECT_FALSE(h.reply.ok);
    EXPECT_TRUE(h.reply.nullOutputs);
    EXPECT_EQ(h.code, CFerrydComm::ERR_RECV_FAILED);
    // The same step as for the short ",12,abc" above: the stream ended inside the data part,
    // however much was still to come.
    EXPECT_EQ(h.step, 32009);
    // The growth is judged only where kShadowed is false. The outcome of the read is checked in
    // both cases.
    if (!peak_memory::kShadowed) {
      EXPECT_LT(h.peakGrowth, 64L << 20);
    }
  }
}

// The peer stays connected, so only the reply limit can end the read. As with a stream that ends,
// the outputs must be empty although the status had arrived.
TEST(CFerrydCommReplies, stalled_data_part_times_out) {
  for (const std::string& tail : {std::string(""), std::string(",10,"), std::string(",10,abc")}) {
    SCOPED_TRACE(tail);
    SocketPair pair;
    CFerrydComm comm;
    comm.replyTimeout = 1;
    pair.giveClientEnd(&comm);
    pair.write(reply("OK", "") + tail);
    const auto start = std::chrono::steady_clock::now();
    const ParamsReply r = readParams(comm);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.nullOutputs);
    EXPECT_EQ(comm.getErrorCode(), CFerrydComm::ERR_TIMEOUT);
    // ",10," is 4 characters long. Tails of that size or more hold a complete data header, so the
    // stall lies in the data at step 32007; the empty tail stalls before the header at 32002.
    EXPECT_EQ(comm.getErrorStep(), tail.size() >= 4 ? 32007 : 32002);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              kBoundedReadSeconds);
  }
}

TEST(CFerrydCommReplies, a_stall_counts_from_the_last_byte_that_arrived) {
  // A few bytes come soon after a receive started waiting, then the peer stalls: the
  // time-out runs from those bytes, not from when the receive that took them returned.
  // A stall shorter than the time-out is waited out.
  struct Case {
    const char* name;
    bool dataPart;  // stall inside the data part, else inside the body
    // Milliseconds between the drip and the rest, so 500 is a quarter of the two-second limit.
    int stallMs;    // -1: the rest never comes
  };
  const std::vector<Case> cases = {
      {"body, stall never ends", false, -1},
      {"data part, stall never ends", true, -1},
      {"body, stall of a quarter of the time-out", false, 500},
      {"data part, stall of a quarter of the time-out", true, 500},
  };
  // Two seconds leave enough distance between a wait that runs from the drip, about 2 seconds, and
  // the limit of 1.6 * 2 = 3.2 seconds checked at the end.
  constexpr int kTimeoutSeconds = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = "DataLength=20";
    const std::string data = "0123456789abcdefghij";
    // The whole reply is "16,OK,DataLength=20,20," and the 20 data bytes. Cutting 12 bytes before
    // the end leaves 8 data bytes in the first part, 2 in the drip and 10 in the rest. Cutting at
    // "Length" leaves the body's "Data" in the first part and puts "Le" in the drip.
    const std::string whole = reply("OK", body) + dataPart(data);
    // Cut inside the body or inside the data part's bytes: first part, a drip, the rest.
    const std::size_t cut = c.dataPart ? whole.size() - 12 : whole.find("Length");
    SocketPair pair;
    CFerrydComm comm;
    comm.replyTimeout = kTimeoutSeconds;
    pair.giveClientEnd(&comm);
    pair.write(whole.substr(0, cut));
    std::atomic<bool> dripped{false};
    // Not atomic: the peer writes it before it ends, and the test reads it only after join, which
    // makes the value visible.
    std::chrono::steady_clock::time_point lastWrite;
    std::thread peer([&] {
      // Gives the reader time to take the first part and start waiting, so the drip arrives in the
      // middle of a wait.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      pair.write(whole.substr(cut, 2));
      lastWrite = std::chrono::steady_clock::now();
      dripped = true;
      if (c.stallMs < 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(c.stallMs));
      pair.write(whole.substr(cut + 2));
    });
    const ParamsReply r = readParams(comm);
    const auto end = std::chrono::steady_clock::now();
    peer.join();
    ASSERT_TRUE(dripped.load());
    if (c.stallMs >= 0) {
      ASSERT_TRUE(r.ok) << comm.getErrorCode() << " at " << comm.getErrorStep();
      EXPECT_EQ(r.body, body);
      EXPECT_EQ(r.data, data);
      continue;
    }
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.nullOutputs);
    // The drip is still part of the same wait, so the code and step are those of a plain stall in
    // the body or in the data.
    EXPECT_EQ(comm.getErrorCode(), CFerrydComm::ERR_TIMEOUT);
    EXPECT_EQ(comm.getErrorStep(), c.dataPart ? 32007 : 30011);
    // A wait restarted in full after the drip would end near twice the time-out.
    EXPECT_LT(std::chrono::duration<double>(end - lastWrite).count(), 1.6 * kTimeoutSeconds);
  }
}

// Each byte is sent on its own, so numbers, status, body and data can reach the reader in pieces
// of a single byte. The reader must join them without relying on where a receive ends.
TEST(CFerrydCommReplies, one_byte_writes_arrive_whole) {
  SocketPair pair;
  CFerrydComm comm;
  pair.giveClientEnd(&comm);
  std::string data(5000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  const std::string bytes = reply("OK", "CompLength=5000") + dataPart(data);
  std::thread writer([&] {
    for (char c : bytes) {
      pair.write(std::string(1, c));
      if ((&c - bytes.data()) % 512 == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  const ParamsReply r = readParams(comm);
  writer.join();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.data, data);
}

// With O_NONBLOCK set, a receive on an empty socket returns at once with an error and does not
// wait. The class has to treat that as "nothing yet" and wait under its own reply limit.
TEST(CFerrydCommReplies, non_blocking_descriptor_still_waits_for_late_pieces) {
  SocketPair pair;
  // The flag is added to those already set, before the object is given the descriptor.
  fcntl(pair.a, F_SETFL, fcntl(pair.a, F_GETFL, 0) | O_NONBLOCK);
  CFerrydComm comm;
  comm.replyTimeout = 30;  // the late piece comes after a pause, however loaded the machine
  pair.giveClientEnd(&comm);
  // Half of the six data bytes are there from the start; "def" follows after the read has had time
  // to run dry.
  pair.write(reply("OK", "") + ",6,abc");
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    pair.write("def");
  });
  const ParamsReply r = readParams(comm);
  late.join();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.data, "abcdef");
}

// This recvAck writes the body to an open file and hands out only the status and the length. The
// first part checks a body of 300000 bytes, the second a file that cannot be written.
TEST(CFerrydCommReplies, body_to_file_and_short_write_to_a_full_device) {
  {
    SocketPair pair;
    CFerrydComm comm;
    pair.giveClientEnd(&comm);
    const std::string body(300000, 'q');
    // A thread writes the reply, because the test would block if the body did not fit into the
    // socket buffers while nothing was reading.
    std::thread writer([&] { pair.write(reply("OK", body)); });
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    char* status = nullptr;
    long length = 0;
    const bool ok = comm.recvAck(&status, f, &length);
    writer.join();
    ASSERT_TRUE(ok);
    EXPECT_STREQ(status, "OK");
    EXPECT_EQ(length, 300000);
    std::rewind(f);
    std::string back(300000, '\0');
    EXPECT_EQ(std::fread(&back[0], 1, back.size(), f), back.size());
    EXPECT_EQ(back, body);
    std::fclose(f);
    delete[] status;
  }
  // On Linux, writing to /dev/full fails with ENOSPC. The 10 bytes fit into the stdio buffer, so
  // the error only appears if recvAck also flushes the file; the 200000 bytes fail while they are
  // being written.
  for (std::size_t size : {std::size_t(10), std::size_t(200000)}) {
    SCOPED_TRACE(size);
    FILE* full = std::fopen("/dev/full", "w");
    if (!full) GTEST_SKIP() << "/dev/full not available";
    SocketPair pair;
    CFerrydComm comm;
    pair.giveClientEnd(&comm);
    std::thread writer([&] { pair.write(reply("OK", std::string(size, 'z'))); });
    // Starts at an address that is not null, so the check below shows that the failed call cleared
    // the status it had already read.
    char* status = reinterpret_cast<char*>(1);
    long length = 5;
    EXPECT_FALSE(comm.recvAck(&status, full, &length));
    comm.closeClient();  // the caller's reaction to a failed read; it also frees the writer
    writer.join();
    EXPECT_EQ(status, nullptr);
    EXPECT_EQ(comm.getErrorCode(), ENOSPC);
    EXPECT_EQ(comm.getErrorStep(), 31014);
    std::fclose(full);
  }
}

// In this mode the call order matters: recvAckToSendFile reads the header only and tells how long
// the body is, then recvDataToSendFile is repeated until that many bytes have come. The caller
// does the counting.
TEST(CFerrydCommReplies, whole_file_mode_reads_header_then_pieces) {
  SocketPair pair;
  CFerrydComm comm;
  comm.replyTimeout = 1;
  pair.giveClientEnd(&comm);
  pair.write(reply("OK", "0123456789"));
  char* status = nullptr;
  long total = 0;
  // total is the body's share of N, here 13 - 3 = 10. None of those ten bytes is handed out yet.
  ASSERT_TRUE(comm.recvAckToSendFile(&status, &total));
  EXPECT_STREQ(status, "OK");
  delete[] status;
  EXPECT_EQ(total, 10);
  char buffer[4];
  int received = -1;
  std::string got;
  // A call may deliver fewer bytes than the buffer holds, so the loop goes by the sum and not by
  // the number of calls. With 4 bytes of room the pieces can be 4, 4 and 2.
  while (got.size() < 10) {
    ASSERT_TRUE(comm.recvDataToSendFile(buffer, 4, &received));
    ASSERT_GT(received, 0);
    got.append(buffer, static_cast<std::size_t>(received));
  }
  EXPECT_EQ(got, "0123456789");
  // Nothing more: the wait runs out and delivers 0 bytes.
  ASSERT_TRUE(comm.recvDataToSendFile(buffer, 4, &received));
  // A wait that runs out is not a failure here: the call returns true with 0 bytes. A caller has
  // to look at the count and not only at the result.
  EXPECT_EQ(received, 0);
  // A size below 1 receives nothing.
  for (int size : {0, -1}) {
    received = 9;
    EXPECT_FALSE(comm.recvDataToSendFile(buffer, size, &received));
    EXPECT_EQ(received, 0);
    EXPECT_EQ(comm.getErrorCode(), EINVAL);
    EXPECT_EQ(comm.getErrorStep(), 31010);
  }
  pair.closePeer();
  // A closed peer gives the same answer as a silent one, true with 0 bytes, so the two cannot be
  // told apart from this call.
  ASSERT_TRUE(comm.recvDataToSendFile(buffer, 4, &received));
  EXPECT_EQ(received, 0);
}

// select works on a fixed set of 1024 descriptors and cannot take one with the number 1500. The
// class must wait in a way that works for higher numbers, both when bytes arrive and when the
// limit runs out.
TEST(CFerrydCommReplies, descriptor_above_1024_works) {
  SocketPair pair;
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 1600) GTEST_SKIP() << "descriptor limit too low";
  // Moves the object's end of the pair to the number 1500. The old descriptor is closed and pair.a
  // updated, so the pair hands out the moved one.
  const int high = dup2(pair.a, 1500);
  ASSERT_EQ(high, 1500);
  close(pair.a);
  pair.a = high;
  CFerrydComm comm;
  comm.replyTimeout = 1;
  pair.giveClientEnd(&comm);
  ASSERT_TRUE(comm.sendGS_SHOT_PRM(P, D, 1, 1));
  pair.write(reply("OK", "") + dataPart("params"));
  const ParamsReply r = readParams(comm);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.data, "params");
  comm.replyTimeout = 1;
  EXPECT_FALSE(readAck(comm).ok);  // times out through poll, no set overrun
  EXPECT_EQ(comm.getErrorCode(), CFerrydComm::ERR_TIMEOUT);
}

// ------------------------------------------------------------------ replies received in blocks

// Writes first, waits until the reader is likely to have taken it, then writes second, so
// the reader meets the split inside one of its reads.
void writeSplit(SocketPair& pair, const std::string& bytes, std::size_t at) {
  pair.write(bytes.substr(0, at));
  // The pause makes the split likely but not certain. If the reader comes late it finds both parts
  // at once, which must give the same result.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  pair.write(bytes.substr(at));
}

// read(pair) once for every split of bytes into two writes, each on a fresh pair.
template <typename Read>
void forEverySplit(const std::string& bytes, Read read) {
  // Runs from 1 to size - 1, so neither of the two writes is empty.
  for (std::size_t at = 1; at < bytes.size(); ++at) {
    SCOPED_TRACE(at);
    SocketPair pair;
    std::thread writer([&] { writeSplit(pair, bytes, at); });
    // An ASSERT that fails inside read only leaves that function, so the writer thread is still
    // joined.
    read(pair);
    writer.join();
  }
}

// The object may receive more than the reply it was asked for. The surplus has to stay in the
// object and be used by whichever read comes next, so the test goes through the different ways of
// reading in turn.
TEST(CFerrydCommBlocks, replies_sent_in_one_write_are_each_read_once_without_waiting) {
  SocketPair pair;
  CFerrydComm comm;
  comm.replyTimeout = 1;  // a wait on the (empty) socket for bytes the object holds would fail
  pair.giveClientEnd(&comm);
  const std::string fileBody = "file body";
  // Five replies in one write. The refusal stands between two OK replies without a data part, so a
  // read that expected one would run into the reply behind it.
  pair.write(reply("OK", "first") +                               // recvAck
             reply("OK", "DataLength=3") + dataPart("abc") +      // recvParamsAndData
             ferryd_bytes::refusal("CHDT", 20004, "not found") +  // refusal, no data part
             reply("OK", fileBody) +                              // recvAck to a file
             reply("OK", "0123456789"));                          // whole-file mode
  Reply r = readAck(comm);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body, "first");
  ParamsReply p = readParams(comm);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.body, "DataLength=3");
  EXPECT_EQ(p.data, "abc");
  p = readParams(comm);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.status, "NG");
  EXPECT_EQ(p.body, "CHDT,20004,not found");
  EXPECT_FALSE(p.hasData);

  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  char* status = nullptr;
  long length = 0;
  ASSERT_TRUE(comm.recvAck(&status, f, &length));
  delete[] status;
  EXPECT_EQ(length, static_cast<long>(fileBody.size()));
  std::rewind(f);
  std::string back(fileBody.size(), '\0');
  EXPECT_EQ(std::fread(&back[0], 1, back.size(), f), back.size());
  EXPECT_EQ(back, fileBody);
  std::fclose(f);

  ASSERT_TRUE(comm.recvAckToSendFile(&status, &length));
  delete[] status;
  EXPECT_EQ(length, 10);
  char piece[4];
  int received = 0;
  std::string got;
  while (got.size() < 10) {
    ASSERT_TRUE(comm.recvDataToSendFile(piece, sizeof piece, &received));
    ASSERT_GT(received, 0);
    got.append(piece, static_cast<std::size_t>(received));
  }
  EXPECT_EQ(got, "0123456789");
  // Everything was used exactly once: the next read finds nothing and waits in vain.
  r = readAck(comm);
  // Step 30001 is the stall before the first byte, so not a single byte was left over from the
  // five replies.
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(comm.getErrorCode(), CFerrydComm::ERR_TIMEOUT);
  EXPECT_EQ(comm.getErrorStep(), 30001);
}

// Two replies in a row, split at each possible place, including inside the numbers and right at
// the border between them. The data "a,b,c" have commas that must not be taken for separators.
TEST(CFerrydCommBlocks, reply_split_anywhere_across_two_writes_arrives_whole) {
  const std::string bytes =
      reply("OK", "DataLength=5,CompLength=5") + dataPart("a,b,c") + reply("OK", "next");
  // Each split gets a new object, so no bytes held from the split before can help or disturb.
  forEverySplit(bytes, [](SocketPair& pair) {
    CFerrydComm comm;
    comm.replyTimeout = 2;
    pair.giveClientEnd(&comm);
    const ParamsReply p = readParams(comm);
    const Reply next = readAck(comm);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.body, "DataLength=5,CompLength=5");
    EXPECT_EQ(p.data, "a,b,c");
    ASSERT_TRUE(next.ok);
    EXPECT_EQ(next.body, "next");
  });
}

// Three replies follow each other: a body, a data part and a short tail. The tail shows that the
// larger parts were taken to their exact end.
TEST(CFerrydCommBlocks, bodies_larger_than_one_block_continue_from_the_socket) {
  // Bodies and data parts around the size of one block of read-ahead, with the next reply
  // behind them in the same write.
  for (std::size_t size :
       {std::size_t(8000), std::size_t(8192), std::size_t(8200), std::size_t(100000)}) {
    SCOPED_TRACE(size);
    SocketPair pair;
    CFerrydComm comm;
    comm.replyTimeout = 2;
    pair.giveClientEnd(&comm);
    std::string data(size, '\0');
    // i * 31 repeats every 256 bytes. The i >> 8 term shifts each following stretch, so a stretch
    // that was lost or delivered twice would be noticed.
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 31 + (i >> 8));
    // Half the size, so the first body ends at another place than the data: 8192 gives a body of
    // 4096 bytes, and the next reply may then start among the bytes received with it.
    const std::string body = data.substr(0, size / 2);
    std::thread writer([&] {
      pair.write(reply("OK", body) + reply("OK", "") + dataPart(data) + reply("OK", "tail"));
    });
    const Reply first = readAck(comm);
    const ParamsReply p = readParams(comm);
    const Reply tail = readAck(comm);
    writer.join();
    ASSERT_TRUE(first.ok);
    EXPECT_TRUE(first.body == body);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.data.size(), size);
    EXPECT_TRUE(p.data == data);
    ASSERT_TRUE(tail.ok);
    EXPECT_EQ(tail.body, "tail");
  }
}

// Repeats the stalls of the earlier tests for bytes that the object may already hold from the
// receive before. Where the bytes come from must not change the code or the step.
TEST(CFerrydCommBlocks, stall_behind_bytes_the_object_holds_times_out_at_the_same_step) {
  // The first reply and the start of the second arrive in one write; the second then
  // stalls. The steps are those of the same bytes arriving on an idle connection.
  struct Case {
    const char* name;
    std::string rest;
    bool params;
    int step;
  };
  // The rest is what follows the first reply. In "12,OK,ab", 2 of 9 body bytes are there; in ",1"
  // the length may still go on, because no comma has ended it; in ",10,abc", 3 of 10 data bytes
  // are there.
  const std::vector<Case> cases = {
      {"inside the header", "12,O", false, 30005},
      {"inside the body", "12,OK,ab", false, 30011},
      {"before the data header", reply("OK", ""), true, 32002},
      {"inside the data header", reply("OK", "") + ",1", true, 32002},
      {"inside the data", reply("OK", "") + ",10,abc", true, 32007},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    CFerrydComm comm;
    comm.replyTimeout = 1;
    pair.giveClientEnd(&comm);
    pair.write(reply("OK", "first") + c.rest);
    // This read may already take the start of the second reply from the socket, which brings about
    // the state the test is after.
    ASSERT_TRUE(readAck(comm).ok);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = c.params ? readParams(comm).ok : readAck(comm).ok;
    EXPECT_FALSE(ok);
    EXPECT_EQ(comm.getErrorCode(), CFerrydComm::ERR_TIMEOUT);
    EXPECT_EQ(comm.getErrorStep(), c.step);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              kBoundedReadSeconds);
  }
}

// Bytes read ahead belong to the socket they came from. After a change of socket they must be
// dropped, or the first reply of the new peer would be answered with an old one.
TEST(CFerrydCommBlocks, bytes_held_for_one_socket_never_reach_another) {
  for (bool closeFirst : {true, false}) {
    SCOPED_TRACE(closeFirst ? "closed, then a new socket" : "socket replaced");
    SocketPair first, second;
    CFerrydComm comm;
    comm.replyTimeout = 1;
    first.giveClientEnd(&comm);
    // Both replies go out in one write, so "stale" may be in the object by the time "one" has been
    // handed out.
    first.write(reply("OK", "one") + reply("OK", "stale"));
    ASSERT_EQ(readAck(comm).body, "one");
    if (closeFirst) {
      comm.closeClient();
      second.giveClientEnd(&comm);
    } else {
      // The socket is exchanged without a call to the class, so the object has to notice by itself
      // that its held bytes came from another descriptor.
      comm.clientSock = second.a;  // the caller owns both ends here
    }
    second.write(reply("OK", "two"));
    EXPECT_EQ(readAck(comm).body, "two");
    // Takes the descriptor out of the object again, since the pair still owns it.
    if (!closeFirst) comm.clientSock = -1;
  }
}

// Records what the two callbacks below are told. A pointer to it travels through the receive as
// the context.
struct RoomCall {
  std::string status, body;
  long length = -1;
  int calls = 0;
  char* room = nullptr;       // what the chooser hands back
  std::vector<long> arrived;  // the counts the receive told of
};

// Called by the receive once the data length is known and before the data are stored. What it
// returns decides where they go: a pointer to room for them, null to let the receive make its own
// array, or the value of CFerrydCommData::refused() to end the read.
char* chooseRoom(void* context, const char* status, const char* body, long length) {
  RoomCall* c = static_cast<RoomCall*>(context);
  ++c->calls;
  c->status = status;
  c->body = body;
  c->length = length;
  return c->room;
}

// The counts are running totals and not the size of the latest piece: the test expects them to
// rise and the last one to equal the full length.
void noteArrived(void* context, long count) {
  static_cast<RoomCall*>(context)->arrived.push_back(count);
}

// The data part can be received straight into memory the caller provides. The rows cover room
// given, room declined, a refusal that has no data part, and a stream that ends in the middle.
TEST(CFerrydCommBlocks, data_part_lands_in_the_room_its_chooser_gives) {
  struct Case {
    const char* name;
    std::string bytes;  // what the peer sends (the next reply "tail" behind it)
    bool giveRoom;
    bool ok;
    int step;          // on failure
    // For the row that is cut this is what arrived before the end, since those bytes are already
    // in the room when the read fails.
    std::string data;  // expected in the room or the array
    // How often the chooser must be asked: once for a data part, and not at all after a refusal.
    int calls;
  };
  std::string big(100000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13);
  const std::vector<Case> cases = {
      {"into the room", reply("OK", "DataLength=6") + dataPart(std::string("ab\0cd,", 6)), true,
       true, 0, std::string("ab\0cd,", 6), 1},
      {"large, into the room", reply("OK", "DataLength=100000") + dataPart(big), true, true, 0, big,
       1},
      {"chooser declines", reply("OK", "DataLength=3") + dataPart("xyz"), false, true, 0, "xyz", 1},
      {"refusal asks nothing", ferryd_bytes::refusal("CHDT", 20004, "not found"), true, true, 0, "",
       0},
      {"cut inside the data", reply("OK", "") + ",10,abc", true, false, 32009, "abc", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    CFerrydComm comm;
    comm.replyTimeout = 2;
    pair.giveClientEnd(&comm);
    // The one failing row is the one whose stream ends early, so there the peer closes and does
    // not send a further reply.
    const bool cut = !c.ok;
    std::thread writer([&] {
      pair.write(c.bytes + (cut ? "" : reply("OK", "tail")));
      if (cut) pair.closePeer();
    });
    // The room has 16 bytes more than the expected data, filled with a known value, so a write
    // past the end shows. In the cut row it holds 3 + 16 = 19 bytes, enough for the 10 that were
    // announced.
    std::vector<char> room(c.data.size() + 16, '\x5a');
    RoomCall call;
    call.room = c.giveRoom ? room.data() : nullptr;
    char *status = nullptr, *body = nullptr, *data = nullptr;
    unsigned bodyLength = 0;
    long dataLength = -1;
    // The same read as CFerrydComm::recvParamsAndData, with a chooser, its context and a function
    // for progress added.
    const bool ok = CFerrydCommData::recvParamsAndData(
        comm, &status, &body, &bodyLength, &data, &dataLength, 0, chooseRoom, &call, noteArrived);
    writer.join();
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(call.calls, c.calls);
    // Bytes received into the room are told of as they come, rising to all that came; an
    // array of the receive's own is not.
    if (c.calls && c.giveRoom && !c.data.empty()) {
      // At least one report must have come. Their number is left open, as it depends on how the
      // bytes arrive.
      ASSERT_FALSE(call.arrived.empty());
      for (std::size_t i = 1; i < call.arrived.size(); ++i)
        EXPECT_LT(call.arrived[i - 1], call.arrived[i]);
      EXPECT_EQ(call.arrived.back(), static_cast<long>(c.data.size()));
      EXPECT_TRUE(std::string(room.data(), c.data.size()) == c.data);
    } else {
      EXPECT_TRUE(call.arrived.empty());
    }
    if (c.calls) {
      EXPECT_EQ(call.status, "OK");
    }
    if (!c.ok) {
      EXPECT_EQ(comm.getErrorStep(), c.step);
      // Status and data are null after a failure, so the loop can go on without freeing them. The
      // room keeps what had arrived.
      EXPECT_EQ(status, nullptr);
      EXPECT_EQ(data, nullptr);
      continue;
    }
    if (c.calls && c.giveRoom) {
      // With the caller's room in use there is no array to hand out or free. The pointer stays
      // null and only the length is reported.
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(dataLength, static_cast<long>(c.data.size()));
      EXPECT_TRUE(std::string(room.data(), c.data.size()) == c.data);
      // The 16 bytes behind the data are unchanged, so no closing zero is written into the room,
      // unlike in an array made by the receive.
      EXPECT_EQ(std::string(room.data() + c.data.size(), 16), std::string(16, '\x5a'));
      EXPECT_EQ(call.length, static_cast<long>(c.data.size()));
    } else if (c.calls) {
      // The chooser returned null, so the receive made its own array, which the caller has to
      // free.
      ASSERT_NE(data, nullptr);
      EXPECT_EQ(std::string(data, static_cast<std::size_t>(dataLength)), c.data);
    }
    delete[] status;
    delete[] body;
    delete[] data;
    // What followed the reply is the next reply, whole.
    EXPECT_EQ(readAck(comm).body, "tail");
  }
}

// ------------------------------------------------------------------ acknowledgement values

TEST(CFerrydCommBlocks, a_data_part_its_chooser_refuses_is_not_waited_for) {
  // 2 GiB announced, a few bytes sent: the refusal ends the read at once, with every
  // output empty, instead of an array of the announced size waiting for bytes to come.
  SocketPair pair;
  CFerrydComm comm;
  // Three times the 10 seconds allowed below, so a read that waited for the missing data could not
  // pass.
  comm.replyTimeout = 30;
  pair.giveClientEnd(&comm);
  // 2147483648 is 2^31, one more than a 32-bit int can hold, so it also shows that the length
  // reaches the chooser uncut.
  pair.write(reply("OK", "DataLength=2147483648") + ",2147483648,abc");
  RoomCall call;
  // A special return value that differs from null: null would mean "make your own array" and lead
  // to the large allocation.
  call.room = CFerrydCommData::refused();
  char *status = nullptr, *body = nullptr, *data = nullptr;
  // Both lengths start at 7, so the zeros checked at the end must have been written by the call.
  unsigned bodyLength = 7;
  long dataLength = 7;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(CFerrydCommData::recvParamsAndData(comm, &status, &body, &bodyLength, &data,
                                                  &dataLength, 0, chooseRoom, &call, noteArrived));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
  EXPECT_EQ(call.calls, 1);
  EXPECT_EQ(call.length, 2147483648L);
  EXPECT_TRUE(call.arrived.empty());
  EXPECT_EQ(comm.getErrorCode(), CFerrydComm::ERR_TOO_LONG);
  // The chooser's refusal has a step of its own, apart from 32011 for a text over its bound,
  // though both give the code ERR_TOO_LONG.
  EXPECT_EQ(comm.getErrorStep(), 32010);
  EXPECT_EQ(status, nullptr);
  EXPECT_EQ(body, nullptr);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(bodyLength, 0u);
  EXPECT_EQ(dataLength, 0);
}

// The body of a reply is a list of key=value pairs that end at a comma, a line feed or a carriage
// return; the string below uses all three. The numeric getters give 0 for a missing key, so absent
// and "=0" look the same to the caller.
TEST(CFerrydCommAck, values_by_key) {
  const char* ack = "DataLength=5,Length=9\nCompressionMethod=,ImageType=MONO8\rFrame_X=640";
  // The search takes the first place where the key text followed by "=" occurs, even as the end of
  // a longer key. The separate Length=9 further on is never reached.
  EXPECT_EQ(CFerrydComm::getAckParameterInt64("Length", ack), 5);  // found inside DataLength
  EXPECT_EQ(CFerrydComm::getAckParameterUInt("Frame_X", ack), 640u);
  EXPECT_EQ(CFerrydComm::getAckParameterInt64("Missing", ack), 0);
  // A key with nothing behind "=" gives an empty string that the caller frees, while a missing key
  // gives null. Only the string getter can tell the two apart.
  char* method = CFerrydComm::getAckParameterString("CompressionMethod", ack);
  ASSERT_NE(method, nullptr);
  EXPECT_STREQ(method, "");
  delete[] method;
  char* type = CFerrydComm::getAckParameterString("ImageType", ack);
  EXPECT_STREQ(type, "MONO8");
  delete[] type;
  EXPECT_EQ(CFerrydComm::getAckParameterString("Missing", ack), nullptr);
  EXPECT_EQ(CFerrydComm::getAckParameterString("Frame_X", "Frame_X"), nullptr);  // no "="
  // 4294967297 is 2^32 + 1, so the low 32 bits leave 1. The next line reads 2^33 through the
  // 64-bit getter, where nothing is lost.
  EXPECT_EQ(CFerrydComm::getAckParameterUInt("L", "L=4294967297"), 1u);          // low 32 bits
  EXPECT_EQ(CFerrydComm::getAckParameterInt64("L", "L=8589934592"), 8589934592L);
  EXPECT_EQ(CFerrydComm::getAckParameterInt64("L", "L=-12"), -12);
  EXPECT_EQ(CFerrydComm::getAckParameterInt64("L", nullptr), 0);
}

// ------------------------------------------------------------------ server half

TEST(CFerrydCommServer, replies_read_back_by_the_client_half) {
  SocketPair pair;
  CFerrydComm server;
  pair.giveServerEnd(&server);
  CFerrydComm client;
  // The client object gets the pair's other end, so both halves of the class talk to each other
  // over one connection.
  client.clientSock = pair.b;
  // The pair gives up its hold on the descriptor, which now belongs to the client object.
  pair.b = -1;

  ASSERT_TRUE(server.sendOK(5, "hello"));
  Reply r = readAck(client);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, "OK");
  EXPECT_EQ(r.body, "hello");

  // The length is given by the caller and counts the body alone: 5 for "CHDT,", 6 for "20004," and
  // 15 for the text make 26. The sender adds the status and its comma to get N = 29.
  ASSERT_TRUE(server.sendACK("NG", 26, "CHDT,20004,Channel data no"));
  r = readAck(client);
  EXPECT_EQ(r.status, "NG");
  EXPECT_EQ(r.body, "CHDT,20004,Channel data no");

  // This form sends a body and a data part with its own length behind it, so it has to be read
  // with readParams.
  ASSERT_TRUE(server.sendOK("DataLength=4,CompLength=4,CompressionMethod=NONE", 4, "abcd"));
  ParamsReply p = readParams(client);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.body, "DataLength=4,CompLength=4,CompressionMethod=NONE");
  EXPECT_EQ(p.data, "abcd");

  // Length 0 with a null pointer is allowed. The data part's header is still sent, otherwise the
  // reader would wait for it.
  EXPECT_TRUE(server.sendOK("", 0, nullptr));
  p = readParams(client);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.data, "");

  // A message gets a newline at its end if it is sent through sendOKmsg, and the client sees it as
  // part of the body.
  ASSERT_TRUE(server.sendOKmsg("a\nb"));
  r = readAck(client);
  EXPECT_EQ(r.body, "a\nb\n");

  // The form with an array ends each line with its own newline and sends them as one body.
  const char* lines[] = {"one", "two"};
  ASSERT_TRUE(server.sendOKmsg(2, lines));
  r = readAck(client);
  EXPECT_EQ(r.body, "one\ntwo\n");

  const std::string big(25u << 20, 'B');  // more than two 10 MiB pieces
  // Sent from a thread, since 25 MiB do not fit into the socket buffers and the sender has to be
  // emptied while it works.
  std::thread sender(
      [&] { EXPECT_TRUE(server.sendOK("", static_cast<long>(big.size()), big.data())); });
  p = readParams(client);
  sender.join();
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.data.size(), big.size());
  EXPECT_TRUE(p.data == big);
}

// Fixes the exact bytes, which a round trip through the client half cannot do: a mistake made by
// both halves alike would cancel out there.
TEST(CFerrydCommServer, golden_bytes_of_every_reply_sender) {
  struct Case {
    const char* name;
    bool cr;
    std::function<bool(CFerrydComm&)> send;
    std::string bytes;
  };
  // The second entry contains a newline, so two entries have to come out as three lines.
  const char* lines[] = {"x", "y\nz"};
  // With crMode each newline becomes CR LF, and N counts the added characters: "a\r\nb\r\n" is 6
  // bytes and 3 for "OK," make 9. A newline at the end of the message is kept and a further one
  // added, so "a\n" gives "a\r\n\r\n" and N = 8. With a null body sendACK writes only the header,
  // and N still announces the 4 bytes that are to follow.
  const std::vector<Case> cases = {
      {"ack", false, [](CFerrydComm& s) { return s.sendACK("NG", 3, "a,b"); }, "6,NG,a,b"},
      {"ack header only", false, [](CFerrydComm& s) { return s.sendACK("OK", 4, nullptr); },
       "7,OK,"},
      {"ok", false, [](CFerrydComm& s) { return s.sendOK(2, "hi"); }, "5,OK,hi"},
      {"ok ack", false, [](CFerrydComm& s) { return s.sendOK("K=1", 2, "dd"); }, "6,OK,K=1,2,dd"},
      {"msg", false, [](CFerrydComm& s) { return s.sendOKmsg("a\nb"); }, "7,OK,a\nb\n"},
      {"msg cr", true, [](CFerrydComm& s) { return s.sendOKmsg("a\nb"); }, "9,OK,a\r\nb\r\n"},
      {"msg trailing lf cr", true, [](CFerrydComm& s) { return s.sendOKmsg("a\n"); },
       "8,OK,a\r\n\r\n"},
      {"lines", false, [&](CFerrydComm& s) { return s.sendOKmsg(2, lines); }, "9,OK,x\ny\nz\n"},
      {"lines cr", true, [&](CFerrydComm& s) { return s.sendOKmsg(2, lines); },
       "12,OK,x\r\ny\r\nz\r\n"},
      {"data", false, [](CFerrydComm& s) { return s.sendData(3, "abc"); }, "abc"},
      {"data empty", false, [](CFerrydComm& s) { return s.sendData(0, "abc"); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    CFerrydComm server;
    pair.giveServerEnd(&server);
    // Set by hand here; on a live connection readCMD sets it from the line ending of the command.
    server.crMode = c.cr;
    ASSERT_TRUE(c.send(server));
    EXPECT_EQ(pair.readAll(20), c.bytes);
  }
  // The announced N of every message form matches what follows it.
  for (const Case& c : cases) {
    // The rows of sendData have no N in front, as they send bare bytes, so they are passed over.
    if (c.bytes.empty() || c.bytes[0] < '0' || c.bytes[0] > '9') continue;
    const std::size_t comma = c.bytes.find(',');
    const long n = std::stol(c.bytes.substr(0, comma));
    // Two forms do not end where N ends: "ok ack" has its data part behind the counted bytes,
    // "2,dd" after "6,OK,K=1", and "ack header only" has not sent its body yet.
    if (std::string(c.name).rfind("ok ack", 0) == 0 || std::string(c.name) == "ack header only")
      continue;
    EXPECT_EQ(static_cast<std::size_t>(n), c.bytes.size() - comma - 1) << c.name;
  }
}

// Each way of sending a reply has its own step for a missing connection, so the step alone tells
// which sender failed.
TEST(CFerrydCommServer, sender_without_connection_fails_with_its_step) {
  CFerrydComm s;
  const char* none[] = {"x"};
  EXPECT_FALSE(s.sendACK("OK", 0, nullptr));
  EXPECT_EQ(s.getErrorStep(), 5000);
  EXPECT_FALSE(s.sendOK("a", 0, nullptr));
  EXPECT_EQ(s.getErrorStep(), 5020);
  EXPECT_FALSE(s.sendOKmsg("x"));
  EXPECT_EQ(s.getErrorStep(), 5010);
  EXPECT_FALSE(s.sendOKmsg(1, none));
  EXPECT_EQ(s.getErrorStep(), 5050);
  EXPECT_FALSE(s.sendData(1, "x"));
  EXPECT_EQ(s.getErrorCode(), CFerrydComm::ERR_NO_CONNECTION);
  EXPECT_EQ(s.getErrorStep(), 5003);
}

// What one readCMD call left behind, copied so that the test needs neither the object nor its
// arrays.
struct CommandResult {
  bool ok;
  std::vector<std::string> fields;
  int count;
  bool cr;
  int code, step;
};

// Sends the given bytes to a server object and reads one command line from them. The capacity is
// the number of fields the caller has room for. The array is one slot longer, and that slot points
// to a local variable so that a write past the capacity is noticed.
CommandResult readCommand(const std::string& bytes, int capacity, bool closeAfter = false,
                          int timeout = 1) {
  SocketPair pair;
  CFerrydComm server;
  server.commandTimeout = timeout;
  pair.giveServerEnd(&server);
  pair.write(bytes);
  if (closeAfter) pair.closePeer();
  // One guard slot past the capacity must stay untouched.
  std::vector<char*> fields(static_cast<std::size_t>(capacity) + 1, nullptr);
  char guard = 0;
  fields[static_cast<std::size_t>(capacity)] = &guard;
  // Goes in as the number of free slots and comes out as the number of fields found.
  int count = capacity;
  CommandResult r;
  // An old errno that must not turn up as the code when the peer closes in the middle of a line,
  // where the test expects 0.
  errno = EINTR;
  r.ok = server.readCMD(&count, fields.data());
  r.count = count;
  r.cr = server.crMode;
  r.code = server.getErrorCode();
  r.step = server.getErrorStep();
  EXPECT_EQ(fields[static_cast<std::size_t>(capacity)], &guard);
  if (r.ok)
    for (int i = 0; i < count; ++i) {
      // Each field is an array of its own that the caller has to free. This is done only after a
      // successful read; after a failure the slots are not looked at.
      r.fields.emplace_back(fields[static_cast<std::size_t>(i)]);
      delete[] fields[static_cast<std::size_t>(i)];
    }
  return r;
}

// Builds a line with n numbered fields and n - 1 commas and no line end: fieldsLine(3) is "0,1,2".
std::string fieldsLine(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(i);
  return s;
}

// A line ends at a newline or at a zero byte, and a carriage return before the newline is taken
// off the last field.
TEST(CFerrydCommServer, command_lines_split_into_fields) {
  // The CR LF ending also switches crMode on, so the replies that follow use the same line ending
  // as the client.
  CommandResult r = readCommand("A,B\r\n", 8);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.fields, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(r.cr);

  // The 15 bytes are 10 of the command, the zero and "rest". The length must be given because the
  // literal has a zero inside, and the bytes behind it do not become part of a field.
  r = readCommand(std::string("OP,2.0.0,0\0rest", 15), 8);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.fields, (std::vector<std::string>{"OP", "2.0.0", "0"}));
  EXPECT_FALSE(r.cr);

  // An empty field between two commas is kept, so later fields stay at their positions. Three
  // fields just fit into a capacity of three.
  r = readCommand("GS,,x\n", 3);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.fields, (std::vector<std::string>{"GS", "", "x"}));

  // 64 is the largest number of fields a line may have, whatever the capacity; one more is refused
  // in the next test.
  r = readCommand(fieldsLine(64) + "\n", 64);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.count, 64);
}

// Each limit has its own step, so a failure can be traced to its cause even where several share
// one code.
TEST(CFerrydCommServer, command_line_limits_and_failures) {
  struct Case {
    const char* name;
    std::string bytes;
    int capacity;
    bool closeAfter;
    int code, step;
  };
  // With 65 fields the extra one is found at the line end, step 4009; with 66 it is closed by a
  // comma, step 4010. The capacity of 80 keeps the caller's limit out of play in both, while
  // "a,b,c" with room for 2 fails on that limit at 4011. A peer that closes inside a line gives
  // the code 0, which sets it apart from a stall.
  const std::vector<Case> cases = {
      {"65 fields at the end", fieldsLine(65) + "\n", 80, false, CFerrydComm::ERR_NO_CONNECTION,
       4009},
      {"66 fields at a comma", fieldsLine(66) + "\n", 80, false, CFerrydComm::ERR_NO_CONNECTION,
       4010},
      {"more fields than capacity", "a,b,c\n", 2, false, CFerrydComm::ERR_NO_CONNECTION, 4011},
      {"1025 characters", std::string(1025, 'c') + "\n", 4, false, CFerrydComm::ERR_TOO_LONG, 4004},
      {"closed before the line end", "OP,2", 4, true, 0, 4007},
      {"stall before the line", "", 4, false, CFerrydComm::ERR_TIMEOUT, 4001},
      {"stall inside the line", "OP,2", 4, false, CFerrydComm::ERR_TIMEOUT, 4001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult r = readCommand(c.bytes, c.capacity, c.closeAfter);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.step, c.step);
  }
  // The longest line that is accepted: 1024 characters without the newline, here as one single
  // field.
  const CommandResult r = readCommand(std::string(1024, 'c') + "\n", 1);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.fields[0].size(), 1024u);
}

// Unlike the client half, which may hold bytes beyond the reply it was asked for, the command
// reader takes no more than its own line from the socket. Only the descriptor passes from one
// object to another, so bytes held in the first would be lost.
TEST(CFerrydCommServer, pipelined_lines_are_taken_one_per_read_and_the_rest_stays_in_the_socket) {
  SocketPair pair;
  CFerrydComm first;
  first.commandTimeout = 1;
  pair.giveServerEnd(&first);
  // Three commands in one write, the first with CR LF and the others with a plain newline, so the
  // two objects end up with different crMode values.
  pair.write("OP,2.0.0,0\r\nGS,STPR,x\nCL\n");
  char* fields[8];
  int count = 8;
  ASSERT_TRUE(first.readCMD(&count, fields));
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(fields[0], "OP");
  EXPECT_STREQ(fields[2], "0");
  for (int i = 0; i < count; ++i) delete[] fields[i];
  EXPECT_TRUE(first.crMode);
  // Handing the connection to another object loses nothing of the lines behind.
  CFerrydComm second;
  second.commandTimeout = 1;
  // The first object gives up its descriptor and the second takes it over, together with the two
  // lines still waiting in the socket.
  second.setServerSock(first.get_releaseServerSock());
  // Set again before each call, because readCMD has overwritten it with the number of fields,
  // which would count as the capacity of the next read.
  count = 8;
  ASSERT_TRUE(second.readCMD(&count, fields));
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(fields[0], "GS");
  EXPECT_STREQ(fields[2], "x");
  for (int i = 0; i < count; ++i) delete[] fields[i];
  EXPECT_FALSE(second.crMode);
  count = 8;
  ASSERT_TRUE(second.readCMD(&count, fields));
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(fields[0], "CL");
  delete[] fields[0];
  count = 8;
  EXPECT_FALSE(second.readCMD(&count, fields));
  EXPECT_EQ(second.getErrorCode(), CFerrydComm::ERR_TIMEOUT);
  EXPECT_EQ(second.getErrorStep(), 4001);
}

// Among the splits is the one between CR and LF. The reader must not take the CR for a finished
// line or leave it in the last field.
TEST(CFerrydCommServer, command_line_split_anywhere_across_two_writes_arrives_whole) {
  const std::string line = "GS,CHDT,\\\\h\\vol1,Magnetics,99,1,7\r\n";
  forEverySplit(line, [](SocketPair& pair) {
    CFerrydComm server;
    server.commandTimeout = 2;
    pair.giveServerEnd(&server);
    char* fields[8];
    int count = 8;
    ASSERT_TRUE(server.readCMD(&count, fields));
    std::vector<std::string> got;
    for (int i = 0; i < count; ++i) {
      got.emplace_back(fields[i]);
      delete[] fields[i];
    }
    EXPECT_EQ(got,
              (std::vector<std::string>{"GS", "CHDT", "\\\\h\\vol1", "Magnetics", "99", "1", "7"}));
    EXPECT_TRUE(server.crMode);
  });
}

// Reading stops at the exact byte that breaks a limit, and nothing behind it is thrown away.
TEST(CFerrydCommServer, refused_line_takes_from_the_socket_only_the_bytes_up_to_the_fault) {
  struct Case {
    const char* name;
    std::string line;
    std::string left;  // what the failed read leaves in the socket
  };
  // In the first row the 1025th character is taken and refused, so the newline stays. In the
  // second the comma that closes the 65th field is taken, so "x" comes next. In the third the
  // newline itself is taken and only the following line is left.
  const std::vector<Case> cases = {
      {"too long", std::string(1025, 'c') + "\nNEXT\n", "\nNEXT\n"},
      {"65th field at its comma", fieldsLine(65) + ",x\nNEXT\n", "x\nNEXT\n"},
      {"65th field at the line end", fieldsLine(65) + "\nNEXT\n", "NEXT\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    CFerrydComm server;
    server.commandTimeout = 1;
    pair.giveServerEnd(&server);
    pair.write(c.line);
    std::vector<char*> fields(80, nullptr);
    int count = 80;
    EXPECT_FALSE(server.readCMD(&count, fields.data()));
    // Has 8 bytes more than expected, so a read that left too much in the socket would show as a
    // longer string.
    std::string left(c.left.size() + 8, '\0');
    // Looks into the socket without the class. MSG_DONTWAIT turns an empty socket into a failure
    // of the next check instead of a test that hangs.
    const ssize_t r = recv(server.serverSock, &left[0], left.size(), MSG_DONTWAIT);
    ASSERT_GT(r, 0);
    left.resize(static_cast<std::size_t>(r));
    EXPECT_EQ(left, c.left);
  }
}

// ------------------------------------------------------------------ partial sends

std::atomic<int> g_signals{0};
// Runs as a signal handler and so does nothing but count with an atomic. Relaxed order is enough,
// since no other data depend on the counter.
void countSignal(int) { g_signals.fetch_add(1, std::memory_order_relaxed); }

// Sends 4 MiB through small socket buffers while signals keep hitting the sending thread. A send
// that a signal interrupts can stop with an error or after a part of the bytes; sendWithOutINTR
// must carry on from there, so that nothing is lost or sent twice.
TEST(CFerrydCommSend, send_without_intr_delivers_everything_through_a_signal_storm) {
  struct sigaction sa {};
  sa.sa_handler = countSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: interrupted sends must be repeated by the sender
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  SocketPair pair;
  // Small buffers on both sides make the sender block again and again, and a signal can only
  // interrupt a call that is blocked.
  int small = 4096;
  setsockopt(pair.a, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(pair.b, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string data(4u << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) >> 3);

  std::atomic<bool> done{false};
  // Written by the sender thread and read after join, so it needs no atomic.
  long sent = 0;
  const pthread_t self = pthread_self();
  std::thread sender([&] {
    sent = CFerrydComm::sendWithOutINTR(pair.a, data.data(), data.size(), MSG_NOSIGNAL);
    done = true;
  });
  const pthread_t target = sender.native_handle();
  (void)self;
  std::thread storm([&] {
    while (!done) {
      // Aimed at the sender thread alone; a signal to the whole process could be handled by
      // another thread and leave the send untouched.
      pthread_kill(target, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  std::string got;
  got.reserve(data.size());
  char buffer[1500];
  while (got.size() < data.size()) {
    const ssize_t r = recv(pair.b, buffer, sizeof buffer, 0);
    if (r < 0 && errno == EINTR) continue;
    ASSERT_GT(r, 0);
    got.append(buffer, static_cast<std::size_t>(r));
    // One receive brings at most 1500 bytes, so the total lands in the first 1500 behind each
    // multiple of 65536. The short pause there lets the buffers fill and the sender block.
    if (got.size() % 65536 < 1500) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  sender.join();
  storm.join();
  // Only after the storm thread has ended, because without the handler a late SIGUSR1 would end
  // the process.
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(sent, static_cast<long>(data.size()));
  EXPECT_TRUE(got == data);
  // Shows that signals did arrive; without them the test would say nothing about interrupted
  // sends.
  EXPECT_GT(g_signals.load(), 0);
}

// A signal ends the wait for the reply early. If the class then began again with the full limit, a
// signal every 100 ms would keep a limit of one second from ever running out, so it has to go on
// with the time that is left.
TEST(CFerrydCommSend, reply_wait_is_not_restarted_in_full_by_signals) {
  struct sigaction sa {};
  sa.sa_handler = countSignal;
  sigemptyset(&sa.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  SocketPair pair;
  CFerrydComm comm;
  comm.replyTimeout = 1;
  pair.giveClientEnd(&comm);
  pair.write("12,OK,ab");  // stalls inside the body
  std::atomic<bool> done{false};
  const pthread_t reader = pthread_self();
  std::thread storm([&] {
    while (!done) {
      pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const bool ok = readAck(comm).ok;
  // Lets the storm thread leave its loop; joining it before this would never return.
  done = true;
  storm.join();
  // The old handling comes back only when no more signals can be sent, since the default action
  // for SIGUSR1 is to end the process.
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_FALSE(ok);
  EXPECT_EQ(comm.getErrorCode(), CFerrydComm::ERR_TIMEOUT);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            kBoundedReadSeconds);
}

}  // namespace
