// Looks up where the demo shot lies, as a retrieval does: site, diagnostic, the locations
// of the last sub-shot and the transfer port of each location's media.
//   vdz_database_demo <host> <port>
// The database password comes from the settings (RETRIEVE_CLIENT_INI names the file).
#include <cstdio>

#include "CClientEnvironment.h"
#include "CIndexDBComm.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <host> <port>\n", argv[0]);
    return 2;
  }
  const char* site = "tkv";
  const char* diag = "Bolometer";
  const unsigned shot = 12345;
  const unsigned subshot = 2;
  CClientEnvironment::setIniFileNameEnvName("RETRIEVE_CLIENT_INI");
  char password[128];
  CRDBComm::make_u_pass(nullptr, site, password, sizeof password);
  CIndexDBComm::setup(argv[1], argv[2], "index", site, password);
  CIndexDBComm* db = CIndexDBComm::getInstance();
  if (db->open_begin() != 0) {
    std::fprintf(stderr, "cannot connect: %s", db->getErrorMessage());
    return 1;
  }
  int rc = 1;
  int siteId = db->get_site_id(site);
  int diagId = siteId < 0 ? -1 : db->get_diag_id(diag, siteId, nullptr);
  Calias_arc_shot_data* list = nullptr;
  int count = 0;
  if (diagId >= 0 &&
      db->get_retrieve_to_wait(shot, subshot, diagId, &list, &count, site, 1, 0) == 0) {
    std::printf("shot %u/%u of %s at %s (site id %d, diagnostic id %d): %d location(s)\n", shot,
                subshot, diag, site, siteId, diagId, count);
    for (int i = 0; i < count; ++i) {
      int port = 0;
      if (db->get_ferryd_port(list[i].media, &port) != 0) port = -1;
      list[i].port = port;
      std::printf(
          "  host %s  media %s  port %d  real shot %u/%u  registration %d  "
          "timeout %d s\n",
          list[i].host ? list[i].host : "(none)", list[i].media, list[i].port, list[i].real_arcshot,
          list[i].real_subshot, list[i].regist_no, list[i].retrieve_timeout);
    }
    rc = 0;
  } else {
    std::fprintf(stderr, "lookup failed: site %d, diagnostic %d\n", siteId, diagId);
  }
  delete[] list;
  db->close_end();
  return rc;
}
