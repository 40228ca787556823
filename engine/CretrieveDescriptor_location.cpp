// Location lookup (index database or gRPC service), connection to a location, moving
// between sub-shots, closing.
#include "CretrieveDescriptor.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>
#include <strings.h>

#include "CClientEnvironment.h"
#include "CFerrydComm.h"
#include "CIndexDBComm.h"
#include "CIndexDBUse.h"
#include "CParamSet.h"
#include "CRDBComm.h"
#include "CSleep.h"
#include "Calias_arc_shot_data.h"
#include "CquorixDataClient.h"

namespace {

// A variable that is set but empty counts as not set, so callers test for null only.
const char* setting(const char* name) {
  const char* v = CClientEnvironment::getEnv(name);
  return v && *v ? v : nullptr;
}

// Ends one use of the index database on every way out of the lookup.
struct IndexUse {
  // Borrowed: the destructor ends the use and does not delete the object.
  CIndexDBComm* db;
  ~IndexUse() { db->close_end(); }
};

// An empty list also gives true, as no record in it has a port.
bool allPortsUnknown(const Calias_arc_shot_data* records, int count) {
  for (int i = 0; i < count; ++i)
    if (records[i].port != -1) return false;
  return true;
}

}  // namespace

int CretrieveDescriptor::Initialize() {
  cannotConnect = false;
  return useV2 ? initializeV2() : initializeV1();
}

// Creates the client on first need and applies the settings on each call, so a client that already
// exists also picks up changed environment values. TLS is used only when tlsMode is exactly 1.
// Null means out of memory.
CquorixDataClient* CretrieveDescriptor::prepareDataClient() {
  if (!dataClient) dataClient = new (std::nothrow) CquorixDataClient;
  if (!dataClient) return nullptr;
  dataClient->tls = tlsMode == 1;
  dataClient->tlsAuto = false;
  CquorixClient::setExtraUserName(CClientEnvironment::getEnv("RETRIEVE_USER"));
  CquorixClient::setExtraKeyFile(CClientEnvironment::getEnv("RETRIEVE_USER_KEY_FILE"));
  CquorixClient::setExtraPassPhrase(CClientEnvironment::getEnv("RETRIEVE_USER_KEY_PASSPHRASE"));
  return dataClient;
}

// A changed site name takes precedence over the configured one. The text is kept in a member so
// that the returned pointer outlives this call; it holds until the next call, which overwrites it.
const char* CretrieveDescriptor::v2Site() const {
  std::string site = changedSiteNameCopy();
  if (site.empty() && siteName) site = siteName;
  const_cast<CretrieveDescriptor*>(this)->v2SiteCache = site;
  return v2SiteCache.c_str();
}

