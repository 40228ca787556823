// The open binding on the index-database path (PostgreSQL fixture and the test transfer
// server): sub-shot -1 opens every sub-shot from the site's first sub-shot number.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CFerrydComm.h"
#include "bind_cells.h"
#include "bind_entries.h"
#include "index_path_fixture.h"
#include "pg_fixture.h"
#include "sample_shots.h"
#include "transfer_server.h"
#include "voridevedoz.h"

namespace {

using ferryd_test::sampleChannelBytes;
using ferryd_test::TransferServer;

class OpenBinding : public vdz_test::IndexPathFixture {
 protected:
  // The bytes of channel 1 read through a handle, or the open's code as text.
  static std::string channelOne(int h) {
    if (h <= 0) return "open " + std::to_string(h);
    std::vector<char> buf(1 << 20);
    long length = 0;
    const int rc = retrieveChData_ex(h, 1, buf.data(), buf.size(), &length);
    retrieveClose(h);
    return rc == 0 ? std::string(buf.data(), size_t(length)) : "data " + std::to_string(rc);
  }
};

TEST_F(OpenBinding, SubShotMinusOneOpensAllSubShotsFromTheSitesFirstNumber) {
  struct Case {
    const char* server;  // the server argument: only its site decides the first sub-shot
    int firstSub;
  } cases[] = {{"anyhost/tkv", 1}, {"anyhost/ZENITH7", 0}};
  for (const Case& k : cases) {
    for (bool pvw : {false, true}) {
      SCOPED_TRACE(std::string(k.server) + (pvw ? " PV-WAVE" : " IDL"));
      const std::string want = channelOne(
          retrieveOpenWaitWithAllSub("Bolometer", k.server, 12345, k.firstSub, 0, 0, nullptr, -1));
      if (k.firstSub == 1) {
        ASSERT_EQ(want, sampleChannelBytes(1, 1) + sampleChannelBytes(1, 2));
      }
      Cells c(pvw);
      c.text(0, "Bolometer");
      c.text(1, k.server);
      c.in32(2, 12345);
      c.in16(3, -1);
      const long h = pvw ? PvwRetrieveOpen(4, c.argv()) : IdlRetrieveOpen(4, c.argv());
      EXPECT_EQ(channelOne(int(h)), want);
    }
  }
  // A single sub-shot (with the wait and no range) opens only that one.
  Cells c(false);
  c.text(0, "Bolometer");
  c.text(1, "anyhost/tkv");
  c.in32(2, 12345);
  c.in16(3, 2);
  c.in32(4, 0);
  EXPECT_EQ(channelOne(IdlRetrieveOpen(5, c.argv())), sampleChannelBytes(1, 2));
}

}  // namespace
