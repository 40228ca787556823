// Both libraries loaded, used, unloaded and loaded again in one process, as analysis hosts
// load and unload their extensions. Each case runs in a child process of its own, so that a
// load that ends the process shows as that case's failure; this program links neither
// library.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "child_status.h"
#include "loopback.h"

namespace {

constexpr int kCycles = 5;

// A use of a freshly loaded library: the code its call gave (0 without a call), or
// kNoSymbol.
using Use = int (*)(void* lib);
constexpr int kNoSymbol = 1;

int noCall(void*) { return 0; }

// An open on the index road whose database refuses switches once to the gRPC road, which
// refuses too: both roads start up.
int descriptorOpen(void* lib) {
  using Open = int (*)(const char*, const char*, unsigned, int);
  auto open = reinterpret_cast<Open>(dlsym(lib, "retrieveOpen"));
  return open ? open("Bolometer", "", 12345, 1) : kNoSymbol;
}

// A real-time open whose control port refuses.
int realTimeOpen(void* lib) {
  using Open = int (*)(const char*, const char*, const char*, int, int, int, int);
  auto open = reinterpret_cast<Open>(dlsym(lib, "RTCopen"));
  vdz_test::RefusingPort refusing;
  return open ? open("Bolometer", "127.0.0.1", "1", refusing.port(), -1, 1, 0) : kNoSymbol;
}

struct Case {
  const char* name;
  const char* library;
  Use use;
  int code;  // of each use
  // Settings of the child, "NAME=value" with the refusing addresses filled in below.
  std::vector<std::string> env;
};

// Runs kCycles loads, uses and unloads in a child; its exit status (0 right; 1 no load;
// 2 unload refused; 3 another code than the case's), or 128 + the signal that ended it.
int runInChild(const Case& c) {
  pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& e : c.env) putenv(const_cast<char*>(e.c_str()));
    for (int i = 0; i < kCycles; ++i) {
      void* lib = dlopen(c.library, RTLD_NOW | RTLD_LOCAL);
      if (!lib) _exit(1);
      if (c.use(lib) != c.code) _exit(3);
      if (dlclose(lib) != 0) _exit(2);
    }
    _exit(0);
  }
  return vdz_test::childStatus(pid);
}

TEST(LibraryReload, LoadsAgainAfterUnloadWithAndWithoutCalls) {
  // The index database port of an address nothing else uses refuses, and so does a
  // loopback port for the gRPC road: nothing waits for an answer.
  vdz_test::RefusingAddress index(5432);
  vdz_test::RefusingPort grpc;
  ASSERT_FALSE(index.address().empty());
  ASSERT_NE(grpc.port(), 0);
  const std::string noIni = "RETRIEVE_CLIENT_INI=/nonexistent/client.ini";
  const std::string indexServer = "INDEXSERVERNAME=" + index.address() + "/tkv";
  const std::string grpcServer =
      "FERRYD_GRPC=grpc://127.0.0.1:" + std::to_string(grpc.port()) + "/tkv";
  const Case cases[] = {
      {"voridevedoz, no call", VDZ_LIBRARY, noCall, 0, {noIni}},
      {"voridevedoz, index road then gRPC road",
       VDZ_LIBRARY,
       descriptorOpen,
       -599,
       {noIni, indexServer}},
      {"voridevedoz, gRPC road", VDZ_LIBRARY, descriptorOpen, -599, {noIni, grpcServer}},
      {"RTFerryClient, no call", RTC_LIBRARY, noCall, 0, {noIni}},
      // Control connection refused.
      {"RTFerryClient, real-time open",
       RTC_LIBRARY,
       realTimeOpen,
       static_cast<int>(0x80000301u),
       {noIni, indexServer}},
  };
  for (const Case& c : cases) EXPECT_EQ(runInChild(c), 0) << c.name;
}

}  // namespace
