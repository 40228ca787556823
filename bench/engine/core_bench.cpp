/*
 * Times a complete descriptor session (open, shot parameters, three channel queries, close)
 * against a similar exchange written by hand on a blocking TCP socket. Both roads talk to one
 * LinePeer, which peer() starts and loads on first use. run() asks for that peer before anything
 * else, because descriptorRound depends on the port and settings installed there, while handRound
 * gets the port as an argument. Paired then interleaves the two roads and supplies the times each
 * benchmark reports.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "CFerrydComm.h"
#include "CretrieveDescriptor.h"
#include "bench_paired.h"
#include "bench_ratio.h"
#include "engine_fixture.h"
#include "line_peer.h"

using namespace enginefx;

namespace {

// Declared early because the warm-up in peer() calls both. Neither may call peer() itself: that
// would re-enter the initialisation of its static.
int descriptorRound();
int handRound(int port);

LinePeer& peer() {
  static LinePeer* p = [] {
    // Never deleted, so the peer outlives every benchmark run. Port, environment and SetCritical
    // are all set before the warm-up creates the first descriptor.
    LinePeer* q = new LinePeer;
    q->start();
    loadLine(*q, SHOT, 1);
    CFerrydComm::TEST_PORT = q->port();
    setenv("RETRIEVE_CLIENT_INI", "/nonexistent/client.ini", 1);
    CretrieveDescriptor::SetCritical();
    // Warm both roads up, so that neither pays the first connections.
    for (int i = 0; i < 50; ++i) {
      descriptorRound();
      handRound(q->port());
    }
    return q;
  }();
  return *p;
}

int descriptorRound() {
  {
    // Calls go through the pointer, but deleteDescriptor takes the number stored in h.
    int h = 0;
    auto d = CretrieveDescriptor::newDescriptor(&h);
    d->SetDirect(DIAG, "127.0.0.1", pathOf(SHOT, 1).c_str(), SHOT, 1, 9825, 0);
    d->Open();
    char mg[64], cm[64], acq[64], arc[64], grp[64];
    unsigned a, b, c, e, f;
    d->ShotParams(mg, 64, cm, 64, acq, 64, arc, 64, grp, 64, &a, &b, &c, &e, &f);
    for (int ch = 1; ch <= 3; ++ch) {
      long len, comp;
      unsigned short count, res;
      short type;
      int frames;
      char image[64], man[64], com[64];
      d->ChInfo(ch, &len, &comp, &count, &type, image, &res, &frames, man, com, 64);
    }
    d->Close();
    CretrieveDescriptor::deleteDescriptor(h);
  }
  return 0;
}

// Reads one reply (and its data part behind "OK" when asked) from a blocking socket.
bool readReply(int fd, bool withData) {
  // Parses "<n>,<status>," one byte at a time, so that nothing behind the second comma is
  // consumed.
  auto readHeader = [fd](long* n, std::string* status) {
    std::string field;
    int commas = 0;
    char c;
    while (commas < 2) {
      if (recv(fd, &c, 1, 0) != 1) return false;
      if (c == ',') {
        if (commas == 0)
          *n = atol(field.c_str());
        else
          *status = field;
        field.clear();
        ++commas;
      } else {
        field.push_back(c);
      }
    }
    return true;
  };
  // recv may deliver less than asked, hence the loop; a closed connection or an error ends it with
  // false.
  auto readBytes = [fd](long n) {
    std::string buf(size_t(n), '\0');
    long at = 0;
    while (at < n) {
      ssize_t r = recv(fd, &buf[size_t(at)], size_t(n - at), 0);
      if (r <= 0) return false;
      at += r;
    }
    return true;
  };
  long n = 0;
  std::string status;
  // n counts the status, its comma and what follows. With n = 10 and status "OK", 10 - 2 - 1
  // leaves 7 bytes to read.
  if (!readHeader(&n, &status) || !readBytes(n - long(status.size()) - 1)) return false;
  // A status other than "OK" still counts as a reply that came, but no data part is read for it.
  if (!withData || status != "OK") return true;
  long l = 0;
  std::string dummy;
  char c;
  if (recv(fd, &c, 1, 0) != 1)  // the comma in front of the length
    return false;
  std::string field;
  while (recv(fd, &c, 1, 0) == 1 && c != ',') field.push_back(c);
  l = atol(field.c_str());
  return readBytes(l);
}

// 0 when every reply came.
int handRound(int port) {
  static const std::string where = "\\\\127.0.0.1\\" + pathOf(SHOT, 1) + ",EngineCore,770001,1";
  struct Line {
    // reply says whether to wait for an answer, data whether an "OK" answer carries a data part.
    // Each answer is read in full before the next line goes out.
    std::string text;
    bool reply, data;
  };
  static const Line lines[] = {
      {"OP,2.0.0,0\n", true, false},
      {"GS,STPR," + where + "\n", true, true},
      {"GS,STPR," + where + "\n", true, true},
      {"GS,CHPR," + where + ",1\n", true, true},
      {"GS,CHPR," + where + ",2\n", true, true},
      {"GS,CHPR," + where + ",3\n", true, true},
      {"CF,ADDTIMEOUT,3\n", true, false},
      {"CL\n", false, false},
  };
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  int rc = -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    rc = 0;
    for (const Line& l : lines) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would end the process.
      send(fd, l.text.data(), l.text.size(), MSG_NOSIGNAL);
      if (l.reply && !readReply(fd, l.data)) {
        rc = -1;
        break;
      }
    }
  }
  close(fd);
  return rc;
}

// Both roads run interleaved in each sample against the same peer, and the two runs report
// the two halves of the same samples (see bench_paired.h): run one after the other, each
// in its own 50 ms window, the shared machine's load swings alone moved the ratio
// between 0.04 and 2.7.
vdz_bench::Paired& pairs() {
  static vdz_bench::Paired p;
  return p;
}

void run(benchmark::State& state, bool ours) {
  // Fetched before timing starts, so peer setup and the 50 warm-up rounds stay out of the samples.
  int port = peer().port();
  pairs().run(state, ours, descriptorRound, [port] { return handRound(port); });
}

void BM_descriptor(benchmark::State& state) { run(state, true); }

void BM_by_hand(benchmark::State& state) { run(state, false); }

}  // namespace

// Manual time is required because Paired sets each iteration's time itself. Equal iteration counts
// let the second run reuse every sample: 60 samples of 7 rounds make 420 timed rounds per road.
BENCHMARK(BM_descriptor)->Name("open_info_close/ours")->UseManualTime()->Iterations(60);
BENCHMARK(BM_by_hand)->Name("open_info_close/ref")->UseManualTime()->Iterations(60);
VDZ_RATIO_LIMIT("open_info_close", 1.2);
VDZ_BENCH_MAIN()
