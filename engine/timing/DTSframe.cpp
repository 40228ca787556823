/*
 * Chooses between the V1 and V2 protocols, splits server texts into their parts, and turns index
 * database answers into DTSrow and LinkRow values. An IndexSource takes the connection-use lock in
 * open() and holds it through its queries until close() or release(); hostId(), rows() and
 * diagId() rely on the client that open() obtains. readLinkV1 runs these steps in order and leaves
 * the source open only on success. For V2, the code here configures and connects the gRPC data
 * client.
 */
#include "DTSframe.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "CClientEnvironment.h"
#include "CIndexDBComm.h"
#include "CIndexDBUse.h"
#include "CRDBres.h"
#include "CmonoQuorixDataClient.h"
#include "CretrieveDescriptor.h"

using vdz_dts::clampInt;
using vdz_dts::readNumber;

namespace {

// The index database password is a setting (RETRIEVE_DB_PASSWORD); it is handed to the
// client and wiped from the stack here, never logged.
void setupIndexClient(const std::string& host, const std::string& db, const std::string& site) {
  char pass[256];
  CRDBComm::make_u_pass(nullptr, nullptr, pass, sizeof pass);
  CIndexDBComm::setup(host.c_str(), "5432", db.c_str(), site.c_str(), pass);
  // The volatile pointer keeps the compiler from dropping these stores, which it could otherwise
  // do because pass is not read again.
  volatile char* p = pass;
  for (size_t i = 0; i < sizeof pass; ++i) p[i] = 0;
}

}  // namespace

// A state of 0 or 1 is a decision already made and is returned at once, so a later call with
// another server text does not change it. In any other state FERRYD_GRPC comes first and the
// server text counts only without it.
int isRetrieveProtocolV2(const char* server) {
  int state = CretrieveDescriptor::retrieveProtocol.load();
  if (state == 0 || state == 1) return state;
  CretrieveDescriptor::SetEnv();
  if (const char* grpc = CClientEnvironment::getEnv("FERRYD_GRPC")) {
    setRetrieveProtocolV2(grpc);
  } else {
    int tls = -1;
    // cCheckV2scheme hands back the same pointer when it finds no scheme, so a different pointer
    // means the text names one and selects V2.
    if (server && cCheckV2scheme(server, &tls) != server)
      setRetrieveProtocolV2(server);
    else
      setRetrieveProtocolV1();
  }
  return CretrieveDescriptor::retrieveProtocol.load() == 1 ? 1 : 0;
}

