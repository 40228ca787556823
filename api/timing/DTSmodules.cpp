// Timing-module channels as parameter sets, their name and value lists, and the record
// arrays of a module's channel settings.
#include "DTSmoduleHelpers.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "CIndexDBComm.h"
#include "CParamSet.h"
#include "CRDBres.h"
#include "CmonoQuorixDataClient.h"
#include "DTScore.h"
#include "DTSframe.h"
#include "NumberText.h"
#include "voridevedoz.h"

using namespace vdz_dts;

namespace {

// Returned by the catch-all handlers, so that an exception inside an entry point becomes a code
// and does not cross the C interface.
constexpr int kInternal = -999;
constexpr int kBadChannel = -13;
constexpr int kNoModuleRows = -60;
// Bytes of a module name with its NUL. resolveModule reads at most 63 characters, and the count
// call passes this size for the caller's moduleOut buffer.
constexpr int kModuleNameSize = 64;
constexpr int kRecordTextSize = 64;

int toInt(const char* text) { return clampInt(readNumber(text)); }

// A null cell becomes an empty text, because building a std::string from a null pointer is
// undefined.
std::string column(CRDBres* r, int row, int col) {
  const char* v = r->GetValue(row, col);
  return v ? v : "";
}

// Host id of a timing host: by its timing-host name, else as a CAMAC diagnostic.
int moduleHostId(CIndexDBComm* c, const char* host) {
  // A negative id means not found, and only then is the second lookup tried. If both fail, the
  // negative id goes back to ModuleRead::open, which turns it into kNoTrigHost.
  int id = c->get_DTS_HostID(host ? host : "");
  if (id < 0) id = c->get_DTS_CAMACID(host ? host : "");
  if (id < 0) verbose("No host name in database [%s]\n", host ? host : "");
  return id;
}

// "NONAME" stands for the first module of the host in the shot.
std::string resolveModule(CIndexDBComm* c, int hostId, const char* module, unsigned shot,
                          unsigned short subShot) {
  // The name is cut at 63 characters and null becomes empty. Only the exact upper-case placeholder
  // goes on to the database; other names return without a query.
  std::string m = module ? std::string(module, strnlen(module, kModuleNameSize - 1)) : "";
  if (m != "NONAME") return m;
  std::unique_ptr<CRDBres> r(c->get_DTSTBL(hostId, shot, subShot));
  // Only the card type is taken from the first row, and the name is then built with the index 0.
  // Without rows the placeholder itself is returned, and the later read looks for a module of that
  // name.
  if (r && r->status == 0 && r->GetLines() > 0)
    m = isFpgaCard(r->GetValue(0, 6)) ? "DMODSS0" : "DMOD0";
  return m;
}

// The rows of one module and the frame around their use.
struct ModuleRead {
  IndexSource src;
  int hostId = -1;
  std::string module;
  // Declared after src, so it is destroyed before it. The successful paths also reset it by hand
  // before they close the source.
  std::unique_ptr<CRDBres> rows;
  explicit ModuleRead(const char* server) : src(server) {}
  // 0 with rows read (status checked by the caller), or -102 / -56.
  int open(const char* host, const char* mod, unsigned shot, unsigned short subShot) {
    // The callers close src after a failure here too, so an early return leaves the closing to
    // them.
    if (src.open() != 0) return kNoIndexDB;
    hostId = moduleHostId(src.client(), host);
    if (hostId < 0) return kNoTrigHost;
    // Needs the host id found just above, since the placeholder is resolved among that host's
    // modules.
    module = resolveModule(src.client(), hostId, mod, shot, subShot);
    return 0;
  }
  // Call only after open has returned 0, because the query uses the hostId and module stored
  // there. A null result and a non-zero status both give false.
  bool read(unsigned shot, unsigned short subShot) {
    rows.reset(src.client()->get_DTSTBL(hostId, module.c_str(), shot, subShot));
    return rows && rows->status == 0;
  }
};

long collectedTime(const std::string& text) {
  std::tm t{};
  // The +09 is literal text that must follow the seconds directly, so a time with fractional
  // seconds does not match and gives 0.
  const char* end = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S+09", &t);
  if (!end) return 0;
  // A negative value lets mktime decide whether daylight saving time applies; the zero left by the
  // initialiser would assert that it does not.
  t.tm_isdst = -1;
  std::time_t v = std::mktime(&t);
  return v == static_cast<std::time_t>(-1) ? 0 : static_cast<long>(v);
}

}  // namespace

