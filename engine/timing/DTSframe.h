// What every timing call shares: the protocol choice, the set-up of the index database
// client and of the gRPC data client from a server text, and the V1 frame (one use of the
// index database client, under its connection-use lock from open to close). Hidden.
#ifndef VDZ_DTSFRAME_H
#define VDZ_DTSFRAME_H

#include <string>
#include <vector>

#include "DTScore.h"

class CIndexDBComm;
class CRDBres;
class CmonoQuorixDataClient;

// Text outputs of the link queries: 31 characters and a NUL.
constexpr int kLinkTextSize = 32;

// 1 for V2, 0 for V1; decides once (FERRYD_GRPC, else the scheme of the server text).
int isRetrieveProtocolV2(const char* server);
// The parts of an index server text "host[/site][::database]" (site in lower case; defaults
// database "index", site "tkv").
void parseIndexServer(const char* text, std::string* host, std::string* db, std::string* site);
// The parts of a gRPC server text "[scheme]host[:port][/site]"; *tls 1 or 0 by the scheme,
// untouched without one. False (no host) for a null text.
bool parseGrpcServer(const char* text, std::string* host, int* port, std::string* site, int* tls);
// Configures the index database client from "host[/site][::database]" (or INDEXSERVERNAME);
// the site in lower case goes to *site when given.
void IndexSetup(const char* server, std::string* site);
// The process-wide gRPC data client, connected and with its site open, or null.
CmonoQuorixDataClient* tDataClientSetup(const char* server);
bool is_verbose();
// Copies src without surrounding spaces into a link output (kLinkTextSize bytes).
void trimstrcpy(char* dst, const char* src);
// Host id of a timing host by its normalised kind, or -1.
int get_dmod_host_id(CIndexDBComm* client, const char* kind, const char* host);

namespace vdz_dts {

// The V1 frame as a row source: open() sets up the client from the server text and opens
// it under the connection-use lock; close() ends the use (closing the connection while the
// client closes after each use). The destructor ends a use still open.
class IndexSource : public DTSsource {
 public:
  explicit IndexSource(const char* server) : server_(server) {}
  ~IndexSource() override;
  int open() override;
  int hostId(const char* kind, const char* host) override;
  bool rows(unsigned shot, unsigned short subShot, int hostId, const char* module,
            std::vector<DTSrow>* out) override;
  void close() override;
  // Ends the use without closing the connection, whatever the closing mode says.
  void release();
  // The id of the diagnostic at the source's site; -1 (told when verbose) when the site or
  // the diagnostic is unknown. The source is open.
  int diagId(const char* diag);
  // The timing host id of the clock a link comment names: by timing-host name for the kinds
  // "VME" and "FPGA", as a CAMAC diagnostic for "CAMAC"; 0 for any other kind.
  int clockHostId(const LinkComment& lc);

  CIndexDBComm* client() const { return client_; }
  const std::string& site() const { return site_; }

 private:
  const char* server_;
  CIndexDBComm* client_ = nullptr;
  bool inUse_ = false;
  std::string site_;
};

// One link row of dtsinfo, trimmed unless read as stored; numbers read from their leading
// digits.
struct LinkRow {
  std::string kind;  // normalised
  std::string host, module, trigChannel, clkChannel, clockSource, comment;
  int64_t trigNumber = 0, clkNumber = 0;
  int clockValue = 0;
  int sampling = 0;
};

// Row `row` of a get_DTS_parameters answer (delaytime, dvd_exp, dvd_mantissa, chno,
// delaytime_s, base_rate, mech_delay, delaylinepreset).
DTSrow dtsRow(CRDBres& r, int row);
// The first row of a get_DTS_information answer; asStored keeps the texts' blanks (the
// clock-value column is then chosen by the clock source as stored).
LinkRow linkRow(CRDBres& r, bool asStored = false);

// V1 frame steps 1 to 3 and the dtsinfo read; on 0 the source is still open (the caller
// may ask more, then closes it). -102, -103, -54 close it.
int readLinkV1(IndexSource& src, const char* diag, unsigned shot, short subShot, short firstCh,
               short lastCh, LinkRow* row);

}  // namespace vdz_dts

#endif