void parseIndexServer(const char* text, std::string* host, std::string* db, std::string* site) {
  std::string all = text ? text : "";
  std::string hostPart = all;
  *db = "index";
  // The database is cut off first, so the search for a slash sees the host part alone.
  // "h1/ABC::idx" gives host "h1", site "abc" and database "idx"; a slash after the "::" stays in
  // the database name.
  size_t dbAt = all.find("::");
  if (dbAt != std::string::npos) {
    hostPart = all.substr(0, dbAt);
    *db = all.substr(dbAt + 2);
  }
  *host = hostPart;
  *site = "tkv";
  size_t slash = hostPart.find('/');
  if (slash != std::string::npos) {
    *host = hostPart.substr(0, slash);
    *site = hostPart.substr(slash + 1);
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a plain char above 127 can become.
    for (char& c : *site) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
}

bool parseGrpcServer(const char* text, std::string* host, int* port, std::string* site, int* tls) {
  *host = "";
  *port = 0;
  *site = "tkv";
  if (!text) return false;
  std::string rest = cCheckV2scheme(text, tls);
  // A separator that is absent gives npos, the largest size_t, so the smaller position still ends
  // the host. For "h:9/s" colon is 1 and slash is 3, which leaves 3 - 1 - 1 = 1 character of port
  // text.
  size_t colon = rest.find(':'), slash = rest.find('/');
  *host = rest.substr(0, std::min(colon, slash));
  // Both cuts are found before either is made: "host:port/site" or "host/site:port".
  if (colon != std::string::npos)
    *port = clampInt(readNumber(
        rest.substr(colon + 1, slash > colon ? slash - colon - 1 : std::string::npos).c_str()));
  if (slash != std::string::npos)
    *site = rest.substr(slash + 1, colon > slash && colon != std::string::npos ? colon - slash - 1
                                                                               : std::string::npos);
  // A slash with nothing after it, as in "host/" or "host/:9", falls back to the default site.
  if (site->empty()) *site = "tkv";
  return true;
}

void IndexSetup(const char* server, std::string* siteOut) {
  // An empty server text counts as none given. If the environment variable is unset too,
  // parseIndexServer gets null and yields an empty host with the default database and site.
  const char* text = server && *server ? server : std::getenv("INDEXSERVERNAME");
  std::string host, db, site;
  parseIndexServer(text, &host, &db, &site);
  setupIndexClient(host, db, site);
  if (siteOut) *siteOut = site;
}

CmonoQuorixDataClient* tDataClientSetup(const char* server) {
  // The recorded V2 name wins over the argument. This local copy must live until parseGrpcServer
  // has run, since text may point into it.
  std::string recorded = CretrieveDescriptor::v2ServerNameCopy();
  const char* text = !recorded.empty() ? recorded.c_str() : server;
  std::string host, site;
  int port = 0, tls = -1;
  bool haveHost = parseGrpcServer(text, &host, &port, &site, &tls);
  CquorixClient::setExtraUserName(CClientEnvironment::getEnv("RETRIEVE_USER"));
  CquorixClient::setExtraKeyFile(CClientEnvironment::getEnv("RETRIEVE_USER_KEY_FILE"));
  CquorixClient::setExtraPassPhrase(CClientEnvironment::getEnv("RETRIEVE_USER_KEY_PASSPHRASE"));
  return CmonoQuorixDataClient::connectInstance(haveHost ? host.c_str() : nullptr, port,
                                                haveHost ? site.c_str() : nullptr, tls);
}

bool is_verbose() { return vdz_dts::isVerbose(); }

void trimstrcpy(char* dst, const char* src) { vdz_dts::trimCopy(dst, kLinkTextSize, src); }

int get_dmod_host_id(CIndexDBComm* client, const char* kind, const char* host) {
  if (!client || !host || !kind) return -1;
  if (!std::strcmp(kind, "FPGA-DTS") || !std::strcmp(kind, "VME-DTS") ||
      !std::strcmp(kind, "VME") || !std::strcmp(kind, "FPGA"))
    return client->get_DTS_HostID(host);
  if (!std::strcmp(kind, "CAMAC-DTS") || !std::strcmp(kind, "CAMAC"))
    return client->get_DTS_CAMACID(host);
  return -1;
}

namespace vdz_dts {

IndexSource::~IndexSource() {
  if (inUse_) close();
}

int IndexSource::open() {
  // The whole call, from its settings to its last statement, holds the connection-use
  // lock: no other call changes the settings it connects with or closes the connection
  // between its statements.
  client_ = CIndexDBUse::begin();
  // Set before open_begin() so that, if opening fails, close() takes the close_end() path and ends
  // the use begun above.
  inUse_ = true;
  IndexSetup(server_, &site_);
  if (client_->open_begin() != 0) {
    close();
    return kNoIndexDB;
  }
  return 0;
}

int IndexSource::hostId(const char* kind, const char* host) {
  return get_dmod_host_id(client_, kind, host);
}

// The answer belongs to this method, which deletes it whatever its status. On a null answer or a
// non-zero status *out keeps its former content; on success it is replaced, possibly by no rows.
bool IndexSource::rows(unsigned shot, unsigned short subShot, int hostId, const char* module,
                       std::vector<DTSrow>* out) {
  CRDBres* r = client_->get_DTS_parameters(shot, subShot, hostId, module ? module : "");
  if (!r) return false;
  bool ok = r->status == 0;
  if (ok) {
    int n = r->GetLines();
    out->clear();
    out->reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) out->push_back(dtsRow(*r, i));
  }
  delete r;
  return ok;
}

void IndexSource::close() {
  if (!client_) return;
  if (inUse_) {
    // Cleared before the use ends, so the destructor does not end it again. client_ stays set, and
    // a further close() therefore goes to client_->close() instead.
    inUse_ = false;
    client_->close_end();
  } else {
    client_->close();
  }
}

void IndexSource::release() {
  if (!client_ || !inUse_) return;
  inUse_ = false;
  CIndexDBUse::endKeepingOpen(client_);
}

int IndexSource::diagId(const char* diag) {
  int siteId = client_->get_site_id(site_.c_str());
  int hostId = 0;
  // A diagnostic is looked up only under a known site: site ids count from 1, while a diagnostic
  // id of 0 is valid. hostId merely receives an output of the call.
  int id = siteId >= 1 ? client_->get_diag_id(diag ? diag : "", siteId, &hostId) : -1;
  if (siteId >= 1 && id >= 0) return id;
  verbose("No diag name in database [%s] site[%s]\n", diag ? diag : "", site_.c_str());
  return -1;
}

int IndexSource::clockHostId(const LinkComment& lc) {
  if (lc.clkKind == "VME" || lc.clkKind == "FPGA")
    return client_->get_DTS_HostID(lc.clkHost.c_str());
  if (lc.clkKind == "CAMAC") return client_->get_DTS_CAMACID(lc.clkHost.c_str());
  return 0;
}

int readLinkV1(IndexSource& src, const char* diag, unsigned shot, short subShot, short firstCh,
               short lastCh, LinkRow* row) {
  int r = src.open();
  if (r) return r;
  const int diagId = src.diagId(diag);
  if (diagId < 0) {
    src.close();
    return kNoDiag;
  }
  CRDBres* res = src.client()->get_DTS_information(diagId, shot, static_cast<unsigned>(subShot),
                                                   static_cast<unsigned>(firstCh),
                                                   static_cast<unsigned>(lastCh));
  // The null test must come first, as res->status is read after it; deleting a null res below does
  // nothing.
  if (!res || res->status != 0) {
    verbose("No DTS link information.\n");
    delete res;
    src.close();
    return kNoTrigRows;
  }
  *row = linkRow(*res);
  // The row holds its own strings by now, so the answer can go while the source stays open.
  delete res;
  return 0;
}

DTSrow dtsRow(CRDBres& r, int i) {
  DTSrow row;
  row.delaytime = readNumber(r.GetValue(i, 0));
  row.dvdExp = readNumber(r.GetValue(i, 1));
  row.dvdMantissa = readNumber(r.GetValue(i, 2));
  row.chno = readNumber(r.GetValue(i, 3));
  // A null value must become an empty text here, because assigning a null pointer to a std::string
  // is undefined.
  const char* s = r.GetValue(i, 4);
  row.delaytimeS = s ? s : "";
  row.baseRate = readNumber(r.GetValue(i, 5));
  row.mechDelay = readNumber(r.GetValue(i, 6));
  row.delayLinePreset = readNumber(r.GetValue(i, 7));
  return row;
}

LinkRow linkRow(CRDBres& r, bool asStored) {
  auto text = [&](int column) {
    const char* v = r.GetValue(0, column);
    return asStored ? std::string(v ? v : "") : trimmed(v);
  };
  LinkRow row;
  row.kind = normaliseSource(r.GetValue(0, 0));
  row.host = text(1);
  row.module = text(2);
  row.trigChannel = text(3);
  row.clkChannel = text(4);
  row.trigNumber = readNumber(r.GetValue(0, 3));
  row.clkNumber = readNumber(r.GetValue(0, 4));
  row.clockSource = text(6);
  // Needs clockSource filled in first: "External" takes column 5, anything else column 7. With
  // asStored, a stored "External " keeps its blank, does not match and so reads column 7.
  row.clockValue = clampInt(readNumber(r.GetValue(0, row.clockSource == "External" ? 5 : 7)));
  row.sampling = clampInt(readNumber(r.GetValue(0, 8)));
  row.comment = text(9);
  return row;
}

}  // namespace vdz_dts