namespace vdz_dts {

// These numbers must agree with what moduleChannelParams adds. It adds 37 parameters to each set,
// one more for a plain card (38) or two more for an FPGA card (39), and two divider parameters
// where the channel has them, giving 40 and 41. A parameter added there has to be counted here as
// well.
int moduleParamCount(bool fpgaCard, int channel) {
  if (fpgaCard) return channel >= 7 ? 41 : 39;
  return channel == 1 || channel == 2 ? 40 : 38;
}

bool isFpgaCard(const char* moduleName) {
  return moduleName && std::strncmp(moduleName, "DMODSS", 6) == 0;
}

// The table reads the column as nanoseconds: 1000 gives "1usec". Values are compared as numbers,
// not as texts. An overflowing column skips the table, and a number without a row, such as 50,
// also ends as "Undefined".
const char* dividerRangeText(const char* column) {
  static const struct {
    const char* value;
    const char* text;
  } ranges[] = {{"1", "1nsec"},        {"10", "10nsec"},       {"100", "0.1usec"},
                {"1000", "1usec"},     {"10000", "10usec"},    {"100000", "100usec"},
                {"1000000", "1msec"},  {"10000000", "10msec"}, {"100000000", "100msec"},
                {"1000000000", "1sec"}};
  bool over = false;
  int64_t v = readNumber(column, &over);
  if (!over)
    for (const auto& r : ranges)
      if (v == readNumber(r.value)) return r.text;
  return "Undefined";
}

// Only the first character is looked at, in lower case, so "t" and "true" mean the same. Null and
// empty texts fall through to "Undefined".
const char* switchText(const char* column, const char* off, const char* on) {
  if (column && column[0] == 'f') return off;
  if (column && column[0] == 't') return on;
  return "Undefined";
}

// For "h/Site:5433:db" the host part is "h/Site", the port "5433" and the database "db". The port
// and db pointers are written without a check and must not be null.
void parseSetupServer(const char* text, std::string* host, std::string* port, std::string* db,
                      std::string* site) {
  std::string all = text ? text : "";
  std::string hostPart = all.substr(0, all.find(':'));
  *port = "5432";
  *db = "setup";
  size_t colon = all.find(':');
  if (colon != std::string::npos) {
    size_t second = all.find(':', colon + 1);
    // With "h::db" the second colon directly follows the first, so the default port stays. With
    // "h:" there is no second colon, and the empty rest replaces the default.
    if (second != colon + 1)
      *port = all.substr(colon + 1,
                         second == std::string::npos ? std::string::npos : second - colon - 1);
    if (second != std::string::npos) *db = all.substr(second + 1);
  }
  // The site rule of the index server text.
  std::string unusedDb;
  // Only the part before the first colon is passed on, and the database name this call yields is
  // dropped, so the one chosen above stands.
  parseIndexServer(hostPart.c_str(), host, &unusedDb, site);
}

int moduleRowHostId(CRDBres& rows, int row) { return toInt(rows.GetValue(row, 4)); }

// The order of the calls below is the order in which retrieveGetDTSParameters_s hands parameters
// out by index, so moving or inserting one shifts the positions callers see. Row 0 of a plain card
// is channel 1 with a divider and gets 37 + 1 + 2 = 40 parameters.
void moduleChannelParams(CRDBres& rows, int row, unsigned shot, unsigned short subShot,
                         const char* hostName, CParamSet& set) {
  auto col = [&](int c) { return column(&rows, row, c); };
  auto num = [&](int c) { return toInt(rows.GetValue(row, c)); };
  // The channel follows from the row's position, not from the number columns 7 and 8. The count
  // call also goes by position, so both agree on which channels have a divider.
  const int channel = row + 1;
  const bool fpga = isFpgaCard(rows.GetValue(row, 6));
  // Dividers belong to channels 7 and up on an FPGA card, and to channels 1 and 2 on a plain one.
  const bool divider = fpga ? channel >= 7 : channel <= 2;

  set.AddParam("Shot", shot);
  set.AddParam("SubShot", subShot);
  set.AddParam("ChannelNumber", num(7));
  set.AddParam("ModuleGroup", "CAMAC");
  set.AddParam("ModuleType", "DTS");
  set.AddParam("DataType", "RAW");
  set.AddParam("Resolution(bit)", 16);
  set.AddParam("ImageType", "INT16");
  set.AddParam("ManagementVersion", "10.0.0");
  set.AddParam("SampledFrame", 0);
  set.AddParam("FrameByteSize", 0);
  set.AddParam("DataLength(byte)", 0);
  set.AddParam("Status", "Up");
  set.AddParam("Comment", "");
  set.AddParam("CardType", fpga ? "DMODSS" : "DMOD");
  set.AddParam("ChannelNumberInModule", num(8));
  set.AddParam("HostName", hostName);
  // A collection time that cannot be parsed is stored as 0.
  set.AddParamTime("TimeOfCollected", collectedTime(col(2)));
  set.AddParam("CompressionMethod", "ZLIB");
  set.AddParam("CompLength(byte)", 0);
  set.AddParam("CRC32", 0);
  set.AddParam("BaseRate", num(9));
  set.AddParam("EventOutMode", switchText(col(25).c_str(), "Off", "On"));
  set.AddParam("ExternalTrigger", switchText(col(27).c_str(), "Disable", "Enable"));
  if (!fpga) set.AddParam("VMEbusInterrupt", switchText(col(26).c_str(), "Disable", "Enable"));
  set.AddParam("ClockSource", switchText(col(28).c_str(), "External", "Internal"));
  if (fpga) {
    set.AddParam("Inhibit", switchText(col(30).c_str(), "Disable", "Enable"));
    set.AddParam("BusIF", switchText(col(31).c_str(), "Output", "Input"));
  }
  set.AddParam("MoveMode", ("MODE" + std::to_string(num(32))).c_str());
  set.AddParam("TimerTriggerChannel", num(33));
  set.AddParam("DelayLinePreset", num(10));
  set.AddParam("InternalDelay", num(11));
  if (divider) {
    set.AddParam("DvdRange", dividerRangeText(col(12).c_str()));
    set.AddParam("DvdMagnification", num(13));
  }
  set.AddParam("DelayTime_s", col(16).c_str(), 6);
  set.AddParam("PulseWidth_s", col(17).c_str(), 6);
  set.AddParam("RepetitionTime_s", col(18).c_str(), 6);
  // These three columns skip toInt, so where long has 64 bits a value such as 3000000000, which is
  // beyond int, is kept.
  set.AddParam("DelayTime", static_cast<long>(readNumber(col(19).c_str())));
  set.AddParam("PulseWidth", static_cast<long>(readNumber(col(20).c_str())));
  set.AddParam("RepetitionTime", static_cast<long>(readNumber(col(21).c_str())));
  set.AddParam("RepetitionCount", num(22));
  set.AddParam("TriggerSelect", num(23));
}

// Columns are read by position, so the order 0 to 7 must match the index query's result. The
// caller keeps i below the row count.
void chSettingsRecord(CRDBres& r, int i, DTSchSettings* out) {
  out->chno = toInt(r.GetValue(i, 0));
  out->delaytime = vdz::parseDouble(column(&r, i, 1).c_str());
  out->pulsewidth = vdz::parseDouble(column(&r, i, 2).c_str());
  out->repetitiontime = vdz::parseDouble(column(&r, i, 3).c_str());
  out->repetitioncount = toInt(r.GetValue(i, 4));
  out->trigger_select = toInt(r.GetValue(i, 5));
  out->dvd_exp = toInt(r.GetValue(i, 6));
  out->dvd_mantissa = toInt(r.GetValue(i, 7));
}

void moduleRecord(CRDBres& r, int i, DTSmodule* out) {
  const char* h = r.GetValue(i, 0);
  const char* m = r.GetValue(i, 1);
  // Both texts are limited to the 64-byte record fields, and a null cell is stored as an empty
  // text.
  boundedCopy(out->host, kRecordTextSize, h ? h : "");
  boundedCopy(out->mod, kRecordTextSize, m ? m : "");
}

}  // namespace vdz_dts

