// A read through a channel pool gives what the same read gives without one: the same code,
// the same length and the same bytes, read after read. One table of requests is crossed with
// one table of faults and location layouts; every run reads its request, then another
// channel's information, then the request again, and each read is compared with the read of
// the same place in the run without a pool. A second table reads several requests of one
// descriptor back to back, in reverse and repeated order, also of a shot whose pieces are
// megabytes long (decoded while they arrive), with faults inside those pieces. A seeded random
// version draws requests, channel lists and fault schedules for a bounded number of rounds
// (VDZ_POOL_ROUNDS, VDZ_POOL_SEED). Faults are armed afresh for every run, so that a one-off fault
// ("once") hits the first matching request of each run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CBlockData.h"
#include "CFerrydComm.h"
#include "Calias_arc_shot_data.h"
#include "CTempArcChannel.h"
#include "CretrieveDescriptor.h"
#include "grpc_double.h"
#include "pool_grpc_shot.h"
#include "sample_shots.h"
#include "transfer_server.h"

namespace {

using ferryd_test::RunShot;
using ferryd_test::TransferServer;
using Desc = std::shared_ptr<CretrieveDescriptor>;

const char* const kPath = "\\\\store\\vol1";
constexpr int kChannels = 5;

enum Form { BUFFER, ARRAY, FRAME };

struct Request {
  const char* name;
  int ch;
  unsigned first;
  short last;
  Form form;
  long size;      // buffer bytes (BUFFER, FRAME)
  int frame;      // FRAME: the frame number over the request's sub-shots
  int rangeType;  // 0 none, 2 trigger time, 3 samples, 4 frames
  const char* range;
  bool large = false;  // of the shot with pieces of megabytes
};

// The shot of the same layout whose channel pieces are 4 MiB (the last sub-shot's 2.4 MiB).
RunShot largeShot() {
  RunShot s;
  s.shot = 4712;
  s.samples = 1L << 21;
  return s;
}
RunShot shotOf(const Request& q) { return q.large ? largeShot() : RunShot(); }

// Where the sub-shots lie. Every layout holds alias sub-shots 1 to 3.
enum Layout {
  ONE_SERVER,   // all on server A
  TWO_SERVERS,  // sub-shot 2 on server B
  MIXED,        // sub-shot 2 on the gRPC double, the others on A over the line protocol
  DEAD_SUB2,    // sub-shot 2 at a port nobody listens on
};

// A refusal of the gRPC double: the first `times` calls of op whose arguments begin with
// match.
struct GrpcRefusal {
  const char* op = nullptr;
  int code = 0;
  const char* match = "";
  int times = 1;
};

struct FaultRow {
  const char* name;
  Layout layout;
  const char* faults;  // fault lines of both transfer servers
  GrpcDouble::Fault grpc;
  // Fault lines armed only while the prefetch runs (the pooled run has a prefetch, the
  // direct run none), and the prefetch's result they must give with 4 transfer threads (0:
  // not checked).
  const char* prefetchFaults = "";
  int prefetchResult = 0;
  GrpcRefusal grpcRefusal = {};
  // Nothing in the row changes between two reads: the second read of a run gives what the
  // first gave.
  bool repeatable = false;
};

const Request kRequests[] = {
    {"one sub-shot, plain channel", 1, 1, 1, BUFFER, 2000, 0, 0, nullptr},
    {"one sub-shot, larger buffer", 1, 2, 2, BUFFER, 5000, 0, 0, nullptr},
    {"one sub-shot, buffer one byte short", 1, 1, 1, BUFFER, 1999, 0, 0, nullptr},
    {"sub-shots 1-3, plain channel", 1, 1, 3, BUFFER, 5200, 0, 0, nullptr},
    {"sub-shots 1-3, array", 1, 1, 3, ARRAY, 0, 0, 0, nullptr},
    {"sub-shots 1-3, zlib, buffer for one and a half", 2, 1, 3, BUFFER, 3000, 0, 0, nullptr},
    {"sub-shots 2-3, zlib", 2, 2, 3, BUFFER, 3200, 0, 0, nullptr},
    {"segments of one sub-shot", 3, 1, 1, BUFFER, 1800, 0, 0, nullptr},
    {"segments of sub-shots 1-3, the last shorter", 3, 1, 3, BUFFER, 4800, 0, 0, nullptr},
    {"segments, array", 3, 1, 3, ARRAY, 0, 0, 0, nullptr},
    {"segments, buffer ends inside a segment", 3, 1, 3, BUFFER, 1000, 0, 0, nullptr},
    {"sample range within sub-shot 1", 1, 1, 1, BUFFER, 4096, 0, 3, "11:20"},
    {"sample range across sub-shots 1-2", 1, 1, 3, BUFFER, 4096, 0, 3, "900:1100"},
    {"sample range over segments across sub-shots", 3, 1, 3, ARRAY, 0, 0, 3, "250:1000"},
    {"trigger-time range", 5, 1, 1, BUFFER, 4096, 0, 2, "0:50us"},
    {"trigger-time range across sub-shots", 5, 1, 3, BUFFER, 4096, 0, 2, "4.9:5.1ms"},
    {"frame 1 of one sub-shot", 4, 1, 1, FRAME, ferryd_test::kRunFrameBytes, 1, 0, nullptr},
    {"frame 5 over sub-shots 1-3", 4, 1, 3, FRAME, ferryd_test::kRunFrameBytes, 5, 0, nullptr},
    {"frame into a small buffer", 4, 1, 3, FRAME, 1000, 2, 0, nullptr},
    {"frame range 2:3, frame 2", 4, 1, 1, FRAME, ferryd_test::kRunFrameBytes, 2, 4, "2:3"},
    {"frame range 2:3 over sub-shots 1-3, frame 3", 4, 1, 3, FRAME, ferryd_test::kRunFrameBytes, 3,
     4, "2:3"},
    {"frame range 1:2, frame 1", 4, 1, 1, FRAME, ferryd_test::kRunFrameBytes, 1, 4, "1:2"},
    {"trigger-time range, frame 1", 4, 1, 1, FRAME, ferryd_test::kRunFrameBytes, 1, 2, "0:50us"},
    {"segments, buffer smaller than a segment", 3, 1, 3, BUFFER, 77, 0, 0, nullptr},
};

const FaultRow kFaults[] = {
    {"none", ONE_SERVER, "", GrpcDouble::Fault::None, "", 0, {}, true},
    {"none, two servers", TWO_SERVERS, "", GrpcDouble::Fault::None, "", 0, {}, true},
    {"none, line and gRPC locations", MIXED, "", GrpcDouble::Fault::None, "", 0, {}, true},
    {"close mid-body, sub-shot 2's channel data", TWO_SERVERS, "0 GS,CHDT 0 truncate_data sub=2",
     GrpcDouble::Fault::None},
    {"close mid-body, segment 2", ONE_SERVER, "0 GS,SGDT 0 truncate_data item=2",
     GrpcDouble::Fault::None},
    {"lost segment 2 of sub-shot 1",
     ONE_SERVER,
     "0 GS,SGDT 0 refuse 20008 sub=1 item=2",
     GrpcDouble::Fault::None,
     "",
     0,
     {},
     true},
    {"stalled segment 3", ONE_SERVER, "0 GS,SGDT 0 stall_before_reply item=3",
     GrpcDouble::Fault::None},
    {"stalled parameters of channel 2", ONE_SERVER, "0 GS,CHPR 0 stall_before_reply ch=2",
     GrpcDouble::Fault::None},
    {"lying L, sub-shot 2", ONE_SERVER, "0 GS,CHDT 0 wrong_l 10 sub=2", GrpcDouble::Fault::None},
    {"lying N, sub-shot 3", ONE_SERVER, "0 GS,CHDT 0 wrong_n -5 sub=3", GrpcDouble::Fault::None},
    {"data part announced 5 bytes longer, segment 2", ONE_SERVER, "0 GS,SGDT 0 wrong_l +5 item=2",
     GrpcDouble::Fault::None},
    {"lying DataLength, larger",
     ONE_SERVER,
     "0 GS,CHDT 0 wrong_data_length 99999 sub=2",
     GrpcDouble::Fault::None,
     "",
     0,
     {},
     true},
    {"lying DataLength, smaller",
     ONE_SERVER,
     "0 GS,SGDT 0 wrong_data_length 100 item=1\n0 GS,CHDT 0 wrong_data_length 100 sub=1",
     GrpcDouble::Fault::None,
     "",
     0,
     {},
     true},
    {"lying frame length",
     ONE_SERVER,
     "0 GS,FRDT 0 wrong_data_length 5 item=1",
     GrpcDouble::Fault::None,
     "",
     0,
     {},
     true},
    {"refused channel data of sub-shot 2",
     ONE_SERVER,
     "0 GS,CHDT 0 refuse 20004 sub=2",
     GrpcDouble::Fault::None,
     "",
     0,
     {},
     true},
    {"refused frame 2",
     ONE_SERVER,
     "0 GS,FRDT 0 refuse 20005 item=2",
     GrpcDouble::Fault::None,
     "",
     0,
     {},
     true},
    {"frames of sub-shot 3 refused",
     ONE_SERVER,
     "0 GS,FRDT 0 refuse 20009 sub=3",
     GrpcDouble::Fault::None,
     "",
     0,
     {},
     true},
    // The first connection asked for while the prefetch runs is refused: the one of pooled
    // client 1, since the clients connect one after the other before any transfer starts.
    {"a client that cannot connect",
     ONE_SERVER,
     "",
     GrpcDouble::Fault::None,
     "0 OP 0 refuse 10003 once",
     3,
     {},
     true},
    {"sub-shot 2 cannot be connected", DEAD_SUB2, "", GrpcDouble::Fault::None, "", 0, {}, true},
    {"short gRPC stream", MIXED, "", GrpcDouble::Fault::Short},
    {"one-off refusal of segment 2 of sub-shot 2", ONE_SERVER,
     "0 GS,SGDT 0 refuse 20008 sub=2 item=2 once", GrpcDouble::Fault::None},
    {"one-off refusal of channel 1's first piece", ONE_SERVER, "0 GS,CHDT 0 refuse 20004 ch=1 once",
     GrpcDouble::Fault::None},
    {"one-off refusal of channel 1's piece over gRPC",
     MIXED,
     "",
     GrpcDouble::Fault::None,
     "",
     0,
     {"GetChData", 20004, "Probe,4711,2,1,", 1}},
    {"channel 1's parameters answered once with channel 3's", ONE_SERVER,
     "0 GS,CHPR 0 other_channel 3 ch=1 once", GrpcDouble::Fault::None},
    {"one-off: 16 bytes of channel 2's sub-shot-2 piece corrupted", ONE_SERVER,
     "0 GS,CHDT 0 corrupt_data 50% ch=2 sub=2 once", GrpcDouble::Fault::None},
    {"one-off: raw deflate of channel 2's sub-shot-1 piece corrupted", ONE_SERVER,
     "0 GS,CHDT 0 corrupt_data 30% ch=2 sub=1 once", GrpcDouble::Fault::None},
    {"one-off: DataLength lie of channel 2's sub-shot-1 piece", ONE_SERVER,
     "0 GS,CHDT 0 wrong_data_length 100 ch=2 sub=1 once", GrpcDouble::Fault::None},
    {"one-off: channel 2's sub-shot-1 stream cut at half, L matching", ONE_SERVER,
     "0 GS,CHDT 0 cut_data 50% ch=2 sub=1 once", GrpcDouble::Fault::None},
    {"one-off: segment 2 of sub-shot 1 cut at half", ONE_SERVER,
     "0 GS,SGDT 0 cut_data 50% sub=1 item=2 once", GrpcDouble::Fault::None},
    {"one-off refusal of frame 1 in sub-shot 2", ONE_SERVER,
     "0 GS,FRDT 0 refuse 20005 sub=2 item=1 once", GrpcDouble::Fault::None},
    {"one-off reset of frame 1 in sub-shot 2", ONE_SERVER, "0 GS,FRDT 0 reset sub=2 item=1 once",
     GrpcDouble::Fault::None},
    {"one-off 4 s stall of frame 1 in sub-shot 2", ONE_SERVER,
     "0 GS,FRDT 0 stall_before_reply 4 sub=2 item=1 once", GrpcDouble::Fault::None},
    {"one-off DataLength lie of frame 1 in sub-shot 1", ONE_SERVER,
     "0 GS,FRDT 0 wrong_data_length 5 sub=1 item=1 once", GrpcDouble::Fault::None},
};

struct Read {
  int code = 0;
  long length = 0;
  std::string bytes;
};

// What a read leaves behind in the descriptor for the calls after it: the error record, the
// cursor and its connection, and what the location getters answer there.
struct State {
  int code = 0, step = 0;
  std::string message;
  int index = -1;
  unsigned aliasSub = 0;
  bool connected = false;
  int realRc = 0;
  unsigned realShot = 0;
  unsigned short realSub = 0;
  int frameCh = 0, frame = 0;  // the frame attributes kept
  long frameLength = 0;
  bool operator==(const State& o) const {
    return code == o.code && step == o.step && message == o.message && index == o.index &&
           aliasSub == o.aliasSub && connected == o.connected && realRc == o.realRc &&
           realShot == o.realShot && realSub == o.realSub && frameCh == o.frameCh &&
           frame == o.frame && frameLength == o.frameLength;
  }
};

// The shot parameters the descriptor answers once its reads are done.
struct ShotAnswer {
  int rc = 0;
  unsigned shot = 0, subShot = 0;
  std::string comment;
  bool operator==(const ShotAnswer& o) const {
    return rc == o.rc && shot == o.shot && subShot == o.subShot && comment == o.comment;
  }
};

// Taken without a request: the error record is put back after the location getter.
State stateOf(CretrieveDescriptor& d) {
  State s;
  s.code = d.errorCode;
  s.step = d.errorStep;
  s.message = d.ngMessage ? d.ngMessage : "";
  s.index = d.locations.getCurrentIndex();
  s.aliasSub = d.locations.hasCurrent() ? d.locations.getAliasSub() : 0;
  s.connected = d.usesV1() ? d.comm && d.comm->isSetup() : d.dataClient != nullptr;
  s.frameCh = d.frameKey[0];
  s.frame = d.frameKey[1];
  s.frameLength = d.frameDataLength;
  s.realRc = d.GetRealShotNumber(&s.realShot, &s.realSub);
  d.set_error(s.code, s.step);
  return s;
}

std::string describe(const State& s) {
  return "error " + std::to_string(s.code) + "/" + std::to_string(s.step) + " \"" + s.message +
         "\", record " + std::to_string(s.index) + " of sub-shot " + std::to_string(s.aliasSub) +
         (s.connected ? ", connected" : ", not connected") + ", real shot " +
         std::to_string(s.realRc) + ": " + std::to_string(s.realShot) + "/" +
         std::to_string(s.realSub) + ", frame " + std::to_string(s.frame) + " of channel " +
         std::to_string(s.frameCh) + " of " + std::to_string(s.frameLength) + " bytes";
}

ShotAnswer shotAnswerOf(CretrieveDescriptor& d) {
  ShotAnswer a;
  char management[64] = "", comment[256] = "", acquired[64] = "", archived[64] = "", group[64] = "";
  unsigned module = 0, channels = 0, collected = 0;
  a.rc = d.ShotParams(management, int(sizeof management), comment, int(sizeof comment), acquired,
                      int(sizeof acquired), archived, int(sizeof archived), group,
                      int(sizeof group), &module, &channels, &collected, &a.shot, &a.subShot);
  a.comment = comment;
  return a;
}

// One run: the open, the prefetch (pooled runs), then the reads in order, with another
// channel's information read after one of them (or none).
struct Outcome {
  int open = 0;
  int prefetch = 0;
  int otherInfo = 0;
  std::vector<Read> reads;
  std::vector<State> states;  // after each read
  ShotAnswer shotParams;      // after the last read
  int dataRequests = 0;       // the request channel's data and segment requests to server A
};

std::string describe(const Read& r) {
  return "code " + std::to_string(r.code) + ", length " + std::to_string(r.length);
}

std::string describe(const Outcome& o) {
  std::string text =
      "open " + std::to_string(o.open) + ", information " + std::to_string(o.otherInfo) + ", reads";
  for (const Read& r : o.reads) text += " (" + describe(r) + ")";
  return text;
}

// The channel whose information is read between the two reads: another one, for an image
// channel one without frames (a frame range cannot place it).
int otherChannel(int ch) { return ch == 5 ? 1 : 5; }

class PoolDifferential : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vdz_pool_diff_XXXXXX";
    root_ = mkdtemp(tmpl);
    std::string error;
    for (const RunShot& shot : {RunShot(), largeShot()})
      ASSERT_TRUE(ferryd_test::writeRunShots(
          root_, shot, std::string(VDZ_SOURCE_DIR) + "/tests/data/jpegls/t16e3.jls", &error))
          << error;
    CretrieveDescriptor::SetCritical();
  }
  static void TearDownTestSuite() { std::system(("rm -rf '" + root_ + "'").c_str()); }

  void SetUp() override {
    TransferServer::Options o;
    o.root = root_;
    o.commandTimeout = 10;
    for (auto* s : {&a_, &b_}) {
      s->reset(new TransferServer(o));
      ASSERT_TRUE((*s)->start());
    }
    ASSERT_NE(0, grpc_.start());
    const RunShot shot;
    serveOverGrpc(grpc_, root_, shot.media, shot.diag, shot.shot, 2, 2, kChannels);
  }
  void TearDown() override {
    // A server that failed to start leaves its pointer empty; the failed assertion reports it.
    for (auto* s : {&a_, &b_})
      if (*s) (*s)->stop();
    grpc_.stop();
  }

  void setFaults(const FaultRow& f) {
    armLines(f.faults);
    grpc_.fault("GetChData", f.grpc);
    grpc_.fault("GetSegData", f.grpc);
    grpc_.fault("GetFrameData", f.grpc);
    for (const char* op : {"GetChData", "GetSegData", "GetFrameData", "GetChParams"})
      grpc_.refuse(op, 0, 0);
    if (f.grpcRefusal.op)
      grpc_.refuse(f.grpcRefusal.op, f.grpcRefusal.code, f.grpcRefusal.times, "refused",
                   f.grpcRefusal.match);
  }
  void armLines(const char* lines) {
    std::vector<ferryd_test::Fault> faults;
    std::string error;
    ASSERT_TRUE(TransferServer::parseFaults(lines, &faults, &error)) << error;
    a_->setFaults(faults);
    b_->setFaults(faults);
  }

  Calias_arc_shot_data* records(Layout layout, const RunShot& shot) {
    auto* r = new Calias_arc_shot_data[3];
    for (unsigned sub = 1; sub <= 3; ++sub) {
      std::string host = "127.0.0.1";
      int port = a_->port(), regist = -1;
      if (sub == 2 && layout == TWO_SERVERS) port = b_->port();
      if (sub == 2 && layout == DEAD_SUB2) port = 1;
      if (sub == 2 && layout == MIXED) {
        port = grpc_.port();
        host += ":" + std::to_string(port);
        regist = 0;
      }
      r[sub - 1].set(sub, shot.shot, sub, host.c_str(), "vol1", kPath, regist, 1);
      r[sub - 1].port = port;
    }
    return r;
  }

  // Servers quiet: nothing of the run before is still being served.
  void settle() {
    for (int i = 0; i < 500 && (a_->liveConnections() || b_->liveConnections()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  Read read(CretrieveDescriptor& d, const Request& q) {
    Read r;
    if (q.form == ARRAY) {
      char* data = nullptr;
      r.code = d.ChData(q.ch, &data, &r.length);
      if (data) r.bytes.assign(data, size_t(std::max(0L, r.length)));
      delete[] data;
    } else {
      std::string buf(size_t(q.size), '\0');
      r.code = q.form == FRAME ? d.FrameData(q.ch, q.frame, &buf[0], q.size, &r.length)
                               : d.ChData(q.ch, &buf[0], q.size, &r.length);
      r.bytes = buf.substr(0, size_t(std::max(0L, std::min(r.length, q.size))));
    }
    return r;
  }

  // A descriptor of the request at the layout's locations, not yet open (no range set).
  Desc descriptor(const Request& q, Layout layout, int* h) {
    Desc d = CretrieveDescriptor::newDescriptor(h);
    const RunShot shot = shotOf(q);
    d->SetDirect(shot.diag.c_str(), "127.0.0.1", kPath, shot.shot,
                 static_cast<unsigned short>(q.first), a_->port(), 0);
    d->useV2 = layout == MIXED;
    d->locations.clear();
    d->locations.setRef(records(layout, shot), 3);
    d->lastSubShot = q.last;
    return d;
  }

  Outcome run(const Request& q, const FaultRow& f, const std::vector<int>& pool) {
    return run(std::vector<Request>{q, q}, f, pool, 0);
  }
  // The descriptor is opened for the first read's request; infoAfter: the read after which
  // another channel's information is read (-1: none).
  Outcome run(const std::vector<Request>& reads, const FaultRow& f, const std::vector<int>& pool,
              int infoAfter) {
    const Request& q = reads.front();
    setFaults(f);
    a_->clearRequests();
    Outcome out;
    int h = 0;
    Desc d = descriptor(q, f.layout, &h);
    if (q.rangeType) d->SetTimeRange(q.rangeType, q.range);
    out.open = d->Open();
    if (!pool.empty()) {
      std::vector<int> list = pool;
      if (*f.prefetchFaults) armLines(f.prefetchFaults);
      out.prefetch = d->CreateChannelPool(int(list.size()), list.data(), false);
      if (*f.prefetchFaults) armLines(f.faults);
    }
    for (size_t i = 0; i < reads.size(); ++i) {
      out.reads.push_back(read(*d, reads[i]));
      out.states.push_back(stateOf(*d));
      if (int(i) != infoAfter) continue;
      long dl = 0, cl = 0;
      unsigned short count = 0, resolution = 0;
      short type = 0;
      int frames = 0;
      char image[256] = "", management[256] = "", comment[256] = "";
      out.otherInfo = d->ChInfo(otherChannel(q.ch), &dl, &cl, &count, &type, image, &resolution,
                                &frames, management, comment, int(sizeof comment));
    }
    out.shotParams = shotAnswerOf(*d);
    for (const auto& r : a_->requests()) {
      std::vector<std::string> fields;
      std::stringstream line(r.line);
      for (std::string field; std::getline(line, field, ',');) fields.push_back(field);
      out.dataRequests += fields.size() > 6 && fields[0] == "GS" &&
                          (fields[1] == "CHDT" || fields[1] == "SGDT") &&
                          fields[6] == std::to_string(q.ch);
    }
    d->Close();
    CretrieveDescriptor::deleteDescriptor(h);
    d.reset();
    settle();
    return out;
  }

  // The runs of one table row: directly, through a pool of the given channels fetched by 1,
  // 4 and 16 transfer threads, and where a read takes raw deflate pieces (channels 2 and 3),
  // through a pool that decodes every such piece while it arrives. Each read, and the state
  // it leaves, is compared with the direct run's read of its place.
  std::vector<std::pair<std::string, Outcome>> compareRuns(const std::vector<Request>& reads,
                                                           const FaultRow& f,
                                                           const std::vector<int>& pool,
                                                           int infoAfter) {
    struct Threads {
      int old = CretrieveDescriptor::DEF_TRANS_THREADS;
      ~Threads() { CretrieveDescriptor::DEF_TRANS_THREADS = old; }
    } restore;
    std::vector<std::pair<std::string, Outcome>> runs;
    runs.emplace_back("direct", run(reads, f, {}, infoAfter));
    auto pooled = [&](const std::string& how, int threads) {
      CretrieveDescriptor::DEF_TRANS_THREADS = threads;
      runs.emplace_back(how, run(reads, f, pool, infoAfter));
      if (threads == 4 && f.prefetchResult && !reads.front().rangeType) {
        EXPECT_EQ(f.prefetchResult, runs.back().second.prefetch) << how;
      }
    };
    for (int threads : {1, 4, 16})
      pooled("pooled, " + std::to_string(threads) + " transfer threads", threads);
    bool deflate = false;
    for (const Request& q : reads) deflate = deflate || q.ch == 2 || q.ch == 3;
    if (deflate) {
      const long from = CBlockData::arrivingFrom;
      CBlockData::arrivingFrom = 0;
      pooled("pooled, decoded while arriving", 4);
      CBlockData::arrivingFrom = from;
    }
    const Outcome& direct = runs[0].second;
    for (size_t k = 1; k < runs.size(); ++k) {
      const Outcome& o = runs[k].second;
      SCOPED_TRACE(runs[k].first);
      EXPECT_EQ(direct.open, o.open);
      EXPECT_EQ(direct.reads.size(), o.reads.size());
      for (size_t i = 0; i < std::min(direct.reads.size(), o.reads.size()); ++i) {
        SCOPED_TRACE("read " + std::to_string(i + 1));
        const Read &a = direct.reads[i], &b = o.reads[i];
        EXPECT_EQ(a.code, b.code) << describe(direct) << " / " << describe(o);
        EXPECT_EQ(a.length, b.length) << describe(direct) << " / " << describe(o);
        EXPECT_TRUE(a.bytes == b.bytes) << "bytes differ; " << describe(direct);
        if (i < direct.states.size() && i < o.states.size()) {
          EXPECT_TRUE(direct.states[i] == o.states[i])
              << describe(direct.states[i]) << " / " << describe(o.states[i]);
        }
      }
      EXPECT_TRUE(direct.shotParams == o.shotParams)
          << "shot parameters " << direct.shotParams.rc << ": " << direct.shotParams.shot << "/"
          << direct.shotParams.subShot << " / " << o.shotParams.rc << ": " << o.shotParams.shot
          << "/" << o.shotParams.subShot;
    }
    return runs;
  }

  // The request once directly, once through a pool of the given channels. Where the
  // request's channel holds raw deflate pieces (channels 2 and 3), once more through a
  // pool that decodes every such piece while it arrives.
  void compare(const Request& q, const FaultRow& f, const std::vector<int>& pool) {
    SCOPED_TRACE(std::string(q.name) + " / " + f.name);
    auto runs = compareRuns({q, q}, f, pool, 0);
    // Where nothing changes between the reads, reading again answers alike: the second read
    // answers from the request's own sub-shots whatever was read before it.
    if (f.repeatable) {
      for (const auto& [how, o] : runs) {
        SCOPED_TRACE(how + ", read 2");
        EXPECT_EQ(o.reads[0].code, o.reads[1].code) << describe(o);
        EXPECT_EQ(o.reads[0].length, o.reads[1].length) << describe(o);
        EXPECT_TRUE(o.reads[0].bytes == o.reads[1].bytes) << describe(o);
      }
    }
    ++compared_;
    if (runs[0].second.reads[0].code == 0) ++succeeded_;
  }

  static std::string root_;
  std::unique_ptr<TransferServer> a_, b_;
  GrpcDouble grpc_;
  int compared_ = 0, succeeded_ = 0;
};

std::string PoolDifferential::root_;

// One test a fault row, so that the rows can run side by side (the test runs in shards).
class PoolDifferentialRow : public PoolDifferential,
                            public ::testing::WithParamInterface<std::size_t> {};

TEST_P(PoolDifferentialRow, EveryRequestUnderTheFaultReadsAsWithoutAPool) {
  const std::vector<int> all = {1, 2, 3, 4, 5};
  const FaultRow& f = kFaults[GetParam()];
  for (const Request& q : kRequests) compare(q, f, all);
  // The table is not vacuous: without faults every request but the refused ones succeeds.
  const bool faultFree = f.layout != DEAD_SUB2 && *f.faults == '\0' && *f.prefetchFaults == '\0' &&
                         f.grpc == GrpcDouble::Fault::None && f.grpcRefusal.op == nullptr;
  if (faultFree) {
    EXPECT_GT(succeeded_, compared_ / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, PoolDifferentialRow,
                         ::testing::Range<std::size_t>(0, std::size(kFaults)));

// Several reads of one descriptor with nothing between them: one request twice, several
// channels in reverse order, each channel twice. Whatever a read leaves behind (the cursor,
// the connection, the recorded error) decides the next one, on both roads alike.
TEST_F(PoolDifferential, ReadsBackToBackInAnyOrderReadAsWithoutAPool) {
  constexpr long kSmall = 6000, kLarge = 11L << 20;
  auto ch = [](int c, bool large = false) {
    return Request{"", c, 1, 3, BUFFER, large ? kLarge : kSmall, 0, 0, nullptr, large};
  };
  auto array = [](int c) { return Request{"", c, 1, 3, ARRAY, 0, 0, 0, nullptr}; };
  const Request frame3{"", 4, 1, 3, FRAME, ferryd_test::kRunFrameBytes, 3, 0, nullptr};
  const Request frame5{"", 4, 1, 3, FRAME, ferryd_test::kRunFrameBytes, 5, 0, nullptr};
  const Request samples1{"", 1, 1, 3, BUFFER, kSmall, 0, 3, "10:50"};
  const bool L = true;
  auto row = [](const char* name, const char* faults) {
    return FaultRow{name, ONE_SERVER, faults, GrpcDouble::Fault::None};
  };
  const struct {
    FaultRow fault;
    std::vector<Request> reads;
  } cases[] = {
      {row("no fault; channels 1, 2", ""), {ch(1), ch(2)}},
      {row("no fault; segments of channel 3, then channel 1 of sub-shots 1-3", ""), {ch(3), ch(1)}},
      {row("reset inside channel 1's sub-shot-2 piece; twice",
           "0 GS,CHDT 0 reset_in_data 50% ch=1 sub=2"),
       {ch(1, L), ch(1, L)}},
      {row("close inside channel 1's sub-shot-2 piece; twice",
           "0 GS,CHDT 0 close_in_data 25% ch=1 sub=2"),
       {ch(1, L), ch(1, L)}},
      {row("reset inside channel 2's sub-shot-3 piece; channels 5, 3, 2, 1",
           "0 GS,CHDT 0 reset_in_data 50% ch=2 sub=3"),
       {ch(5, L), ch(3, L), ch(2, L), ch(1, L)}},
      {row("reset inside channel 2's sub-shot-3 piece; channels 2, 2, 1, 1",
           "0 GS,CHDT 0 reset_in_data 50% ch=2 sub=3"),
       {ch(2, L), ch(2, L), ch(1, L), ch(1, L)}},
      {row("stall inside segment 3 of sub-shot 2; twice",
           "0 GS,SGDT 0 stall_in_data 50% sub=2 item=3"),
       {ch(3), ch(3)}},
      {row("one-off: 16 bytes of channel 2's sub-shot-2 piece corrupted; twice",
           "0 GS,CHDT 0 corrupt_data 50% ch=2 sub=2 once"),
       {ch(2, L), ch(2, L)}},
      {row("one-off: raw deflate of channel 2's sub-shot-1 piece corrupted; twice",
           "0 GS,CHDT 0 corrupt_data 40% ch=2 sub=1 once"),
       {ch(2, L), ch(2, L)}},
      {row("one-off: DataLength lie of channel 2's sub-shot-3 piece; twice",
           "0 GS,CHDT 0 wrong_data_length 4096 ch=2 sub=3 once"),
       {ch(2, L), ch(2, L)}},
      {row("one-off: channel 2's sub-shot-1 stream cut at half, L matching; channels 2, 2, 1",
           "0 GS,CHDT 0 cut_data 50% ch=2 sub=1 once"),
       {ch(2, L), ch(2, L), ch(1, L)}},
      // Announced beyond the channel, a piece is refused unread and its connection closed;
      // announced beyond the buffer only, it is received and refused with the connection kept.
      {row("DataLength of channel 1's sub-shot-2 piece announced at 2 GiB; channels 1, 1, 5",
           "0 GS,CHDT 0 wrong_data_length 2147483648 ch=1 sub=2"),
       {ch(1), ch(1), ch(5)}},
      {row("DataLength of channel 2's sub-shot-1 piece announced at 2 GiB; channels 2, 2, 1",
           "0 GS,CHDT 0 wrong_data_length 2147483648 ch=2 sub=1"),
       {ch(2), ch(2), ch(1)}},
      {row("DataLength of channel 1's sub-shot-1 piece announced at 2 GiB; samples 10-50 of "
           "channel 1 twice",
           "0 GS,CHDT 0 wrong_data_length 2147483648 ch=1 sub=1"),
       {samples1, samples1}},
      {row("DataLength of channel 1's sub-shot-2 piece announced at 2 GiB; arrays 1, 1, 5",
           "0 GS,CHDT 0 wrong_data_length 2147483648 ch=1 sub=2"),
       {array(1), array(1), array(5)}},
      {row("DataLength of channel 1's sub-shot-3 piece announced beyond the buffer; "
           "channels 1, 1, 5",
           "0 GS,CHDT 0 wrong_data_length 99999 ch=1 sub=3"),
       {ch(1), ch(1), ch(5)}},
      {row("data part of channel 1's sub-shot-2 piece announced at 2 GiB; channels 1, 1, 5",
           "0 GS,CHDT 0 wrong_l 2147483648 ch=1 sub=2"),
       {ch(1), ch(1), ch(5)}},
      {row("one-off refusal of frame 1 in sub-shot 2; frame 3 twice",
           "0 GS,FRDT 0 refuse 20005 sub=2 item=1 once"),
       {frame3, frame3}},
      {row("one-off reset of frame 1 in sub-shot 2; frame 3 twice",
           "0 GS,FRDT 0 reset sub=2 item=1 once"),
       {frame3, frame3}},
      {row("one-off 4 s stall of frame 1 in sub-shot 2; frames 3, 3, 5",
           "0 GS,FRDT 0 stall_before_reply 4 sub=2 item=1 once"),
       {frame3, frame3, frame5}},
      {row("one-off DataLength lie of frame 1 in sub-shot 2; frame 3 twice",
           "0 GS,FRDT 0 wrong_data_length 5 sub=2 item=1 once"),
       {frame3, frame3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault.name);
    compareRuns(c.reads, c.fault, {1, 2, 3, 4, 5}, -1);
  }
  // Channels 1 and 2 read into a buffer for one and a half sub-shots stop at the second
  // piece; a channel read whole after them meets, at sub-shot 3, what the prefetch met there
  // (a one-off fault the first reads never reached), and goes on as without a pool.
  auto oneAndAHalf = [](int c) { return Request{"", c, 1, 3, BUFFER, 3000, 0, 0, nullptr}; };
  auto archived = [](int c) {
    std::string b;
    for (unsigned sub = 1; sub <= 3; ++sub) b += ferryd_test::runChannelBytes(RunShot(), c, sub);
    return b;
  };
  for (int whole : {1, 2})
    for (const char* fault : {"reset", "reset_in_data 50%", "corrupt_data 50%", "refuse 20004",
                              "wrong_data_length 100"}) {
      const std::string lines =
          std::string("0 GS,CHDT 0 ") + fault + " ch=" + std::to_string(whole) + " sub=3 once";
      const std::string name = "one-off " + std::string(fault) + " of channel " +
                               std::to_string(whole) + "'s sub-shot-3 piece; channels 1, 2 " +
                               "short of room, then channel " + std::to_string(whole) + " whole";
      SCOPED_TRACE(name);
      auto runs = compareRuns({oneAndAHalf(1), oneAndAHalf(2), ch(whole)},
                              row(name.c_str(), lines.c_str()), {1, 2, 3, 4, 5}, -1);
      const Outcome& direct = runs[0].second;
      ASSERT_EQ(3u, direct.reads.size());
      EXPECT_EQ(-113, direct.reads[0].code);
      EXPECT_EQ(-113, direct.reads[1].code);
      // The fault reached the whole read.
      EXPECT_FALSE(direct.reads[2].code == 0 && direct.reads[2].bytes == archived(whole))
          << describe(direct);
    }
}

// What the table shows is also true of the fault-free reads: they give the archive's bytes.
TEST_F(PoolDifferential, FaultFreeReadsGiveTheArchivedBytes) {
  const RunShot shot;
  std::string plain;
  for (unsigned sub = 1; sub <= 3; ++sub) plain += ferryd_test::runChannelBytes(shot, 1, sub);
  std::string segments;
  for (unsigned sub = 1; sub <= 3; ++sub)
    for (int seg = 1; seg <= ferryd_test::runSegments(shot, sub); ++seg)
      segments += ferryd_test::runSegmentBytes(shot, seg, sub);
  const std::vector<int> all = {1, 2, 3, 4, 5};
  const struct {
    const Request& q;
    std::string bytes;
  } cases[] = {
      {kRequests[3], plain},
      {kRequests[8], segments},
      {kRequests[12], plain.substr(899 * 2, 201 * 2)},  // samples 900 to 1100
      // 0 to 50 us after the trigger: samples 101-111
      {kRequests[14], ferryd_test::runChannelBytes(shot, 5, 1).substr(100 * 2, 11 * 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q.name);
    Outcome o = run(c.q, kFaults[0], all);
    for (const Read& r : o.reads) {
      EXPECT_EQ(0, r.code);
      EXPECT_TRUE(r.bytes == c.bytes) << r.bytes.size();
    }
  }
}

// A ranged read of a prefetched channel takes every piece from the pool, and the prefetch
// of an image channel with a frame range fetches the frames of the range only.
TEST_F(PoolDifferential, PrefetchedRangesAreNotFetchedAgain) {
  setFaults(kFaults[0]);
  auto count = [&](const char* kind) {
    int n = 0;
    for (const auto& r : a_->requests()) n += r.line.compare(0, 7, kind) == 0;
    return n;
  };
  const struct {
    const Request& q;
    int frameRequests;  // of the prefetch
  } cases[] = {
      {kRequests[12], 0},  // samples across sub-shots 1-2
      {kRequests[13], 0},  // samples over segments across sub-shots
      {kRequests[15], 0},  // trigger time across sub-shots
      {kRequests[20], 2},  // frames 2 and 3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q.name);
    int h = 0;
    Desc d = descriptor(c.q, ONE_SERVER, &h);
    ASSERT_EQ(0, d->SetTimeRange(c.q.rangeType, c.q.range));
    ASSERT_EQ(0, d->Open());
    int frames = count("GS,FRDT");
    int channels[] = {c.q.ch};
    EXPECT_EQ(1, d->CreateChannelPool(1, channels, false));
    EXPECT_EQ(c.frameRequests, count("GS,FRDT") - frames);
    EXPECT_GT(d->chDataWithPool(c.q.ch), 0);
    const int data = count("GS,CHDT") + count("GS,SGDT") + count("GS,FRDT");
    std::string buf(size_t(ferryd_test::kRunFrameBytes), '\0');
    long got = 0;
    int rc = c.q.form == FRAME ? d->FrameData(c.q.ch, c.q.frame, &buf[0], long(buf.size()), &got)
                               : d->ChData(c.q.ch, &buf[0], long(buf.size()), &got);
    EXPECT_EQ(0, rc);
    EXPECT_GT(got, 0);
    EXPECT_EQ(data, count("GS,CHDT") + count("GS,SGDT") + count("GS,FRDT"));
    CretrieveDescriptor::deleteDescriptor(h);
  }
}

// A piece or frame whose prefetch request timed out is not asked again by the read it
// stood for: the read gives the time-out the prefetch met, and costs no second wait. The
// pooled read then asks as often as the direct one; a later read asks the server again.
TEST_F(PoolDifferential, APieceWhosePrefetchTimedOutIsNotAskedAgainByItsRead) {
  const Request frame3{"frame 3 over sub-shots 1-3", 4, 1, 3,       FRAME,
                       ferryd_test::kRunFrameBytes,  3, 0, nullptr, false};
  const struct {
    const char* name;
    const Request& q;
    const char* faults;
    // The request that times out: command, channel and item fields, and sub-shot (-1: any).
    const char* kind;
    int ch, item, sub;
  } cases[] = {
      {"segment 2 announced 5 bytes longer", kRequests[7], "0 GS,SGDT 0 wrong_l +5 item=2",
       "GS,SGDT", 3, 2, -1},
      {"parameters of channel 2 stalled", kRequests[6], "0 GS,CHPR 0 stall_before_reply ch=2",
       "GS,CHPR", 2, -1, -1},
      {"frame 1 of sub-shot 2 stalled", frame3, "0 GS,FRDT 0 stall_before_reply sub=2 item=1",
       "GS,FRDT", 4, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto asked = [&] {
      int n = 0;
      for (const auto& r : a_->requests()) {
        std::vector<std::string> f;
        std::stringstream line(r.line);
        for (std::string field; std::getline(line, field, ',');) f.push_back(field);
        const std::string key = f.size() > 1 ? f[0] + "," + f[1] : "";
        n += key == c.kind && f.size() > 6 && f[6] == std::to_string(c.ch) &&
             (c.item < 0 || (f.size() > 7 && f[7] == std::to_string(c.item))) &&
             (c.sub < 0 || f[5] == std::to_string(c.sub));
      }
      return n;
    };
    int codes[2] = {0, 0}, counts[2] = {0, 0};
    for (int pooled = 0; pooled < 2; ++pooled) {
      const FaultRow row{"time-out", ONE_SERVER, c.faults, GrpcDouble::Fault::None};
      setFaults(row);
      a_->clearRequests();
      int h = 0;
      Desc d = descriptor(c.q, ONE_SERVER, &h);
      ASSERT_EQ(0, d->Open());
      if (pooled) {
        int channels[] = {1, 2, 3, 4, 5};
        d->CreateChannelPool(5, channels, false);
        EXPECT_EQ(1, asked()) << "the prefetch asks once";
      }
      codes[pooled] = read(*d, c.q).code;
      counts[pooled] = asked();
      d->Close();
      CretrieveDescriptor::deleteDescriptor(h);
      settle();
    }
    EXPECT_EQ(-121, codes[0]);
    EXPECT_EQ(codes[0], codes[1]);
    EXPECT_EQ(1, counts[0]);
    EXPECT_EQ(counts[0], counts[1]) << "the pooled read asked the piece again";
  }
}

// A prefetch that stopped at its piece limit hands over what it holds; the read asks the
// server only for the pieces after them, so that the pooled run asks no more than the
// direct one.
TEST_F(PoolDifferential, ACappedPrefetchHandsOverItsPiecesAndAsksOnlyForTheRest) {
  struct Limit {
    size_t old = CTempArcChannel::pieceLimit;
    ~Limit() { CTempArcChannel::pieceLimit = old; }
  } restore;
  const std::vector<int> all = {1, 2, 3, 4, 5};
  for (size_t limit : {size_t(1), size_t(4)}) {
    CTempArcChannel::pieceLimit = limit;
    for (int i : {3, 4, 8, 9}) {
      const Request& q = kRequests[i];
      SCOPED_TRACE(std::string(q.name) + ", limit " + std::to_string(limit));
      Outcome direct = run(q, kFaults[0], {});
      Outcome pooled = run(q, kFaults[0], all);
      for (size_t r = 0; r < direct.reads.size(); ++r) {
        EXPECT_EQ(direct.reads[r].code, pooled.reads[r].code);
        EXPECT_TRUE(direct.reads[r].bytes == pooled.reads[r].bytes) << describe(pooled);
      }
      EXPECT_EQ(0, direct.reads[0].code);
      EXPECT_EQ(direct.dataRequests, pooled.dataRequests);
    }
  }
}

// Random requests, channel lists and fault schedules; the seed is printed to replay a round.
TEST_F(PoolDifferential, RandomRequestsAndFaultSchedulesReadAsWithoutAPool) {
  const char* seedText = std::getenv("VDZ_POOL_SEED");
  const char* roundsText = std::getenv("VDZ_POOL_ROUNDS");
  const unsigned seed = seedText ? unsigned(std::strtoul(seedText, nullptr, 10)) : 20260101u;
  const int rounds = roundsText ? std::atoi(roundsText) : 40;
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  const char* const kinds[] = {
      "truncate_data",        "truncate_body", "refuse 20004",           "refuse 20008",
      "wrong_data_length 77", "wrong_n -5",    "close_at_header_byte 3", "reset",
      "garbage_header"};
  const char* const commands[] = {"GS,CHDT", "GS,SGDT", "GS,CHPR", "GS,FRDT"};
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
    Request q = kRequests[pick(int(std::size(kRequests)))];
    q.first = unsigned(1 + pick(3));
    q.last = short(q.first + unsigned(pick(int(4 - q.first))));
    if (q.form == BUFFER) q.size = 1 + pick(6000);
    if (q.form != FRAME && q.rangeType != 2 && pick(3) == 0) {
      static char text[32];
      int from = 1 + pick(2600);
      std::snprintf(text, sizeof text, "%d:%d", from, from + pick(1200));
      q.rangeType = 3;
      q.range = text;
    }
    std::string faults;
    for (int n = pick(3); n > 0; --n)
      faults += std::string("0 ") + commands[pick(4)] + " 0 " + kinds[pick(int(std::size(kinds)))] +
                " sub=" + std::to_string(1 + pick(3)) +
                (pick(2) ? " item=" + std::to_string(1 + pick(3)) : "") + "\n";
    FaultRow f{"random", Layout(pick(4)), faults.c_str(),
               pick(4) == 0 ? GrpcDouble::Fault::Short : GrpcDouble::Fault::None};
    std::vector<int> pool;
    for (int ch = 1; ch <= kChannels; ++ch)
      if (ch == q.ch ? pick(4) != 0 : pick(2) != 0) pool.push_back(ch);
    SCOPED_TRACE(faults + " layout " + std::to_string(int(f.layout)));
    compare(q, f, pool);
  }
}

// The fault lines the table uses beyond the plain ones: a one-off fault, another channel's
// answer, a data part length relative to the real one.
TEST(PoolDifferentialFaultLines, OneOffOtherChannelAndRelativeLengthParse) {
  std::vector<ferryd_test::Fault> faults;
  std::string error;
  ASSERT_TRUE(TransferServer::parseFaults(
      "0 GS,CHPR 0 other_channel 3 ch=1 once\n0 GS,SGDT 0 wrong_l +5 item=2\n", &faults, &error))
      << error;
  ASSERT_EQ(2u, faults.size());
  EXPECT_EQ(ferryd_test::FaultKind::OtherChannel, faults[0].kind);
  EXPECT_EQ("3", faults[0].value);
  EXPECT_EQ(1, faults[0].channel);
  EXPECT_TRUE(faults[0].once);
  EXPECT_EQ(ferryd_test::FaultKind::WrongL, faults[1].kind);
  EXPECT_EQ("+5", faults[1].value);
  EXPECT_FALSE(faults[1].once);
}

// The faults inside a data part act at their offset: the bytes before it arrive, the rest is
// cut off, changed or held back (channel 1 of sub-shot 2 is stored: its bytes go as they are).
TEST_F(PoolDifferential, FaultsInsideTheDataPartActAtTheirOffset) {
  const RunShot shot;
  const std::string whole = ferryd_test::runChannelBytes(shot, 1, 2);
  std::string corrupted = whole;
  for (size_t i = 100; i < 116; ++i) corrupted[i] = char(~corrupted[i]);
  const struct {
    const char* line;
    int code;  // of the receive; 0: the data part below arrives
    std::string data;
  } cases[] = {
      {"0 GS,CHDT 0 corrupt_data 100", 0, corrupted},
      {"0 GS,CHDT 0 cut_data 50%", 0, whole.substr(0, whole.size() / 2)},
      {"0 GS,CHDT 0 cut_data 700", 0, whole.substr(0, 700)},
      {"0 GS,CHDT 0 close_in_data 25%", CFerrydComm::ERR_RECV_FAILED, ""},
      {"0 GS,CHDT 0 reset_in_data 10", ECONNRESET, ""},
      {"0 GS,CHDT 0 stall_in_data 50%", CFerrydComm::ERR_TIMEOUT, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    armLines(c.line);
    CFerrydComm comm;
    comm.replyTimeout = 1;
    ASSERT_TRUE(comm.Setup(a_->port(), "127.0.0.1"));
    ASSERT_TRUE(comm.sendOPEN2(0));
    char *status = nullptr, *body = nullptr, *data = nullptr;
    long bodyLength = 0, dataLength = 0;
    ASSERT_TRUE(comm.recvAck(&status, &body, &bodyLength, 0));
    delete[] status;
    delete[] body;
    ASSERT_TRUE(comm.sendGS_CH_DAT(kPath, shot.diag.c_str(), shot.shot, 2, 1));
    unsigned length = 0;
    const bool ok = comm.recvParamsAndData(&status, &body, &length, &data, &dataLength, 0);
    EXPECT_EQ(c.code == 0, ok);
    if (ok) {
      EXPECT_TRUE(std::string(data, size_t(dataLength)) == c.data) << dataLength;
      EXPECT_EQ(long(whole.size()), CFerrydComm::getAckParameterInt64("DataLength", body));
    } else {
      EXPECT_EQ(c.code, comm.errorCode);
    }
    delete[] status;
    delete[] body;
    delete[] data;
    comm.closeClient();
    settle();
  }
}

// A one-off fault hits the first matching request after the faults are set, and only that
// one; setting the faults again arms it again.
TEST_F(PoolDifferential, OneOffFaultsFireOnceAfterEachArming) {
  const FaultRow row{"once", ONE_SERVER, "0 GS,CHDT 0 refuse 20004 ch=1 once",
                     GrpcDouble::Fault::None};
  for (int arming = 0; arming < 2; ++arming) {
    Outcome o = run(kRequests[0], row, {});
    ASSERT_EQ(2u, o.reads.size());
    EXPECT_EQ(-20004, o.reads[0].code);
    EXPECT_EQ(0, o.reads[1].code);
    EXPECT_TRUE(o.reads[1].bytes == ferryd_test::runChannelBytes(RunShot(), 1, 1));
  }
}

}  // namespace