// Finds where the shot's data lies: site id, diagnostic id, location records, then a port for each
// record's media. Each stage has its own error step. The records end up in locations, which the
// open calls walk through.
int CretrieveDescriptor::initializeV1() {
  // One use from the settings to the last statement: no other thread's settings or close
  // come between them.
  CIndexDBComm* db = CIndexDBUse::begin();
  IndexUse use{db};
  char password[256];
  const char* pw = CRDBComm::make_u_pass(nullptr, nullptr, password, sizeof password);
  CIndexDBComm::setup(serverHost, "5432", "index", siteName, pw);
  memset(password, 0, sizeof password);
  // Nothing has been allocated yet, so a plain return is enough; the guard above ends the use of
  // the database.
  if (db->open_begin() != 0) {
    cannotConnect = true;
    return set_error(-102, 1021);
  }
  set_error(0, 1021);

  Calias_arc_shot_data* records = nullptr;
  int count = 0;
  // Looks up the port of every record's media; -2 (none recorded) gives -1.
  auto lookUpPorts = [&](Calias_arc_shot_data* list, int n, int failStep, bool stopOnFailure) {
    // A failed look-up for the sub-shots asked for must stop with -104. For those added while
    // following a running shot, stopOnFailure is false and the failure merely gives the record
    // port -1, which openers skip.
    for (int i = 0; i < n; ++i) {
      int port = -1;
      int rc = db->get_ferryd_port(list[i].media ? list[i].media : "", &port);
      if (rc == 0) {
        list[i].port = port;
      } else if (rc == -2 || !stopOnFailure) {
        list[i].port = -1;
      } else {
        set_error(-104, failStep);
        return;
      }
    }
  };

  // Runs once. It exists so that each failure can break to the common end, which frees the records
  // and resets the wait.
  do {
    siteId = db->get_site_id(siteName);
    if (siteId < 0) {
      set_error(-120, 1022);
      break;
    }
    if (fileMode) {
      // The stored name comes back in a buffer of the column's width, then replaces
      // the requested one.
      char request[64];
      // The name is sent from a local copy, cut at 63 characters, while diagName itself is
      // replaced below.
      snprintf(request, sizeof request, "%s", diagName ? diagName : "");
      char stored[INDEX_DB_NAME_BUFFER_SIZE] = "";
      int hostId = 0, status = 0;
      diagId = db->get_diag_id_ilike(request, siteId, &hostId, stored, &status);
      if (diagId >= 0 && stored[0] != '\0') {
        stored[sizeof stored - 1] = '\0';
        size_t n = strlen(stored);
        // If the copy cannot be allocated, the requested name stays and the lookup goes on with
        // the id already found.
        char* copy = new (std::nothrow) char[n + 1];
        if (copy) {
          memcpy(copy, stored, n + 1);
          delete[] diagName;
          diagName = copy;
        }
      }
    } else {
      diagId = db->get_diag_id(diagName, siteId, nullptr);
    }
    if (diagId < 0) {
      set_error(-103, 1023);
      break;
    }
    int rc = db->get_retrieve_to_wait(shot, subShot, diagId, &records, &count, siteName, alogOff,
                                      waitSeconds);
    if (rc != 0) {
      records = nullptr;
      count = 0;
      // -2 means nothing was found and becomes -105; other failures become -104. The later queries
      // make the same distinction under their own steps.
      set_error(rc == -2 ? -105 : -104, rc == -2 ? 1024 : 1025);
      break;
    }
    // A time range can touch any sub-shot, so the records of the one asked for are dropped and
    // those of the whole shot fetched. The first query has still done the waiting.
    if (timeRangeValid()) {
      delete[] records;
      records = nullptr;
      count = 0;
      rc = db->get_retrieve_all_subshot(shot, diagId, &records, &count, siteName);
      if (rc != 0) {
        records = nullptr;
        count = 0;
        set_error(rc == -2 ? -105 : -104, rc == -2 ? 1026 : 1027);
        break;
      }
    }
    lookUpPorts(records, count, 1028, true);
    // A single known port is enough to go on. The test applies only when the look-up succeeded, so
    // that its own error is not replaced by -106.
    if (errorCode == 0 && (count < 1 || allPortsUnknown(records, count))) {
      set_error(-106, 1029);
      break;
    }

    // One sub-shot: the records are complete. The array is passed to locations, and the pointer is
    // cleared so that the delete[] at the end does not free it.
    if (static_cast<unsigned short>(lastSubShot) == static_cast<unsigned short>(subShot)) {
      locations.clear();
      locations.setRef(records, count);
      records = nullptr;
    } else if (waitSeconds != 0) {
      // A shot still being recorded: add sub-shots until the newest one reports a
      // complete acquisition.
      std::vector<std::pair<Calias_arc_shot_data*, int>> arrays;
      arrays.push_back({records, count});
      records = nullptr;
      // Saved because the check in the loop condition connects to servers and clears the error
      // state on its way out.
      int code = errorCode, step = errorStep;
      unsigned alias = subShot;
      while (!lastSubCheckWithFerryd(arrays.back().first, arrays.back().second)) {
        if (alias >= 65535) break;  // the sub-shot number is 16 bits: never wrap round
        ++alias;
        Calias_arc_shot_data* more = nullptr;
        int n = 0;
        // A failing query ends the search but not the lookup: the sub-shots collected so far are
        // used.
        if (db->get_retrieve_to_wait(shot, alias, diagId, &more, &n, siteName, alogOff,
                                     waitSeconds) != 0)
          break;
        // A number without records is passed over; the newest collected sub-shot is checked again
        // before the next number is tried.
        if (n < 1 || !more) {
          delete[] more;
          continue;
        }
        lookUpPorts(more, n, 0, false);
        arrays.push_back({more, n});
      }
      set_error(code, step);
      int total = 0;
      for (const auto& a : arrays) total += a.second;
      // locations takes one array, so the lists are joined in ascending sub-shot order. The
      // records are copied field by field, the port separately because set does not take it.
      Calias_arc_shot_data* joined = new (std::nothrow) Calias_arc_shot_data[size_t(total)];
      if (joined) {
        int k = 0;
        for (const auto& a : arrays)
          for (int i = 0; i < a.second; ++i, ++k) {
            const Calias_arc_shot_data& r = a.first[i];
            joined[k].set(r.alias_subshot, r.real_arcshot, r.real_subshot, r.host, r.media, r.note,
                          r.regist_no, r.retrieve_timeout);
            joined[k].port = r.port;
          }
        locations.clear();
        locations.setRef(joined, total);
      } else {
        set_error(-10, 1033);
      }
      // Frees the collected lists, the first one included: records was cleared when that list was
      // put in here.
      for (const auto& a : arrays) delete[] a.first;
    } else {
      // A finished shot over several sub-shots: the first query covered one of them, so it is
      // replaced by a query for the whole range from subShot to lastSubShot.
      delete[] records;
      records = nullptr;
      count = 0;
      rc = db->get_retrieve_range_subshot(shot, diagId, &records, &count, siteName, int(subShot),
                                          int(lastSubShot));
      if (rc != 0) {
        records = nullptr;
        count = 0;
        set_error(rc == -2 ? -105 : -104, rc == -2 ? 1030 : 1031);
        break;
      }
      lookUpPorts(records, count, 1032, true);
      if (errorCode == 0 && (count < 1 || allPortsUnknown(records, count))) {
        set_error(-106, 1029);
        break;
      }
      locations.clear();
      locations.setRef(records, count);
      records = nullptr;
    }
  } while (false);

  // Reached on success and on failure. It frees an array that was not handed over and does nothing
  // for one that was.
  delete[] records;
  locations.resetServerName(setting("FixedFerrydHost"));
  // The wait applies to one lookup only; a later one does not wait unless it is set again.
  waitSeconds = 0;
  return errorCode;
}

