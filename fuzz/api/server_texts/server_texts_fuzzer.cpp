// Server texts over arbitrary bytes: the gRPC server "[scheme://]host[:port][/site]" as the
// timing calls and the engine split it, the index server "host[/site][::database]" and the
// setup server "host[/site][:port[:database]]". Each part must be a piece of the text it
// came from, in the shape its rule gives. The text ends at the end of its allocation.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CretrieveDescriptor.h"
#include "DTSframe.h"
#include "DTSmoduleHelpers.h"
#include "quorix_parse.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool hasUpper(const std::string& s) {
  for (unsigned char c : s)
    if (std::isupper(c)) return true;
  return false;
}

// "host[/site]": the host is the text before the first "/", the site what follows it.
void checkHostSite(const std::string& part, const std::string& host, const std::string& site) {
  size_t slash = part.find('/');
  if (slash == std::string::npos) {
    check(host == part && site == "tkv");
  } else {
    check(host == part.substr(0, slash) && site == lower(part.substr(slash + 1)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2048) return 0;
  std::vector<char> buf(data, data + size);
  buf.push_back('\0');
  const char* text = buf.data();
  const std::string all(text);

  // Index server.
  std::string host, db, site;
  parseIndexServer(text, &host, &db, &site);
  size_t dbAt = all.find("::");
  check(db == (dbAt == std::string::npos ? "index" : all.substr(dbAt + 2)));
  checkHostSite(all.substr(0, dbAt), host, site);
  check(!hasUpper(site));

  // Setup server: the host part ends at the first ":".
  std::string port;
  vdz_dts::parseSetupServer(text, &host, &port, &db, &site);
  check(host.find(':') == std::string::npos && host.find('/') == std::string::npos);
  check(!hasUpper(site));
  if (all.find(':') == std::string::npos) check(port == "5432" && db == "setup");

  // gRPC server as the timing calls read it.
  int tls = -7, number = -7;
  check(parseGrpcServer(text, &host, &number, &site, &tls));
  int schemeTls = -7;
  const char* rest = cCheckV2scheme(text, &schemeTls);
  check(rest >= text && rest <= text + all.size());
  check(tls == schemeTls);
  check(host.find(':') == std::string::npos && host.find('/') == std::string::npos);
  check(std::string(rest).compare(0, host.size(), host) == 0);
  check(!site.empty());
  if (std::string(rest).find(':') == std::string::npos) check(number == 0);

  // gRPC server as the engine reads it: the identifier up to "/" is the host text the
  // client connects to; a final ":port" of it wins over the port setting.
  std::string ident(rest);
  std::string hostText = ident.substr(0, ident.find('/'));
  int connectPort = 50051;
  quorix_parse::splitHostPort(hostText.c_str(), &host, &connectPort);
  check(hostText.compare(0, host.size(), host) == 0);
  check(connectPort >= 0 && connectPort <= 65535);
  if (host.size() == hostText.size())
    check(connectPort == 50051);
  else
    check(hostText[host.size()] == ':');
  return 0;
}
