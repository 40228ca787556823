// Transfer server for tests and the demo, on 127.0.0.1 only.
//
//   ferryd_test_server ROOT [--port-file FILE] [--faults FILE] [--idle SECONDS]
//                           [--write-sample [JLS_FILE]]
//
// Prints "port N" once listening and serves ROOT until SIGTERM, SIGINT or the idle limit.
// --write-sample first writes the sample shot archives into ROOT.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sample_shots.h"
#include "transfer_server.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s ROOT [--port-file FILE] [--faults FILE] [--idle SECONDS] "
                 "[--write-sample [JLS_FILE]]\n",
                 argv[0]);
    return 2;
  }
  ferryd_test::TransferServer::Options options;
  options.root = argv[1];
  std::string faults;
  bool sample = false;
  std::string jls;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc && argv[i + 1][0] != '-';
    if (a == "--port-file" && hasValue) {
      options.portFile = argv[++i];
    } else if (a == "--faults" && hasValue) {
      faults = argv[++i];
    } else if (a == "--idle" && hasValue) {
      options.idleSeconds = std::atoi(argv[++i]);
    } else if (a == "--write-sample") {
      sample = true;
      if (hasValue) jls = argv[++i];
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  std::string error;
  if (sample &&
      !ferryd_test::writeSampleShots(options.root, ferryd_test::SampleShot(), jls, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  // Signals are taken by sigtimedwait below, never by a handler on a server thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  ferryd_test::TransferServer server(options);
  if (!faults.empty() && !server.loadFaults(faults, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!server.start()) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("port %d\n", server.port());
  std::fflush(stdout);
  const timespec tick{0, 200 * 1000 * 1000};
  for (;;) {
    if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) break;
    if (server.waitUntilStopped(std::chrono::milliseconds(0))) break;
  }
  server.stop();
  return 0;
}
