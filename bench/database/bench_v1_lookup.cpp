// The V1 location lookup of a retrieval (site id, diagnostic id, locations without waiting,
// the transfer port of each location) through the index client, against bare libpq
// sending the same statements with the same connection values: once connecting for every
// lookup, once on a connection kept open.
//
// Needs a PostgreSQL with the test rows: the one of the running tests (VDZ_PG_STATE), or
// else a throwaway cluster this program starts and stops itself.
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CClientEnvironment.h"
#include "CIndexDBComm.h"
#include "DefaultSettingsPath.h"
#include "bench_paired.h"
#include "bench_ratio.h"
#include "pg_fixture.h"

namespace {

struct Cluster {
  std::string work;
  bool started = false;
  std::string host, port, password;
  bool ok = false;

  Cluster() {
    if (!std::getenv("VDZ_PG_STATE")) {
      work = std::string(VDZ_BINARY_DIR) + "/bench_pg";
      std::string cmd = std::string("'") + VDZ_SOURCE_DIR + "/tests/pg/pg_fixture.sh' start '" +
                        work + "' " + VDZ_PG_HOST + " 5432 '" + VDZ_SOURCE_DIR +
                        "/tests/database/sql' >/dev/null";
      if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "bench_v1_lookup: cannot start PostgreSQL\n");
        return;
      }
      started = true;
      setenv("VDZ_PG_STATE", (work + "/state").c_str(), 1);
    }
    host = vdz_test::pgHost();
    port = vdz_test::pgPort();
    vdz::setDefaultIniPath(VDZ_SOURCE_DIR "/etc/client.ini");
    char pw[128];
    password = CRDBComm::make_u_pass(nullptr, "tkv", pw, sizeof pw);
    ok = !host.empty();
  }
  ~Cluster() {
    if (started) {
      std::string cmd = std::string("'") + VDZ_SOURCE_DIR + "/tests/pg/pg_fixture.sh' stop '" +
                        work + "' >/dev/null";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "bench_v1_lookup: stop failed\n");
    }
  }
};

Cluster& cluster() {
  static Cluster c;
  return c;
}

// The lookup as a retrieval makes it: 0 when every step answered.
int lookupOurs() {
  Cluster& k = cluster();
  CIndexDBComm::setup(k.host.c_str(), k.port.c_str(), "index", "tkv", k.password.c_str());
  CIndexDBComm* db = CIndexDBComm::getInstance();
  if (db->open_begin() != 0) return -1;
  int rc = 0;
  int site = db->get_site_id("tkv");
  int diag = db->get_diag_id("Bolometer", site, nullptr);
  Calias_arc_shot_data* list = nullptr;
  int n = 0;
  if (site < 0 || diag < 0 || db->get_retrieve_to_wait(12345, 2, diag, &list, &n, "tkv", 1, 0)) {
    rc = -1;
  } else {
    for (int i = 0; i < n; ++i) {
      int port = 0;
      if (db->get_ferryd_port(list[i].media, &port) != 0) port = -1;
      list[i].port = port;
    }
  }
  delete[] list;
  db->close_end();
  return rc;
}

PGconn* connectRef() {
  Cluster& k = cluster();
  const char* keys[] = {"host",
                        "port",
                        "dbname",
                        "user",
                        "password",
                        "connect_timeout",
                        "keepalives",
                        "keepalives_idle",
                        "keepalives_interval",
                        "keepalives_count",
                        nullptr};
  const char* vals[] = {
      k.host.c_str(), k.port.c_str(), "index", "tkv", k.password.c_str(), "5", "1", "60", "4", "5",
      nullptr};
  return PQconnectdbParams(keys, vals, 0);
}

int exec(PGconn* c, const char* sql, std::vector<std::string>* firstColumn, int column) {
  PGresult* r = PQexec(c, sql);
  int rc = PQresultStatus(r) == PGRES_TUPLES_OK ? 0 : -1;
  if (rc == 0 && firstColumn) {
    for (int i = 0; i < PQntuples(r); ++i) firstColumn->push_back(PQgetvalue(r, i, column));
  }
  PQclear(r);
  return rc;
}