// The service does the lookup in one call, including the wait. Failures before that call are
// returned without being stored in errorCode, so the caller must use the returned value.
int CretrieveDescriptor::initializeV2() {
  if (!prepareDataClient()) {
    cannotConnect = true;
    return -596;
  }
  int rc = dataClient->connect(serverHost, grpcPort);
  if (rc < 0) {
    cannotConnect = true;
    return rc;
  }
  rc = dataClient->openSite(v2Site(), 0);
  if (rc != 0) return rc;
  set_error(0, 1021);
  Calias_arc_shot_data* records = nullptr;
  int count = 0;
  // With a time range, -9 is sent in place of the last sub-shot.
  rc = dataClient->getLocations(diagName, shot, subShot, waitSeconds,
                                timeRangeValid() ? -9 : lastSubShot, &records, &count);
  // Cleared before the result is looked at, so a failed lookup uses up the wait as well.
  waitSeconds = 0;
  if (rc != 0) {
    set_error(rc, 1022);
    return rc;
  }
  locations.clear();
  locations.setRef(records, count);
  return 0;
}

int CretrieveDescriptor::Open() { return openLocation(false, nullptr, nullptr); }

// File access is refused on the gRPC service before any location is tried.
int CretrieveDescriptor::FileOpen(long* length, char** commonPath) {
  if (useV2) return set_error(-514, 2011);
  return openLocation(true, length, commonPath);
}