// The set is filled only after the host, the rows and the channel have been checked, so a negative
// code from here leaves it as it was. Each return path closes the source first.
int V1getDTSParameters(const char* server, const char* host, const char* module, unsigned shot,
                       unsigned short subShot, unsigned short channel, CParamSet& set) {
  ModuleRead m(server);
  int r = m.open(host, module, shot, subShot);
  if (r) {
    m.src.close();
    return r;
  }
  if (!m.read(shot, subShot)) {
    m.src.close();
    return kNoModuleRows;
  }
  CRDBres* rows = m.rows.get();
  // Channels count from 1 and rows from 0: with 8 rows, channels 1 to 8 pass and read rows 0 to 7,
  // while 0 and 9 are refused.
  if (channel < 1 || channel > rows->GetLines()) {
    m.src.close();
    return kBadChannel;
  }
  const int row = channel - 1;
  std::string hostName = "-";
  char* name = nullptr;
  // The lookup hands over an array that is freed below with delete[], after its text has been
  // copied. If it fails or gives no name, the host name stays "-".
  if (m.src.client()->get_host_name(moduleRowHostId(*rows, row), &name) == 0 && name)
    hostName = name;
  delete[] name;
  moduleChannelParams(*rows, row, shot, subShot, hostName.c_str(), set);
  // The rows are released while their source is still open.
  m.rows.reset();
  m.src.close();
  return 0;
}

