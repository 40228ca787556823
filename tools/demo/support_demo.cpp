// Shows the shared support through the library's exported classes: a shot parameter text
// read and printed in its line and database forms, a setting looked up in a client.ini,
// and a log line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "CClientEnvironment.h"
#include "CMLogging.h"
#include "CParamSet.h"

namespace {

// The comment value is quoted because it holds a comma, which otherwise separates the fields of a
// line.
const char kShotParams[] =
    "ShotParams,Shot,168532,4\n"
    "ShotParams,SubShot,1,4\n"
    "ShotParams,Comment,\"heating ramp, 2 MW\",1\n"
    "ShotParams,SampleRate,1e+06,6\n"
    "ShotParams,AcquisitionDate,Tue 05 Mar 2024 10:20:30 +0100,1\n";

// The two settings differ on purpose in form: one has blanks around the equals sign, the other
// none.
const char kClientIni[] =
    "# settings of this workstation\n"
    "INDEXSERVERNAME = archive-index.example.org/tkv\n"
    "RetrieveTimeout=30\n";

}  // namespace

int main() {
  CParamSet set;
  set.PutString(kShotParams);
  std::printf("parameter text (%d parameters):\n%s", set.GetParamCount(), set.GetString());
  // The caller owns the returned array; the unique_ptr releases it with delete[]. A null result is
  // printed as out of memory.
  std::unique_ptr<char[]> array(set.GetStringForDB());
  std::printf("database form:\n%s\n", array ? array.get() : "(out of memory)");
  long shot = 0;
  double rate = 0;
  set.GetParam("Shot", &shot);
  set.GetParam("SampleRate", &rate);
  std::printf("Shot=%ld SampleRate=%g\n", shot, rate);

  // mkstemp writes the final name over the six X characters, so this must be a writable array and
  // not a pointer to a literal.
  char path[] = "/tmp/vdz_demo_client_XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    std::perror("mkstemp");
    return 1;
  }
  // The size less 1 keeps the terminating NUL out of the file. A short write counts as a failure
  // too.
  if (write(fd, kClientIni, sizeof kClientIni - 1) != static_cast<ssize_t>(sizeof kClientIni - 1)) {
    std::perror("write");
    close(fd);
    unlink(path);
    return 1;
  }
  close(fd);
  setenv("RETRIEVE_CLIENT_INI", path, 1);
  // Takes the name of the variable, not the path; the variable set above holds the path.
  CClientEnvironment::setIniFileNameEnvName("RETRIEVE_CLIENT_INI");
  CClientEnvironment::setIniFileSubDir(".retrieve");
  const char* server = CClientEnvironment::getEnv("INDEXSERVERNAME");
  std::printf("client.ini: INDEXSERVERNAME=%s\n", server ? server : "(not set)");
  // The file has to exist until getEnv has looked the setting up.
  unlink(path);

  CMLogging::printMessage("demo: read %d shot parameters of shot %ld\n", set.GetParamCount(), shot);
  return 0;
}