// Tries the locations of the last sub-shot in turn until one both connects and answers the first
// request, for file or shot information. That connection stays open. If none does, the error of
// the last one tried is returned.
int CretrieveDescriptor::openLocation(bool file, long* length, char** commonPath) {
  if (!locations.initialTailSet()) return set_error(-105, 2011);
  setUserTimeout();
  bool tried = false;
  int last = errorCode;
  openCommCode = openCommStep = 0;
  while (locations.nextSet()) {
    // Skipped without counting as a try, so that a list made up of such records ends in -106
    // rather than in an unrelated older error.
    if (locations.getFerrydPort() == -1) continue;
    tried = true;
    locationIsV1 = locations.getRegistNo() == -1;
    int rc = ferrydOpen(locations.getServerName(), locations.getFerrydPort(),
                        locations.getRetrieveTimeout());
    if (rc != 0) {
      // The connection's own code and step are kept apart from the descriptor's error, since comm
      // may be gone by the time they are asked for.
      last = rc;
      openCommCode = comm ? comm->getErrorCode() : 0;
      openCommStep = comm ? comm->getErrorStep() : 0;
      continue;
    }
    openCommCode = openCommStep = 0;
    for (;;) {
      if ((file ? getFileInfo(length, commonPath) : getShotInfo(true)) == 0)
        return set_error(0, 2010);
      // Only a "not found" answer is worth repeating. The retries are shared by all locations:
      // with 3 of them, the first location can be asked four times and the next ones once each.
      if (retryCount > 0 && isErrorCode_NotFound()) {
        --retryCount;
        CSleep::sleep_ms(unsigned(retryIntervalMs));
        continue;
      }
      break;
    }
    last = errorCode;
    // Code and step are put back after closing, so that the reason of the failed request survives.
    int step = errorStep;
    Close();
    set_error(last, step);
  }
  delete comm;
  comm = nullptr;
  // Every location of the last sub-shot lacks a port: nothing could be tried.
  if (!tried) return set_error(-106, 2011);
  // A failed gRPC open may only have returned its code, so it is stored here.
  errorCode = last;
  return last;
}

// The protocol is chosen for each location. A client that cannot be created is not reported here
// but by ferrydOpenV2, which tries again and returns -596.
int CretrieveDescriptor::ferrydOpen(const char* host, int port, int timeout) {
  if (usesV1()) return ferrydOpenV1(host, port, timeout);
  // The location's reply time-out bounds the gRPC calls as it bounds the line protocol's.
  if (prepareDataClient()) dataClient->setReplyTimeout(timeout);
  return ferrydOpenV2(host, port);
}

int CretrieveDescriptor::ferrydOpenV1(const char* host, int port, int timeout) {
  vdz_ferryd::ErrorState err = errors();
  return vdz_ferryd::openV1(comm, host, port, timeout, err);
}

int CretrieveDescriptor::ferrydOpenV2(const char* host, int port) {
  if (!prepareDataClient()) return -596;
  int rc = dataClient->connect(host, port);
  if (rc == 0) rc = dataClient->openSite(v2Site(), 0);
  // Only negative results are failures here; a positive one from openSite is taken as success.
  return rc < 0 ? rc : 0;
}