int getDTSParameters(const char* server, const char* host, const char* module, unsigned shot,
                     unsigned short subShot, unsigned short channel, CParamSet& set) {
  try {
    if (isRetrieveProtocolV2(server)) {
      CmonoQuorixDataClient* c = tDataClientSetup(server);
      if (!c) return kNoDataClient;
      std::string text;
      int r = c->dtsParameters(host, module, shot, subShot, channel, &text);
      // The server's text goes into the set only on success, so an error code leaves the caller's
      // set alone.
      if (r == 0) set.PutString(text.c_str());
      return r;
    }
    return V1getDTSParameters(server, host, module, shot, subShot, channel, set);
  } catch (...) {
    return kInternal;
  }
}

// first and last carry the wanted range in and the range used out. The result is the largest
// parameter count in that range, so one buffer size serves all its channels. For a plain card with
// 8 rows, 1 to 0 becomes 1 to 8 and gives 40, while 3 to 8 gives 38.
int retrieveGetDTSParametersCount(const char* server, const char* host, const char* module,
                                  unsigned shot, int subShot, short* count, unsigned* first,
                                  unsigned* last, char* moduleOut) {
  try {
    // Cleared before anything can fail, so callers see 0 after an error.
    if (count) *count = 0;
    if (isRetrieveProtocolV2(server)) {
      CmonoQuorixDataClient* c = tDataClientSetup(server);
      if (!c) return kNoDataClient;
      // Count and module name go to locals first, and reach the caller only when the server
      // reports success.
      short n = 0;
      std::string resolved;
      int r =
          c->dtsParametersCount(host, module, shot, static_cast<unsigned short>(subShot),
                                first ? *first : 0, last ? *last : 0, &n, first, last, &resolved);
      if (r == 0) {
        if (moduleOut) boundedCopy(moduleOut, kModuleNameSize, resolved);
        if (count) *count = n;
      }
      return r;
    }
    const unsigned short sub = static_cast<unsigned short>(subShot);
    ModuleRead m(server);
    int r = m.open(host, module, shot, sub);
    if (r) {
      m.src.close();
      return r;
    }
    // Written before the rows are read, so the caller learns the resolved name even when the
    // module has no rows.
    if (moduleOut) boundedCopy(moduleOut, kModuleNameSize, m.module);
    if (!m.read(shot, sub)) {
      verbose("No DTS information.\n");
      m.src.close();
      return kNoTrigRows;
    }
    const int max = m.rows->GetLines();
    // Held in 64 bits so that large unsigned input stays large: 4294967295 is refused as above max
    // and does not turn into -1.
    int64_t from = first ? *first : 0, to = last ? *last : 0;
    // A last channel of 0, or a null pointer, means up to the module's final channel. The first
    // channel has no such default and must be at least 1.
    if (to == 0) to = max;
    if (from < 1 || to < from || to > max) {
      verbose("Illeagal Channel Number start:%d end:%d max:%d\n", static_cast<int>(from),
              static_cast<int>(to), max);
      m.src.close();
      return kBadChannel;
    }
    int n = 0;
    for (int64_t ch = from; ch <= to; ++ch) {
      int c = moduleParamCount(isFpgaCard(m.rows->GetValue(static_cast<int>(ch - 1), 6)),
                               static_cast<int>(ch));
      if (c > n) n = c;
    }
    if (count) *count = static_cast<short>(n);
    if (first) *first = static_cast<unsigned>(from);
    if (last) *last = static_cast<unsigned>(to);
    m.rows.reset();
    m.src.close();
    return 0;
  } catch (...) {
    return kInternal;
  }
}

