// The resolver error number that a failed lookup leaves in the error records.
#include "RTSocket.h"

#include <gtest/gtest.h>

#include <netdb.h>

#include "CRTFerryCtrlPort.h"
#include "CRTFerryDataPort.h"

namespace {

// h_errno of the resolver's older interface for `host`: the oracle for what the ports keep.
int hostLookupErrno(const char* host) {
  // The result pointer decides: it stays null when the lookup fails, and only then is err
  // meaningful. The buffer holds what the entry points to.
  hostent he{};
  hostent* result = nullptr;
  char buf[4096];
  int err = 0;
  gethostbyname_r(host, &he, buf, sizeof buf, &result, &err);
  return result ? 0 : err;
}

}  // namespace

// The mapping is many to one, so the original lookup code cannot be recovered from the host error
// number.
TEST(ResolverErrno, LookupResultsMapToTheirHostErrorNumbers) {
  struct Case {
    int gai;
    int herr;
  } cases[] = {
      {0, 0},
      {EAI_NONAME, HOST_NOT_FOUND},
      {EAI_AGAIN, TRY_AGAIN},
      {EAI_FAIL, NO_RECOVERY},
      {EAI_NODATA, NO_DATA},
      {EAI_ADDRFAMILY, HOST_NOT_FOUND},
      {EAI_SYSTEM, NETDB_INTERNAL},
      {EAI_MEMORY, NETDB_INTERNAL},
      {EAI_SERVICE, NO_RECOVERY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gai);
    EXPECT_EQ(rtsock::resolverErrno(c.gai), c.herr);
  }
}

// The top-level name "invalid" is reserved and never resolves. Which error comes back depends on
// the resolver of the machine, so the expected number is asked for and not fixed.
TEST(ResolverErrno, UnresolvableServersLeaveTheHostErrorNumber) {
  const char* host = "no-such-host.invalid";
  const int expected = hostLookupErrno(host);
  ASSERT_GT(expected, 0);  // a lookup failure the resolver names
  // No host error number is -7, so a value left unwritten would be noticed.
  int herr = -7;
  EXPECT_EQ(rtsock::resolve(host, &herr), 0xffffffffu);
  EXPECT_EQ(herr, expected);
  EXPECT_EQ(host2ipaddr(host), 0xffffffffu);

  CRTFerryDataPort udp;
  udp.setDataPacketSize(0);
  EXPECT_FALSE(udp.setupDataPort(1, 0, host, nullptr, 0));
  EXPECT_EQ(udp.getErrorCode(), 0xf0000000u);
  EXPECT_EQ(udp.getErrorPos(), 0x80008500u);
  EXPECT_EQ(udp.getErrnoSys(), expected);

  // Packet size -1 selects TCP where 0 selected UDP; both fail in the lookup and record the same
  // position.
  CRTFerryDataPort tcp;
  tcp.setDataPacketSize(-1);
  EXPECT_FALSE(tcp.setupDataPort(1, 0, host, nullptr, 9833));
  EXPECT_EQ(tcp.getErrorPos(), 0x80008500u);
  EXPECT_EQ(tcp.getErrnoSys(), expected);

  // The control port keeps the same resolver number but marks a position of its own.
  CRTFerryCtrlPort ctrl;
  EXPECT_FALSE(ctrl.setupCtrl(host, 9831));
  EXPECT_EQ(ctrl.getErrorCode(), 0xf0000000u);
  EXPECT_EQ(ctrl.getErrorPos(), 0x80000200u);
  EXPECT_EQ(ctrl.getErrnoSys(), expected);
}
