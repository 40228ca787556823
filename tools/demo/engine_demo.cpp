// Opens the demo shot over both paths of the retrieval engine with test peers and prints
// what the descriptor learns: V1 through the index database and a line-protocol peer, V2
// through an in-process gRPC service.
//   vdz_engine_demo <index database host>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CFerrydComm.h"
#include "CretrieveDescriptor.h"
#include "engine_fixture.h"
#include "grpc_double.h"
#include "line_peer.h"

using namespace enginefx;

namespace {

const char* const DEMO_DIAG = "Bolometer";
const unsigned DEMO_SHOT = 12345;

// The same string serves both roads: the line peer files its texts under it, and the gRPC location
// carries it as its note. For sub 2 it is "tkv/Bolometer/12345/2".
std::string demoPath(unsigned sub) { return "tkv/Bolometer/12345/" + std::to_string(sub); }

// Returns 0 once the shot has opened and 1 otherwise, so that main can add up the results. Both
// exits delete the descriptor through its handle h; the failure exit does so without a Close().
int openAndShow(const char* title) {
  std::printf("-- %s\n", title);
  // main changes the environment between its two calls, so the index server name is reset before
  // each new descriptor.
  CretrieveDescriptor::ResetIndexServerName();
  CretrieveDescriptor::SetCritical();
  int h = 0;
  auto d = CretrieveDescriptor::newDescriptor(&h);
  int rc = d->Set(DEMO_DIAG, nullptr, DEMO_SHOT, 1, 1, 0, 0, nullptr, 0, nullptr);
  if (rc == 0) {
    rc = d->Initialize();
    // A failed Initialize() is repeated once at most, and only when Switching() agrees. A second
    // failure stays in rc, skips Open() and ends in the error branch below.
    if (rc != 0 && d->Switching()) rc = d->Initialize();
  }
  if (rc == 0) rc = d->Open();
  if (rc != 0) {
    std::printf("open failed: %d (step %d)\n", rc, d->errorStep);
    CretrieveDescriptor::deleteDescriptor(h);
    return 1;
  }
  std::printf("protocol %s, location host %s port %d path %s\n",
              d->useV2 ? "V2 (gRPC)" : "V1 (line)", d->locations.getServerName(),
              d->locations.getFerrydPort(), d->locations.getPathName());
  unsigned channels = 0;
  short y, mo, day, hh, mi, s;
  char management[64], comment[64], server[64];
  d->ShotInfo(&channels, &y, &mo, &day, &hh, &mi, &s, management, comment, 64, server);
  std::printf(
      "shot %u: %u channels, acquired %04d-%02d-%02d %02d:%02d:%02d, version %s, "
      "comment \"%s\"\n",
      DEMO_SHOT, channels, y, mo, day, hh, mi, s, management, comment);
  // Channels count from 1, so the last one is included. A channel whose ChInfo fails is printed as
  // "failed" and the loop goes on; the function's result does not change.
  for (int ch = 1; ch <= int(channels); ++ch) {
    long length = 0, comp = 0;
    unsigned short count = 0, resolution = 0;
    short type = 0;
    int frames = 0;
    char image[64], man[64], com[64];
    int r = d->ChInfo(ch, &length, &comp, &count, &type, image, &resolution, &frames, man, com, 64);
    std::printf(
        "channel %d: %s, %ld bytes (%ld compressed), %u parameters, type %d, "
        "%u bits, image \"%s\", %d frames, signal %s\n",
        ch, r == 0 ? "ok" : "failed", length, comp, count, type, resolution, image, frames,
        d->signalName ? d->signalName : "");
  }
  d->Close();
  CretrieveDescriptor::deleteDescriptor(h);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <index database host>\n", argv[0]);
    return 2;
  }
  LinePeer line;
  GrpcDouble grpc;
  // start() gives 0 on failure. Both peers must run before the setup below, which builds addresses
  // from their ports.
  if (line.start() == 0 || grpc.start() == 0) {
    std::fprintf(stderr, "cannot start the test peers\n");
    return 1;
  }
  // Both peers get the same shot and channel texts, so the output of the two runs can be compared.
  for (unsigned sub : {1u, 2u}) {
    line.setShotText(demoPath(sub), DEMO_DIAG, DEMO_SHOT, sub, shotText(DEMO_SHOT, sub));
    grpc.setShotText(DEMO_DIAG, DEMO_SHOT, sub, shotText(DEMO_SHOT, sub));
    for (int ch = 1; ch <= 3; ++ch) {
      line.setChText(demoPath(sub), DEMO_DIAG, DEMO_SHOT, sub, ch, channelText(ch, sub),
                     signalOf(ch));
      grpc.setChText(DEMO_DIAG, DEMO_SHOT, sub, ch, channelText(ch, sub), signalOf(ch));
    }
    // Alias and real numbers are equal here, and the host is the gRPC service itself.
    quorix::data::Location l;
    l.set_alias_subshot(sub);
    l.set_real_arcshot(DEMO_SHOT);
    l.set_real_subshot(sub);
    l.set_host("127.0.0.1:" + std::to_string(grpc.port()));
    l.set_media("dm01");
    l.set_note(demoPath(sub));
    l.set_regist_no(1);
    l.set_retrieve_timeout(30);
    grpc.addLocation(DEMO_DIAG, DEMO_SHOT, l);
  }
  // Every transfer-server location of the index database is reached at the line peer.
  CFerrydComm::TEST_PORT = line.port();

  // A FERRYD_GRPC inherited from the shell must not reach the V1 run. An argument of "dbhost"
  // makes INDEXSERVERNAME "dbhost/tkv".
  unsetenv("FERRYD_GRPC");
  setenv("INDEXSERVERNAME", (std::string(argv[1]) + "/tkv").c_str(), 1);
  int failed = openAndShow("V1: index database and transfer server");
  std::printf("line peer saw:");
  for (const std::string& l : line.lines()) std::printf(" [%s]", l.c_str());
  std::printf("\n");

  setenv("FERRYD_GRPC", ("grpc://127.0.0.1:" + std::to_string(grpc.port()) + "/tkv").c_str(), 1);
  // Runs even when the V1 run failed; the exit code is 0 only if both succeeded.
  failed += openAndShow("V2: gRPC data service");
  std::printf("gRPC service saw:");
  for (const std::string& c : grpc.calls()) std::printf(" [%s]", c.c_str());
  std::printf("\n");
  CFerrydComm::TEST_PORT = 0;
  return failed == 0 ? 0 : 1;
}
