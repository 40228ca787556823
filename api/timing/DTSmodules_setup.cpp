// The timing modules of a diagnostic from the setup database, and all their channel
// settings from the index database, as record arrays.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "CIndexDBUse.h"
#include "CRDBComm.h"
#include "CRDBres.h"
#include "CSetupDBComm.h"
#include "DTScore.h"
#include "DTSmoduleHelpers.h"
#include "voridevedoz.h"

using namespace vdz_dts;

namespace {

constexpr int kInternal = -999;
constexpr int kNoSetupDB = -140;
// Site output of SetupSetup: 31 characters and a NUL (site names are short).
constexpr int kSetupSiteSize = 32;

}  // namespace

void SetupSetup(const char* server, char* siteOut) {
  const char* text = server && *server ? server : std::getenv("SETUPSERVERNAME");
  std::string host, port, db, site;
  parseSetupServer(text ? text : "", &host, &port, &db, &site);
  // The password is the library's database password setting; it is wiped from the stack
  // after handing it to the client and never logged.
  char pass[256];
  CRDBComm::make_u_pass(nullptr, nullptr, pass, sizeof pass);
  CSetupDBComm::setupInstance(host.c_str(), port.c_str(), db.c_str(), site.c_str(), pass);
  volatile char* p = pass;
  for (size_t i = 0; i < sizeof pass; ++i) p[i] = 0;
  if (siteOut) boundedCopy(siteOut, kSetupSiteSize, site);
}

int retrieveGetDTSdiagShot(const char* server, const char* diag, unsigned shot, int subShot,
                           DTSmodule** out, int* count, int closeSwitch) {
  try {
    SetupSetup(server, nullptr);
    CSetupDBComm* c = CSetupDBComm::getInstance();
    if (!c) return kNoSetupDB;
    if (!c->is_open() && c->open() != 0) {
      c->Close();
      return kNoSetupDB;
    }
    std::unique_ptr<CRDBres> r(
        c->get_dmod_diag_shot(diag ? diag : "", shot, static_cast<unsigned short>(subShot)));
    int result = r ? r->status : -9;
    if (result == 0) {
      const int n = r->GetLines();
      DTSmodule* a = n > 0 ? new DTSmodule[static_cast<size_t>(n)]() : nullptr;
      for (int i = 0; i < n; ++i) moduleRecord(*r, i, &a[i]);
      if (out)
        *out = a;
      else
        delete[] a;
      if (count) *count = n;
    } else if (result == -2) {
      if (out) *out = nullptr;
      if (count) *count = 0;
      result = 0;
    }
    r.reset();
    if (closeSwitch == 1) c->Close();
    return result;
  } catch (...) {
    return kInternal;
  }
}

int retrieveGetDTSsettings(const char* setupServer, const char* indexServer, const char* diag,
                           unsigned shot, int subShot, DTSsettings** out, int* count,
                           int closeSwitch) {
  try {
    DTSmodule* modules = nullptr;
    int n = 0;
    int r = retrieveGetDTSdiagShot(setupServer, diag, shot, subShot, &modules, &n, 0);
    if (r) return r;
    std::unique_ptr<DTSmodule[]> keep(modules);
    if (n > 0) {
      DTSsettings* a = new DTSsettings[static_cast<size_t>(n)]();
      for (int i = 0; i < n && r == 0; ++i) {
        a[i].module = modules[i];
        r = retrieveGetDTSchSettings(indexServer, modules[i].host, modules[i].mod, shot, subShot,
                                     &a[i].settings, &a[i].count, 0);
      }
      if (r) {
        cleanup_DTSsettingsArray(a, n);
      } else {
        if (out)
          *out = a;
        else
          cleanup_DTSsettingsArray(a, n);
        if (count) *count = n;
      }
    }
    if (closeSwitch == 1) {
      // The index client closes as its closing mode allows, between other threads' uses.
      if (CIndexDBComm* index = CIndexDBComm::pIndexComm.load())
        CIndexDBUse::closeBetweenUses(index);
      CSetupDBComm::getInstance()->Close();
    }
    return r;
  } catch (...) {
    return kInternal;
  }
}