int lookupRef(PGconn* c) {
  std::vector<std::string> site, diag, media;
  if (exec(c, "SELECT site_id,site_name FROM site where site_name='tkv';", &site, 0) ||
      site.size() != 1) {
    return -1;
  }
  std::string q =
      "SELECT diag_id,diag_name,host_id,dgtype_id,site_id FROM diag where "
      "diag_name='Bolometer' and site_id=" +
      site[0] + " ;";
  if (exec(c, q.c_str(), &diag, 0) || diag.size() != 1) return -1;
  q = "select * from retrieve_to_wait(12345,2," + diag[0] + ",'tkv',1,0);";
  if (exec(c, q.c_str(), &media, 3)) return -1;
  for (const std::string& m : media) {
    q = "select value from env where diag_name='FerrydVXPort' and param='" + m + "';";
    exec(c, q.c_str(), nullptr, 0);
  }
  return 0;
}

// Both lookups run interleaved in each sample and the two runs of a case report the two
// halves of the same samples (see bench_paired.h): the shared machine's load then
// weighs on both sides alike.
vdz_bench::Paired& connectPairs() {
  static vdz_bench::Paired p;
  return p;
}

vdz_bench::Paired& openPairs() {
  static vdz_bench::Paired p;
  return p;
}

int connectedRef() {
  PGconn* c = connectRef();
  int rc = PQstatus(c) == CONNECTION_OK ? lookupRef(c) : -1;
  PQfinish(c);
  return rc;
}

void connectCase(benchmark::State& state, bool ours) {
  if (!cluster().ok) return state.SkipWithError("no database");
  CIndexDBComm::swCloseEachTime = true;
  connectPairs().run(state, ours, lookupOurs, connectedRef);
}

// The reference runs its statements on the index client's own kept-open connection, so one
// server backend answers both sides: two backends answer the same statement at speeds
// that differ by a fifth and more from one start to the next, which is no property of
// the client.
struct ConnOf : CRDBComm {
  static pg_conn* CRDBComm::*member() { return &ConnOf::conn; }
};

void openCase(benchmark::State& state, bool ours) {
  if (!cluster().ok) return state.SkipWithError("no database");
  CIndexDBComm::swCloseEachTime = false;
  PGconn* c = nullptr;
  if (lookupOurs() == 0) {
    CIndexDBComm* db = CIndexDBComm::getInstance();
    if (db->open_begin() == 0) c = db->*ConnOf::member();
    db->close_end();
  }
  if (c) {
    openPairs().run(state, ours, lookupOurs, [c] { return lookupRef(c); });
  } else {
    state.SkipWithError("no connection");
  }
  CIndexDBComm::swCloseEachTime = true;
  CIndexDBComm::getInstance2(false)->close(true);
}

void BM_connect_ours(benchmark::State& state) { connectCase(state, true); }
void BM_connect_ref(benchmark::State& state) { connectCase(state, false); }
void BM_open_ours(benchmark::State& state) { openCase(state, true); }
void BM_open_ref(benchmark::State& state) { openCase(state, false); }

}  // namespace

BENCHMARK(BM_connect_ours)->Name("v1_lookup_connect/ours")->UseManualTime()->Iterations(5);
BENCHMARK(BM_connect_ref)->Name("v1_lookup_connect/ref")->UseManualTime()->Iterations(5);
BENCHMARK(BM_open_ours)->Name("v1_lookup_open/ours")->UseManualTime()->Iterations(60);
BENCHMARK(BM_open_ref)->Name("v1_lookup_open/ref")->UseManualTime()->Iterations(60);
VDZ_RATIO_LIMIT("v1_lookup_connect", 1.2);
VDZ_RATIO_LIMIT("v1_lookup_open", 1.2);
VDZ_BENCH_MAIN()