// Asks the locations in turn until one gives the parameters of channel 1, and lets lastSubCheck
// judge them. False also covers the case that none answers, and the caller then looks for a
// further sub-shot. The descriptor's own connection and error state are given up here.
bool CretrieveDescriptor::lastSubCheckWithFerryd(Calias_arc_shot_data* records, int count) {
  if (!records || count < 1) return false;
  bool result = false;
  for (int i = 0; i < count; ++i) {
    const Calias_arc_shot_data& r = records[i];
    delete comm;
    comm = nullptr;
    if (ferrydOpenV1(r.host, r.port, r.retrieve_timeout) != 0) continue;
    static const V1Steps shotSteps = {1041, 1041, 1042, 1043, 1044, 1044};
    static const V1Steps chSteps = {1045, 1045, 1046, 1047, 1048, 1048};
    CParamSet* shotSet =
        requestParamsV1(r.note, r.real_arcshot, r.real_subshot, 1, 0, nullptr, nullptr, shotSteps);
    if (!shotSet) continue;
    // The shot parameters are not read: that they arrive shows that the location holds the
    // sub-shot.
    delete shotSet;
    CParamSet* ch1 =
        requestParamsV1(r.note, r.real_arcshot, r.real_subshot, 2, 1, nullptr, nullptr, chSteps);
    if (!ch1) continue;
    result = lastSubCheck(ch1);
    delete ch1;
    break;
  }
  delete comm;
  comm = nullptr;
  set_error(0, 0);
  return result;
}

namespace {

bool getInt64(CParamSet* set, const char* name, long* value) { return set->GetParam(name, value); }

// Recorded against configured count; missing parameters count as "last".
bool countsEqual(CParamSet* set, const char* recorded, const char* configured) {
  long r = 0, c = 0;
  if (!getInt64(set, recorded, &r) || !getInt64(set, configured, &c)) return true;
  return r == c;
}

// Compares a recorded count with a product of two settings. With bAtLeastOne, a second factor that
// is missing or below 1 counts as 1: 1000 samples without a record number expect 1000. Without it,
// a missing factor gives true, as for the other counts.
bool productEquals(CParamSet* set, const char* recorded, const char* a, const char* b,
                   bool bAtLeastOne) {
  long r = 0, x = 0, y = 0;
  if (!getInt64(set, recorded, &r) || !getInt64(set, a, &x)) return true;
  bool haveB = getInt64(set, b, &y);
  if (bAtLeastOne) {
    if (!haveB || y < 1) y = 1;
  } else if (!haveB) {
    return true;
  }
  long p;
  if (__builtin_mul_overflow(x, y, &p)) return false;  // no recorded count can equal it
  return p == r;
}

}  // namespace

// True when the channel recorded all it was configured for. Without a set, with a non-empty
// comment, without a module type or with an unlisted one, the answer is also true, so that the
// search for further sub-shots ends instead of running on.
bool CretrieveDescriptor::lastSubCheck(CParamSet* set) {
  if (!set) return true;
  // A few bytes are enough, as only the first character is looked at.
  char comment[8] = "";
  if (set->GetParam("Comment", comment, sizeof comment) && comment[0] != '\0') return true;
  char* type = nullptr;
  if (!set->GetParam("ModuleType", &type) || !type) return true;
  std::string t(type);
  delete[] type;
  const char* m = t.c_str();
  bool result = true;
  if (strncasecmp(m, "PXI", 3) == 0) {
    const char* rest = m + 3;
    if (strncmp(rest, "61", 2) == 0 || strncmp(rest, "62", 2) == 0 ||
        strncasecmp(rest, "e43", 3) == 0 || strncasecmp(rest, "e63", 3) == 0)
      result = countsEqual(set, "CountOfSampledData", "NumberOfSamplesPerCH");
    else if (strncasecmp(rest, "e51", 3) == 0)
      result =
          productEquals(set, "CountOfSampledData", "NumberOfSamplesPerCH", "NumberOfRecords", true);
    else if (strncmp(rest, "66", 2) == 0)
      result = countsEqual(set, "CountOfSampledData", "NumberOfSamples");
    else if (strcasecmp(rest, "gigEVision") == 0)
      result = countsEqual(set, "SampledFrame", "Samples/Ch");
    else
      result = countsEqual(set, "CountOfSampledData", "NumberOfSamplesPerCH");
  } else if (strncasecmp(m, "WE", 2) == 0) {
    if (strncmp(m + 2, "75", 2) == 0)
      result = productEquals(set, "CountOfSampledData", "TotalPages", "Channel/Page", false);
    else
      result = countsEqual(set, "CountOfSampledData", "Samples/Ch");
  } else if (strcasecmp(m, "APV85G32L") == 0) {
    result = productEquals(set, "CountOfSampledData", "NumberOfEvents", "WidthOfCell", false);
  } else if (strcasecmp(m, "EtherNeutron") == 0 || strcasecmp(m, "RTQNeutron") == 0) {
    result = countsEqual(set, "CountOfData", "NumberOfSamples");
  } else if (strcasecmp(m, "EtherTcpLLS") == 0) {
    result = countsEqual(set, "CountOfLatchedData", "NumberOfLatches");
  } else if (strcasecmp(m, "IKCU44") == 0 || strcasecmp(m, "KPHD20A") == 0) {
    result = countsEqual(set, "TotalSavedFrames", "NumOfFrame");
  }
  return result;
}

