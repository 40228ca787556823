// Real-time transfer server for the demo and for trying examples/rt_receive.c by hand, on
// 127.0.0.1 only: the scripted test server of the real-time tests, serving each channel
// from 1 to CHANNELS as BLOCKS blocks of BYTES data bytes over TCP, after which it ends that
// channel's data connection (so that a receiver sees the channel stop).
//
//   vdz_rt_demo_server [--blocks N] [--bytes B] [--channels C] [--port-file FILE]
//                      [--idle SECONDS]
//
// Prints "control port N" once listening and serves until SIGTERM, SIGINT or, with --idle,
// until no control line has come for that many seconds. Defaults: 100 blocks of 4096 bytes,
// 1 channel, no idle limit.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "FakeRTServer.h"
#include "RTBytes.h"

namespace {

bool number(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || v < low || v > high) return false;
  *out = v;
  return true;
}

int usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s [--blocks N] [--bytes B] [--channels C] [--port-file FILE] "
               "[--idle SECONDS]\n",
               self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long blocks = 100, bytes = 4096, channels = 1, idle = 0;
  std::string portFile;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return usage(argv[0]);
    const char* v = argv[++i];
    bool ok = true;
    if (a == "--blocks")
      ok = number(v, 0, 1000000, &blocks);
    else if (a == "--bytes")
      ok = number(v, 0, 16 << 20, &bytes);
    else if (a == "--channels")
      ok = number(v, 1, 64, &channels);
    else if (a == "--idle")
      ok = number(v, 0, 86400, &idle);
    else if (a == "--port-file")
      portFile = v;
    else
      ok = false;
    if (!ok) return usage(argv[0]);
  }

  // The signals are taken by sigtimedwait below, never by a handler: every thread the
  // server starts inherits the blocked mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  rtfake::FakeRTServer server;
  if (server.ctrlPort() <= 0 || server.dataPort() <= 0) return 1;
  // Ready, with the block size the receiver sizes its buffer by, and TCP packets.
  server.script("GetCh,", rtfake::Reply::text("100,1,0,0," + std::to_string(bytes) + ",-1\n"));
  for (int ch = 1; ch <= channels; ++ch) {
    std::vector<rtfake::Item> items;
    for (int b = 0; b < blocks; ++b)
      items.push_back(rtfake::Item::data(rtfake::dataBlock(ch, b, size_t(bytes))));
    items.push_back(rtfake::Item::close());
    server.setData(ch, std::move(items));
  }

  std::printf("control port %d\n", server.ctrlPort());
  std::fflush(stdout);
  if (!portFile.empty()) {
    // Written whole under another name first: a reader never sees a partial number.
    const std::string part = portFile + ".part";
    FILE* f = std::fopen(part.c_str(), "w");
    if (!f || std::fprintf(f, "%d\n", server.ctrlPort()) < 0 || std::fclose(f) != 0 ||
        std::rename(part.c_str(), portFile.c_str()) != 0) {
      std::perror(portFile.c_str());
      return 1;
    }
  }

  size_t seen = 0;
  long quiet = 0;
  for (;;) {
    timespec second{1, 0};
    if (sigtimedwait(&stopSignals, nullptr, &second) >= 0) break;
    const size_t lines = server.lines().size();
    quiet = lines == seen ? quiet + 1 : 0;
    seen = lines;
    if (idle > 0 && quiet >= idle) break;
  }
  return 0;
}