int retrieveGetDTSParameters_s(const char* server, const char* host, const char* module,
                               unsigned shot, int subShot, int channel, int n, void* names,
                               int nameWidth, void* values, int valueWidth, int* types,
                               int contiguous) {
  try {
    CParamSet set;
    int r = getDTSParameters(server, host, module, shot, static_cast<unsigned short>(subShot),
                             static_cast<unsigned short>(channel), set);
    if (r) return r;
    const int count = static_cast<short>(n);
    const int have = set.GetParamCount();
    // At least one byte is allocated, so the terminator written in the loop has room even for a
    // width of zero or less. Such a width also skips the copy to the caller.
    std::vector<char> name(nameWidth > 0 ? static_cast<size_t>(nameWidth) : 1);
    std::vector<char> value(valueWidth > 0 ? static_cast<size_t>(valueWidth) : 1);
    for (int i = 0; i < count; ++i) {
      // Parameters beyond the set are empty texts of type 1.
      int type = 1;
      // Cleared on each pass, so that a position past the end of the set does not repeat the
      // previous texts.
      name[0] = value[0] = '\0';
      if (i < have)
        set.GetParam(i, name.data(), static_cast<int>(name.size()), value.data(),
                     static_cast<int>(value.size()), &type);
      if (types) types[i] = type;
      char* nameSlot = nullptr;
      char* valueSlot = nullptr;
      // In contiguous mode slot i starts at i times the width: with 64-byte names, parameter 2
      // starts at byte 128. Otherwise the argument is an array of pointers, and a null pointer in
      // it skips that text.
      if (contiguous) {
        if (names) nameSlot = static_cast<char*>(names) + static_cast<size_t>(i) * name.size();
        if (values) valueSlot = static_cast<char*>(values) + static_cast<size_t>(i) * value.size();
      } else {
        if (names) nameSlot = static_cast<char**>(names)[i];
        if (values) valueSlot = static_cast<char**>(values)[i];
      }
      // strncpy fills the rest of the slot with NULs, so each slot must have the full width even
      // when its text is short.
      if (nameSlot && nameWidth > 0) std::strncpy(nameSlot, name.data(), name.size());
      if (valueSlot && valueWidth > 0) std::strncpy(valueSlot, value.data(), value.size());
    }
    return 0;
  } catch (...) {
    return kInternal;
  }
}

