// The loading program's answer to whether it may use real-time scheduling, for the tests and
// benchmarks: CAP_SYS_NICE in the effective capabilities of /proc/<pid>/status.
#include <fstream>
#include <sstream>
#include <string>

#include "FakeRTServer.h"

extern "C" int has_cap_sys_nice(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) return 0;
  std::stringstream s;
  s << in.rdbuf();
  return rtfake::capSysNiceFromStatus(s.str()) ? 1 : 0;
}