// Moves the cursor to a sub-shot and, with connect, opens the first of its locations that accepts.
// 0 means it is in place; 1 or an error code means failure. Without connect, the first location
// with a port is selected and the connection is left alone.
int CretrieveDescriptor::resetWithSubShot(unsigned aliasSub, bool connect) {
  if (locations.isThanLimitSubShot(aliasSub)) return 1;
  if (locations.hasCurrent() && aliasSub == locations.getAliasSub() &&
      locations.findSameService(aliasSub))
    return 0;
  // Make sure the target exists before the connection and the cursor are given up.
  bool target = false;
  const Calias_arc_shot_data* r = locations.getRecords();
  for (int i = 0; i < locations.getCount() && !target; ++i)
    target = r[i].alias_subshot == aliasSub && r[i].port != -1;
  // At least one record of the sub-shot needs a known port. Otherwise the call ends here, with the
  // present connection still open.
  if (!target) {
    set_error(-105, 2031);
    return 1;
  }
  if (connect) Close();
  // Set in advance for the case that no location is left to try; a successful open replaces it
  // with 0.
  set_error(-105, 2031);
  if (!locations.initialSet(aliasSub)) return 1;
  while (locations.nextSet()) {
    if (locations.getFerrydPort() == -1) continue;
    if (!connect) return 0;
    locationIsV1 = locations.getRegistNo() == -1;
    if (ferrydOpen(locations.getServerName(), locations.getFerrydPort(),
                   locations.getRetrieveTimeout()) == 0) {
      set_error(0, 2030);
      return 0;
    }
  }
  delete comm;
  comm = nullptr;
  return errorCode;
}

int CretrieveDescriptor::resetWithAllSub() {
  return resetWithSubShot(unsigned(locations.getLastAliasSub()), true);
}

// The limit is lifted before the move, because resetWithSubShot tests it first and would refuse a
// sub-shot beyond it.
int CretrieveDescriptor::resetCursor() {
  locations.setSubShotLimit(unsigned(-1));
  return resetWithAllSub();
}

// The server is told before the connection is closed, as nothing can be sent afterwards. Locations
// and cached information stay, so the descriptor can be opened again. With nothing open it does
// nothing and returns 0.
int CretrieveDescriptor::Close() {
  if (comm) {
    comm->sendCLOSE();
    comm->closeClient();
    delete comm;
    comm = nullptr;
  }
  if (dataClient) {
    delete dataClient;
    dataClient = nullptr;
  }
  return 0;
}

int CretrieveDescriptor::FileClose() { return Close(); }

// Gives the numbers under which the current location stores the data, which can differ from the
// alias asked for. It needs both a connection and a current location, else -111.
int CretrieveDescriptor::GetRealShotNumber(unsigned* realShot, unsigned short* realSub) {
  bool connected = usesV1() ? comm != nullptr : dataClient != nullptr;
  if (!connected || !locations.hasCurrent()) return set_error(-111, 2021);
  if (realShot) *realShot = locations.getRealShot();
  if (realSub) *realSub = static_cast<unsigned short>(locations.getRealSub());
  return 0;
}