int retrieveGetDTSParameters(const char* server, const char* host, const char* module,
                             unsigned shot, int subShot, int channel, int n, void* names,
                             void* values, int* types, int contiguous) {
  // The widths are fixed here, so callers must provide 64 bytes per name and 128 per value: 40
  // parameters need 2560 and 5120 bytes in contiguous mode.
  return retrieveGetDTSParameters_s(server, host, module, shot, subShot, channel, n, names, 64,
                                    values, 128, types, contiguous);
}

int retrieveGetDTSParameters2(const char* server, const char* host, const char* module,
                              unsigned shot, int subShot, int channel, int n, void* names,
                              void* values, int* types) {
  return retrieveGetDTSParameters(server, host, module, shot, subShot, channel, n, names, values,
                                  types, 1);
}

int retrieveGetDTSParameters2_s(const char* server, const char* host, const char* module,
                                unsigned shot, int subShot, int channel, int n, void* names,
                                int nameWidth, void* values, int valueWidth, int* types) {
  return retrieveGetDTSParameters_s(server, host, module, shot, subShot, channel, n, names,
                                    nameWidth, values, valueWidth, types, 1);
}

// On success the caller owns the array and frees it with cleanup_DTSchSettingsArray. Failure codes
// leave out and count untouched, so they should be read only after 0.
int retrieveGetDTSchSettings(const char* server, const char* host, const char* module,
                             unsigned shot, int subShot, DTSchSettings** out, int* count,
                             int closeSwitch) {
  try {
    IndexSource src(server);
    if (src.open() != 0) return kNoIndexDB;
    CIndexDBComm* c = src.client();
    std::unique_ptr<CRDBres> r(
        c->get_dmod_diag_shot(host, module, shot, static_cast<unsigned short>(subShot)));
    // A missing result object is reported as -9, so the code below has a status to work with.
    int status = r ? r->status : -9;
    int result = status;
    if (status == 0) {
      const int n = r->GetLines();
      // The parentheses zero the records. No rows gives a null pointer and not an empty array.
      DTSchSettings* a = n > 0 ? new DTSchSettings[static_cast<size_t>(n)]() : nullptr;
      for (int i = 0; i < n; ++i) chSettingsRecord(*r, i, &a[i]);
      if (out)
        *out = a;
      else
        delete[] a;
      if (count) *count = n;
    } else if (status == -2) {
      // Status -2 is passed on as an empty list with result 0, so a module without settings does
      // not stop retrieveGetDTSsettings in its loop over modules.
      if (out) *out = nullptr;
      if (count) *count = 0;
      result = 0;
    }
    // The result is freed before its source is closed or released.
    r.reset();
    // Only the close switch closes, and then only as the closing mode allows.
    if (closeSwitch == 1)
      src.close();
    else
      src.release();
    return result;
  } catch (...) {
    return kInternal;
  }
}

int cleanup_DTSmoduleArray(DTSmodule* a) {
  delete[] a;
  return 0;
}

int cleanup_DTSchSettingsArray(DTSchSettings* a) {
  delete[] a;
  return 0;
}

// The count must be the one returned with the array, as it bounds the walk over the inner arrays.
// An array filled only in part can be passed too: retrieveGetDTSsettings zeroes it when creating
// it, so unfilled entries hold null, which delete[] ignores.
int cleanup_DTSsettingsArray(DTSsettings* a, int count) {
  if (!a || count <= 0) return 0;
  for (int i = 0; i < count; ++i) delete[] a[i].settings;
  delete[] a;
  return 0;
}
