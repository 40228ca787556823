/*
 * Reads setup rows and shot history from PostgreSQL and reports each outcome as a status code. A
 * getter formats its statement with sqlFormat(), turning names into literals with quoteLiteral()
 * first, and passes it to setupRead() for rows or singleValue() for one integer; both send it
 * through ExecSql(), which serializes statements on mtxStatement. Reads that depend on a device
 * type go through typeRead(), which takes the table and its columns from the static type tables.
 * The connection settings are static, so setupInstance() has to run before the first
 * getInstance(), which connects just once.
 */
#include "CSetupDBComm.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "CRDBres.h"
#include "DBLiteral.h"
#include "DBText.h"
#include "TextCopy.h"

namespace {

// One row of a type table: the type, the columns beyond the kind's common ones (null: the
// names extra_1 ... extra_n up to the total), the total column count and the table.
struct TypeRow {
  // Value matched against the caller's type; -1 marks the closing row.
  int id;
  const char* extra;
  // Common and extra columns together. setupRead() compares it with the width of the answer, so a
  // total that disagrees with the column list turns each read of that type into -2.
  int total;
  // Also becomes the label of the returned result.
  const char* table;
};

// Totals are the 13 common columns plus the extras: 13 + 1 = 14 for most rows, 13 + 3 = 16 for
// WESTATION. The search runs in order up to the -1 row, so new rows go before it; their order is
// otherwise free as long as ids do not repeat.
const TypeRow kDfeTypes[] = {
    {1, ",n_crate", 14, "CamacCrate"},
    {3, ",n_chassis", 14, "PXIchassis"},
    {2, ",n_station,station_name,external_interval", 16, "WESTATION"},
    {6, ",n_hub", 14, "EthernetHub"},
    {7, ",n_vdfe", 14, "VirtualDFE"},
    {8, ",n_vdfe", 14, "DMODrpcDFE"},
    {9, ",n_vdfe", 14, "EtherUdpDFE"},
    {10, ",n_vdfe", 14, "RTQDFE"},
    {11, ",n_hub", 14, "GeneralIPhub"},
    {12, ",n_dfe", 14, "VICPDFE"},
    {13, ",n_chassis", 14, "GENchassis"},
    {14, ",n_hub", 14, "VISAhub"},
    {-1, "", 0, ""},
};

// 23 common columns come first: ModuleAurora14 names 12 more, giving 35, while ModuleTOYO629 has
// null and 27, which yields extra_1 to extra_4. Named columns are sent exactly as spelled here, so
// they have to match the spelling in the database.
const TypeRow kModuleTypes[] = {
    {1,
     ",crate_number,station_number,width,clock_speed,ext_int_clock,digitizing_mode,clock_Output_Control,in_Polarity_Stop,in_Polarity_Start,in_Polarity_Clock,pTS,memory_size",
     35, "ModuleAurora14"},
    {2, nullptr, 27, "ModuleTOYO629"},
    {3, nullptr, 35, "ModuleSEGDCM"},
    {4, nullptr, 34, "ModuleSEGADC"},
    {6, nullptr, 29, "ModuleCTS308"},
    {7, nullptr, 27, "ModuleCTS419"},
    {8, nullptr, 28, "ModuleCTS504"},
    {11, nullptr, 27, "ModuleCAEN_N209"},
    {12, nullptr, 28, "ModuleCAEN_N470"},
    {13, nullptr, 36, "ModuleCPS412"},
    {14, nullptr, 31, "ModuleHOUSIN_C012_1"},
    {15, nullptr, 31, "ModuleHOUSIN_C012_2"},
    {21, nullptr, 26, "ModuleHOUSIN_C013"},
    {16, nullptr, 45, "ModuleDEMOD8862"},
    {17, nullptr, 27, "ModuleCTS606B"},
    {18, nullptr, 26, "ModuleRPC330"},
    {91,
     ",device_number,segment_size,measure_mode,trigger_source,trigger_edge,samp_num_per_ch,pret_num_per_ch,samp_timebase,ext_samp_timebase,ext_clk_source,samp_interval,samp_clk_edge,onboaed_mem_size,connect1_from,connect1_to,connect2_from,connect2_to,samp_clk_delay",
     41, "ModulePXI6115"},
    {92, nullptr, 27, "ModulePXI6602"},
    {95, nullptr, 31, "ModulePXI6602v2"},
    {93, nullptr, 38, "ModulePXI1409"},
    {94, nullptr, 30, "ModulePXI1411"},
    {101,
     ",device_number,segment_size,measure_mode,trigger_source,trigger_edge,samp_num_per_ch,pret_num_per_ch, samp_timebase,ext_samp_timebase,ext_clk_source,samp_interval,samp_clk_edge,onboaed_mem_size, connect1_from,connect1_to,connect2_from,connect2_to,samp_clk_delay",
     41, "ModulePXI6133"},
    {100, nullptr, 41, "ModulePXI6132"},
    {102, nullptr, 41, "ModulePXI6143"},
    {106, nullptr, 48, "ModulePXI6225"},
    {108, nullptr, 48, "ModulePXI6220"},
    {107, nullptr, 48, "ModulePXI6255"},
    {121, nullptr, 32, "ModuleWE800"},
    {122, nullptr, 34, "ModuleWE7272"},
    {123, nullptr, 35, "ModuleWE7251"},
    {124, nullptr, 34, "ModuleWE7275"},
    {125, nullptr, 34, "ModuleWE7273"},
    {126, nullptr, 27, "ModuleWE7562"},
    {127, nullptr, 34, "ModuleWE7271"},
    {19, nullptr, 30, "ModuleCPHA1219"},
    {20, nullptr, 29, "ModuleMIC470_5"},
    {99, nullptr, 26, "ModulePXIgigEVision"},
    {151, nullptr, 37, "ModuleEtherTcpLLS"},
    {200,
     ",virtual_number,src_diagnostics,src_channels,trg_channel,num_of_samp,setup_delay,init_delay,acquire_delay,subshot_numbering,num_of_vchan",
     33, "ModuleVirtualADC"},
    {211, ",module_number,host_id,card_name", 26, "ModuleDMODrpcFPGA"},
    {210, ",module_number,host_id,card_name", 26, "ModuleDMODrpcVME"},
    {22, nullptr, 30, "ModuleTSM412"},
    {23, nullptr, 28, "ModuleLS911"},
    {24, nullptr, 28, "ModuleCTS504A"},
    {111, nullptr, 43, "ModulePXIe5186"},
    {110, nullptr, 41, "ModulePXIe5122"},
    {112, nullptr, 41, "ModulePXIe4300"},
    {90, nullptr, 26, "ModulePXI_CTRL"},
    {113, nullptr, 33, "ModulePXIe4353"},
    {114, nullptr, 43, "ModulePXIe5185"},
    {115, nullptr, 43, "ModulePXIe5186v2"},
    {116, nullptr, 46, "ModulePXIe5162_2"},
    {118, nullptr, 46, "ModulePXIe5162_4"},
    {117, nullptr, 46, "ModulePXIe5160_4"},
    {161, nullptr, 28, "ModuleEtherNeutron"},
    {162, ",device_number,src_diagnostics,src_start_channel,trigger_source,num_of_basedsample", 28,
     "ModuleRTQNeutron"},
    {163, nullptr, 28, "ModuleAPV8102"},
    {164, nullptr, 29, "ModuleAPV3304"},
    {165, nullptr, 28, "ModuleP4K80"},
    {220, nullptr, 52, "ModuleWM820ZiB"},
    {84, nullptr, 41, "ModulePXIe6349"},
    {80, nullptr, 41, "ModulePXIe6368"},
    {81, nullptr, 41, "ModulePXIe6378"},
    {83, nullptr, 41, "ModulePXIe6386"},
    {82, nullptr, 41, "ModulePXIe6396"},
    {85, nullptr, 41, "ModulePXIe6356"},
    {166, nullptr, 31, "ModuleAPV2500C"},
    {169, nullptr, 31, "ModuleAPV2716L"},
    {221, nullptr, 50, "ModuleWR610Zi"},
    {222, nullptr, 51, "ModuleWP254HD"},
    {168, nullptr, 26, "ModuleAPV3401"},
    {167, nullptr, 28, "ModuleAPV8108"},
    {171, nullptr, 29, "ModuleAPV8508"},
    {170, nullptr, 34, "ModuleAPV85G32L"},
    {79, nullptr, 33, "ModuleUVC_KPHD20A"},
    {78, nullptr, 33, "ModuleUVC_IKCU44"},
    {190, nullptr, 40, "ModuleDSOX95004Q"},
    {172, nullptr, 36, "ModuleAPV81G32Q_2"},
    {-1, "", 0, ""},
};

// 9 common columns. A row with null and a total of 9 has no extras at all; ChannelSEGADC adds two
// and has 11. Types are numbered as in the module table, but not every module type has a row here:
// 200 is absent, so a channel read for it ends with -12.
const TypeRow kChannelTypes[] = {
    {1, nullptr, 9, "ChannelAurora14"},
    {2, nullptr, 9, "ChannelTOYO629"},
    {3, nullptr, 9, "ChannelSEGDCM"},
    {4, ",ch_gain,ch_filter", 11, "ChannelSEGADC"},
    {6, nullptr, 9, "ChannelCTS308"},
    {7, nullptr, 9, "ChannelCTS419"},
    {8, nullptr, 9, "ChannelCTS504"},
    {11, ",ch_delay,ch_gate", 11, "ChannelCAEN_N209"},
    {12, nullptr, 16, "ChannelCAEN_N470"},
    {13, nullptr, 9, "ChannelCPS412"},
    {14, nullptr, 10, "ChannelHOUSIN_C012_1"},
    {15, nullptr, 10, "ChannelHOUSIN_C012_2"},
    {21, nullptr, 10, "ChannelHOUSIN_C013"},
    {16,
     ",dvd_magnification,dvd_range,dvd_connect_diag,delay_time_base_s8,pulse_width_base_s8,repetition_time_base_sec,repetition_count,start_channel,connect_diag",
     18, "ChannelDEMOD8862"},
    {17, nullptr, 9, "ChannelCTS606B"},
    {18, nullptr, 11, "ChannelRPC330"},
    {91, ",ch_active,ch_mode,ch_polarity,ch_gain,ch_coupling,ch_filter", 15, "ChannelPXI6115"},
    {92, nullptr, 24, "ChannelPXI6602"},
    {95, nullptr, 32, "ChannelPXI6602v2"},
    {93, nullptr, 28, "ChannelPXI1409"},
    {94, nullptr, 46, "ChannelPXI1411"},
    {101, nullptr, 15, "ChannelPXI6133"},
    {100, nullptr, 15, "ChannelPXI6132"},
    {102, nullptr, 15, "ChannelPXI6143"},
    {106, nullptr, 15, "ChannelPXI6225"},
    {108, nullptr, 15, "ChannelPXI6220"},
    {107, nullptr, 15, "ChannelPXI6255"},
    {122, ",ch_active,ch_mode,ch_polarity,ch_range,ch_coupling,ch_filter", 15, "ChannelWE7272"},
    {123, nullptr, 15, "ChannelWE7251"},
    {124, nullptr, 15, "ChannelWE7275"},
    {125, nullptr, 15, "ChannelWE7273"},
    {126, nullptr, 24, "ChannelWE7562"},
    {127, nullptr, 15, "ChannelWE7271"},
    {19, nullptr, 9, "ChannelCPHA1219"},
    {20, nullptr, 9, "ChannelMIC470_5"},
    {99, nullptr, 13, "ChannelPXIgigEVision"},
    {151, nullptr, 10, "ChannelEtherTcpLLS"},
    {211, nullptr, 9, "ChannelDMODrpcFPGA"},
    {210, ",dvd_signal", 10, "ChannelDMODrpcVME"},
    {22, nullptr, 9, "ChannelTSM412"},
    {23, nullptr, 9, "ChannelLS911"},
    {24, nullptr, 9, "ChannelCTS504A"},
    {111, nullptr, 14, "ChannelPXIe5186"},
    {110, nullptr, 14, "ChannelPXIe5122"},
    {112, nullptr, 15, "ChannelPXIe4300"},
    {113, nullptr, 17, "ChannelPXIe4353"},
    {114, nullptr, 15, "ChannelPXIe5185"},
    {115, nullptr, 15, "ChannelPXIe5186v2"},
    {116, nullptr, 15, "ChannelPXIe5162_2"},
    {118, nullptr, 15, "ChannelPXIe5162_4"},
    {117, nullptr, 15, "ChannelPXIe5160_4"},
    {161, nullptr, 9, "ChannelEtherNeutron"},
    {162, nullptr, 9, "ChannelRTQNeutron"},
    {163, nullptr, 29, "ChannelAPV8102"},
    {164, nullptr, 15, "ChannelAPV3304"},
    {165, nullptr, 17, "ChannelP4K80"},
    {220, nullptr, 23, "ChannelWM820ZiB"},
    {84, nullptr, 15, "ChannelPXIe6349"},
    {80, nullptr, 15, "ChannelPXIe6368"},
    {81, nullptr, 15, "ChannelPXIe6378"},
    {83, nullptr, 15, "ChannelPXIe6386"},
    {82, nullptr, 15, "ChannelPXIe6396"},
    {85, nullptr, 15, "ChannelPXIe6356"},
    {166, nullptr, 12, "ChannelAPV2500C"},
    {169, nullptr, 10, "ChannelAPV2716L"},
    {167, nullptr, 33, "ChannelAPV8108"},
    {171, nullptr, 39, "ChannelAPV8508"},
    {170, nullptr, 12, "ChannelAPV85G32L"},
    {221, nullptr, 22, "ChannelWR610Zi"},
    {222, nullptr, 22, "ChannelWP254HD"},
    {168, nullptr, 15, "ChannelAPV3401"},
    {79, nullptr, 53, "ChannelUVC_KPHD20A"},
    {78, nullptr, 26, "ChannelUVC_IKCU44"},
    {190, nullptr, 17, "ChannelDSOX95004Q"},
    {172, nullptr, 12, "ChannelAPV81G32Q_2"},
    {-1, "", 0, ""},
};

// What typeRead() needs for one kind of setup row: its type table, the start of the SELECT and the
// column to search by.
struct TypeKind {
  const TypeRow* rows;
  // Number of names listed in `columns`. extraColumns() subtracts it from a row's total, so adding
  // a common column means raising this and the totals together.
  int common;
  // Ends without a comma, because each list of extras begins with one.
  const char* columns;
  const char* idColumn;
};

// The position is the `kind` passed to typeRead(): 0 for front ends, 1 for modules, 2 for
// channels. Reordering these entries would send the get_..._setup() calls to the wrong tables.
const TypeKind kKinds[] = {
    {kDfeTypes, 13,
     "SELECT dfe_id,n_history,update_time,dfe_name,belong_diag_id,work_host_id,total_channel,"
     "dfe_type,active,n_module,module_id,module_n_history,module_type",
     "dfe_id"},
    {kModuleTypes, 23,
     "SELECT module_id,n_history,update_time,module_name,module_group,module_type,belong_dfe_id,"
     "active,priority,dts_source,dts_host_id,dts_module_id,dts_trigger_channel,clk_source,"
     "clk_host_id,clk_module_id,dts_clock_channel,dts_user_defined_clock,n_act_chan,n_chan,"
     "channel_id,channel_n_history,channel_type",
     "module_id"},
    {kChannelTypes, 9,
     "SELECT channel_id,n_history,update_time,channel_type,belong_module_id,n_chan,signal_name,"
     "io_type_channel,value_len",
     "channel_id"},
};

// Gives the named extras, or numbered ones to fill the total. ModuleCTS504A has 28 columns of
// which 23 are common, so the loop appends ,extra_1 to ,extra_5; with a total equal to `common`
// the result is empty.
std::string extraColumns(const TypeRow& row, int common) {
  if (row.extra) return row.extra;
  std::string out;
  for (int i = 1; i <= row.total - common; ++i) out += ",extra_" + std::to_string(i);
  return out;
}

// A function-local static is built on first use, so the mutex is ready even when getInstance() is
// called while other static objects are still being initialized.
std::mutex& instanceLock() {
  static std::mutex m;
  return m;
}

// Deletes the singleton when the library is unloaded.
struct SetupCommOwner {
  // Pointers handed out earlier by getInstance() are invalid from here on, so no thread may still
  // be using the client when this runs.
  ~SetupCommOwner() {
    delete CSetupDBComm::pSetupComm;
    CSetupDBComm::pSetupComm = nullptr;
  }
} setupCommOwner;

// An absent or empty value leaves the slot as it was. The new copy is made before the old one is
// deleted, so running out of memory also keeps the previous setting.
void storeSetting(char*& slot, const char* value) {
  if (!value || !*value) return;
  char* copy = vdz::copyText(value);
  if (!copy) return;
  delete[] slot;
  slot = copy;
}

}  // namespace

// Null means not given. pSetupServer doubles as the sign that the settings have been stored:
// setupInstance() and open() both test it.
char* CSetupDBComm::pSetupServer = nullptr;
char* CSetupDBComm::pSetupPort = nullptr;
char* CSetupDBComm::pSetupDatabase = nullptr;
char* CSetupDBComm::pSetupUser = nullptr;
char* CSetupDBComm::pSetupPasswd = nullptr;
CSetupDBComm* CSetupDBComm::pSetupComm = nullptr;

DYN_SETUP_SET::DYN_SETUP_SET() { unset(); }

DYN_SETUP_SET::~DYN_SETUP_SET() {}

void DYN_SETUP_SET::unset() { std::snprintf(shothistory, sizeof shothistory, "%s", "shothistory"); }

// The suffix takes 12 characters, so a schema name of up to 19 fits into the 31 available; a
// longer one cuts into the table name. The result is put into statements unquoted.
void DYN_SETUP_SET::setSchemaName(const char* schema) {
  std::snprintf(shothistory, sizeof shothistory, "%s.shothistory", schema ? schema : "");
}

CSetupDBComm::CSetupDBComm() : statementTimeout(60) { dynSetup.unset(); }

CSetupDBComm::~CSetupDBComm() {}

// The base class is named explicitly so that the call does not dispatch back to the overrides
// here: they would lock mtxStatement again on the same thread, and std::mutex is not recursive.
// For the same reason no caller may hold the lock already.
pg_result* CSetupDBComm::ExecSql(const char* sql) {
  std::lock_guard<std::mutex> g(mtxStatement);
  return CRDBComm::ExecSql(sql, statementTimeout);
}

pg_result* CSetupDBComm::ExecSql(const char* sql, int timeout) {
  std::lock_guard<std::mutex> g(mtxStatement);
  return CRDBComm::ExecSql(sql, timeout);
}

void CSetupDBComm::setupInstance(const char* server, const char* port, const char* database,
                                 const char* user, const char* password) {
  // Only a stored server closes the settings. After a call without a server, the other values are
  // kept but a later call can still replace them.
  if (pSetupServer) return;
  storeSetting(pSetupServer, server);
  storeSetting(pSetupPort, port);
  storeSetting(pSetupDatabase, database);
  storeSetting(pSetupUser, user);
  storeSetting(pSetupPasswd, password);
}

void CSetupDBComm::setupInstance(std::string& server, std::string& port, std::string& database,
                                 std::string& user, std::string& password) {
  setupInstance(server.c_str(), port.c_str(), database.c_str(), user.c_str(), password.c_str());
}

// The lock is held while connecting, so threads arriving during the first call wait for the
// attempt to finish. The result of open() is not passed on: a caller learns of a failed connection
// from IsOpen() or from the status of its reads, and has to call open() itself to try again.
CSetupDBComm* CSetupDBComm::getInstance() {
  std::lock_guard<std::mutex> g(instanceLock());
  if (!pSetupComm) {
    pSetupComm = new CSetupDBComm();
    pSetupComm->open();
  }
  return pSetupComm;
}

int CSetupDBComm::open() {
  if (!pSetupServer) return -1;
  return Open(pSetupServer, pSetupPort, pSetupDatabase, pSetupUser, pSetupPasswd);
}

// Uses the given host for this connection only; the stored server stays, and the next open()
// without arguments goes back to it. The port, database, user and password still come from the
// stored settings.
int CSetupDBComm::open(const char* host) {
  if (!host) return -1;
  return Open(host, pSetupPort, pSetupDatabase, pSetupUser, pSetupPasswd);
}

// Looks at the singleton, not at the object it is called on.
bool CSetupDBComm::is_open() { return pSetupComm && pSetupComm->IsOpen(); }

// Takes the statement lock so that the check does not overlap a statement of another thread on the
// same connection.
int CSetupDBComm::is_open_with_query() {
  std::lock_guard<std::mutex> g(mtxStatement);
  return IsOpenWithQuery();
}

// Escaping on the live connection is tried first; the local form below is only for a client that
// is not connected.
bool CSetupDBComm::quoteLiteral(const char* text, std::string& out) {
  if (vdzdb::quoteOn(*this, mtxStatement, text, out)) return true;
  // When the connection is open its refusal is final, and the caller sends no statement containing
  // the text.
  if (!text || IsOpen()) return false;
  // Without a connection the statement is still formed, with a literal that reads the same
  // in every string mode, so that the failing statement records why it failed and what it
  // was (" PGconn is NULL." and its text) as the statements without texts do.
  try {
    // appendLiteral() only appends, so anything the first attempt left in out has to go.
    out.clear();
    vdzdb::appendLiteral(out, text);
    return true;
  } catch (...) {
    return false;
  }
}

// A %s argument is inserted as it stands. Names from callers therefore have to pass through
// quoteLiteral() first, which also supplies the surrounding quotes, so the formats contain none.
std::string CSetupDBComm::sqlFormat(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string s = vdzdb::vformat(format, ap);
  va_end(ap);
  return s;
}

// Common path of the row reads; it returns null only when the result object itself cannot be
// allocated. The status starts as -1 if a requested connection test fails, then becomes 0 or -9
// from setResult(), and finally -2 if the answer has the wrong shape. `columns` must equal the
// number of columns the statement selects, since callers read values by position.
CRDBres* CSetupDBComm::setupRead(const std::string& sql, const char* label, bool testConnection,
                                 int columns, bool exactlyOne, bool releaseWrong) {
  CRDBres* r = new (std::nothrow) CRDBres();
  if (!r) return nullptr;
  if (label) r->setTableName(label);
  if (testConnection && !IsOpen()) {
    r->status = -1;
    return r;
  }
  // A text that could not be built is refused by ExecSql: status -9.
  r->setResult(ExecSql(sql.c_str()));
  // With -9 there are no rows to check, and going on would replace the failure with -2.
  if (r->status != 0) return r;
  // Zero rows fail both forms, so an empty answer is reported as -2 and not as success.
  bool rowsOk = exactlyOne ? r->GetLines() == 1 : r->GetLines() >= 1;
  if (!rowsOk || r->GetFields() != columns) {
    // release() leaves the status alone, so the order of these two lines does not matter. If the
    // rows are kept, the caller can still see from GetLines() and GetFields() what came back with
    // the -2.
    if (releaseWrong) r->release();
    r->status = -2;
  }
  return r;
}

// Finds the table for a type and reads one version of one id from it. The connection is tested
// before the type, so an unknown type on a closed connection gives -1, not -12.
CRDBres* CSetupDBComm::typeRead(int kind, int id, int n_history, int type) {
  const TypeKind& k = kKinds[kind];
  if (!IsOpen()) {
    CRDBres* r = new (std::nothrow) CRDBres();
    if (r) r->status = -1;
    return r;
  }
  // The scan needs no length because it stops at the -1 row at the latest.
  const TypeRow* row = k.rows;
  while (row->id != type && row->id != -1) ++row;
  if (row->id != type) {
    CRDBres* r = new (std::nothrow) CRDBres();
    if (r) r->status = -12;
    return r;
  }
  std::string sql;
  try {
    // For kind 1, id 5, version 2 and type 211 this selects the 23 common columns plus
    // module_number, host_id and card_name from ModuleDMODrpcFPGA, WHERE module_id=5 and
    // n_history=2; the expected width is 26.
    sql = std::string(k.columns) + extraColumns(*row, k.common) + " FROM " + row->table + " " +
          sqlFormat(" WHERE %s=%d and n_history=%d;", k.idColumn, id, n_history);
  } catch (...) {
    // An allocation failure while building must not leave a partial statement; the empty text
    // takes the failure path of setupRead().
    sql.clear();
  }
  // No second connection test is needed, as it was made at the top.
  return setupRead(sql, row->table, false, row->total, true, true);
}

// The 12 is the number of columns in the SELECT list; both have to change together.
CRDBres* CSetupDBComm::get_diag_setup(int diag_id, int n_history) {
  return setupRead(
      sqlFormat("SELECT diag_id,n_history,update_time,diag_name,host_id,active,total_module,"
                "total_channel,n_dfe,dfe_id,dfe_n_history,dfe_type FROM diagnostics  WHERE "
                "diag_id=%d and n_history=%d;",
                diag_id, n_history),
      "diagnostics", true, 12, true, true);
}

CRDBres* CSetupDBComm::get_dfe_setup(int dfe_id, int n_history, int dfe_type) {
  return typeRead(0, dfe_id, n_history, dfe_type);
}

CRDBres* CSetupDBComm::get_module_setup(int module_id, int n_history, int module_type) {
  return typeRead(1, module_id, n_history, module_type);
}

CRDBres* CSetupDBComm::get_channel_setup(int channel_id, int n_history, int channel_type) {
  return typeRead(2, channel_id, n_history, channel_type);
}

namespace {
// Leaves out diagnostics whose host_id is 0. The text ends inside the WHERE clause, so users can
// append either another AND condition or an ORDER BY.
const char kDiagRoot[] =
    "SELECT r.diag_name,r.diag_id,r.site_id FROM DiagRoot r, diag d WHERE r.diag_id=d.diag_id "
    "AND d.host_id!=0";
}  // namespace

// One or more rows are accepted here; an empty list counts as -2 and its result is released.
CRDBres* CSetupDBComm::get_diags_in_diagroot() {
  return setupRead(std::string(kDiagRoot) + " ORDER BY diag_name;", "DiagRoot", true, 3, false,
                   true);
}

// Unlike the unfiltered list, this one has no ORDER BY, so callers cannot rely on the order of the
// rows.
CRDBres* CSetupDBComm::get_diags_in_diagroot(int site_id) {
  return setupRead(sqlFormat("%s AND r.site_id=%d;", kDiagRoot, site_id), "DiagRoot", true, 3,
                   false, true);
}

// An unknown site makes the inner SELECT yield NULL, which matches nothing and ends as -2.
CRDBres* CSetupDBComm::get_diags_in_diagroot(const char* site_name) {
  std::string q;
  std::string sql;
  // Without a connection sql stays empty and setupRead() answers -1 before sending anything. If
  // the connection is open but the name is refused, the empty text gives -9 instead.
  if (IsOpen() && quoteLiteral(site_name, q)) {
    sql = sqlFormat("%s AND r.site_id=(SELECT site_id FROM site WHERE site_name = %s);", kDiagRoot,
                    q.c_str());
  }
  return setupRead(sql, "DiagRoot", true, 3, false, true);
}

// Looks up the fixed entries of one shot, newest first, so row 0 is the latest if there are
// several. The inner SELECT must find at most one diagnostic of that name: PostgreSQL rejects a
// scalar subquery with more rows, and the status is then -9. An unknown name gives no rows and -2.
CRDBres* CSetupDBComm::get_shothistory(const char* diag_name, unsigned shot_number,
                                       unsigned sub_shot) {
  std::string q;
  std::string sql;
  if (quoteLiteral(diag_name, q)) {
    sql = sqlFormat(
        "SELECT shot_number,sub_shot,diag_id,n_history,number_fixed,occured_time "
        "FROM %s WHERE diag_id = (SELECT diag_id FROM diag WHERE diag_name=%s) and "
        "shot_number=%u and sub_shot=%u and number_fixed=1  order by occured_time "
        "DESC;",
        dynSetup.shothistory, q.c_str(), shot_number, sub_shot);
  }
  return setupRead(sql, dynSetup.shothistory, false, 6, false, false);
}

// Restricting the inner SELECT by site lets a name used at two sites still lead to a single
// diag_id.
CRDBres* CSetupDBComm::get_shothistory(const char* diag_name, const char* site_name,
                                       unsigned shot_number, unsigned sub_shot) {
  std::string qd, qs;
  std::string sql;
  // Both names have to be quoted; if either fails, sql stays empty and the read ends with -9.
  if (quoteLiteral(diag_name, qd) && quoteLiteral(site_name, qs)) {
    sql = sqlFormat(
        "SELECT shot_number,sub_shot,diag_id,n_history,number_fixed,occured_time "
        "FROM %s WHERE diag_id = (SELECT diag_id FROM diag WHERE diag_name=%s AND "
        "site_id = (SELECT site_id FROM site WHERE site_name=%s) ) AND "
        "shot_number=%u AND sub_shot=%u AND number_fixed=1  ORDER BY occured_time "
        "DESC;",
        dynSetup.shothistory, qd.c_str(), qs.c_str(), shot_number, sub_shot);
  }
  return setupRead(sql, dynSetup.shothistory, false, 6, false, false);
}

// Same restriction for callers who already know the site id, which saves the lookup in the site
// table.
CRDBres* CSetupDBComm::get_shothistory(const char* diag_name, int site_id, unsigned shot_number,
                                       unsigned sub_shot) {
  std::string q;
  std::string sql;
  if (quoteLiteral(diag_name, q)) {
    sql = sqlFormat(
        "SELECT shot_number,sub_shot,diag_id,n_history,number_fixed,occured_time "
        "FROM %s WHERE diag_id = (SELECT diag_id FROM diag WHERE diag_name=%s AND "
        "site_id = %d) AND shot_number=%u AND sub_shot=%u AND number_fixed=1  "
        "ORDER BY occured_time DESC;",
        dynSetup.shothistory, q.c_str(), site_id, shot_number, sub_shot);
  }
  return setupRead(sql, dynSetup.shothistory, false, 6, false, false);
}

// Returns the whole list of fixed shots of a diagnostic, with the lowest shot number in row 0 and
// sub-shots ascending within a shot. The time is left out, hence 4 columns and not 6.
CRDBres* CSetupDBComm::get_shothistory_without_time(const char* diag_name) {
  std::string q;
  std::string sql;
  if (quoteLiteral(diag_name, q)) {
    sql = sqlFormat(
        "SELECT shot_number,sub_shot,diag_id,n_history FROM %s WHERE diag_id = "
        "(SELECT diag_id FROM diag WHERE diag_name=%s) and number_fixed = 1 order "
        "by shot_number ASC,sub_shot ASC;",
        dynSetup.shothistory, q.c_str());
  }
  return setupRead(sql, dynSetup.shothistory, false, 4, false, false);
}

CRDBres* CSetupDBComm::get_shothistory_without_time(const char* diag_name, const char* site_name) {
  std::string qd, qs;
  std::string sql;
  if (quoteLiteral(diag_name, qd) && quoteLiteral(site_name, qs)) {
    sql = sqlFormat(
        "SELECT shot_number,sub_shot,diag_id,n_history FROM %s WHERE diag_id = "
        "(SELECT diag_id FROM diag WHERE diag_name=%s AND site_id = (SELECT "
        "site_id FROM site WHERE site_name=%s) ) AND number_fixed = 1 ORDER BY "
        "shot_number ASC,sub_shot ASC;",
        dynSetup.shothistory, qd.c_str(), qs.c_str());
  }
  return setupRead(sql, dynSetup.shothistory, false, 4, false, false);
}

// The rows come from a database function called in the FROM clause, so there is no table to use as
// label and getTableName() returns null.
CRDBres* CSetupDBComm::get_dmod_diag_shot(const char* diag_name, unsigned shot_number,
                                          unsigned sub_shot) {
  std::string q;
  std::string sql;
  if (quoteLiteral(diag_name, q)) {
    sql = sqlFormat("SELECT host,mod FROM retrieve_dmod_diag_shot(%s, %u, %u);", q.c_str(),
                    shot_number, sub_shot);
  }
  return setupRead(sql, nullptr, false, 2, false, false);
}

// SELECT * takes whatever columns the table has, so adding one to GigE_Camera turns this read into
// -2 until the 4 is adjusted.
CRDBres* CSetupDBComm::get_gige_camera(int camera_id) {
  return setupRead(sqlFormat("SELECT * from GigE_Camera where camera_id=%d;", camera_id), nullptr,
                   false, 4, false, false);
}

// Reads one integer. The result lives on the stack and is cleared on return, so the value is
// converted before leaving. *out is untouched on any failure, and a null out merely checks that a
// value exists.
int CSetupDBComm::singleValue(const std::string& sql, int* out) {
  if (!IsOpen()) return -1;
  CRDBres r(ExecSql(sql.c_str()));
  if (r.status != 0) return r.status;
  // The NULL test matters for max(): over no rows it still answers one row, holding NULL, which
  // would otherwise be read as 0.
  if (r.GetFields() != 1 || r.GetLines() != 1 || r.GetIsNull(0, 0)) return -2;
  if (out) *out = std::atoi(r.GetValue(0, 0));
  return 0;
}

int CSetupDBComm::get_last_diag_history(int diag_id, int* n_history) {
  return singleValue(sqlFormat("SELECT max(n_history) FROM diagnostics WHERE diag_id=%d;", diag_id),
                     n_history);
}

// The inner SELECT picks the highest version, so the outer one reads `active` from the current row
// only. It fills two placeholders, which is why diag_id is passed twice. A diagnostic without
// versions gives no row and therefore -2.
int CSetupDBComm::get_now_diag_state(int diag_id, int* active) {
  return singleValue(sqlFormat("SELECT active FROM diagnostics WHERE diag_id=%d AND "
                               "n_history=(SELECT n_history FROM diagnostics WHERE diag_id=%d "
                               "order by n_history desc limit 1);",
                               diag_id, diag_id),
                     active);
}

// There is no number_fixed condition here, unlike in get_shothistory(), so entries that are not
// yet fixed count towards the maximum as well.
int CSetupDBComm::get_shot_diag_history(unsigned shot_number, unsigned sub_shot, int diag_id,
                                        int* n_history) {
  return singleValue(sqlFormat("SELECT max(n_history) FROM %s WHERE shot_number=%u and "
                               "sub_shot=%u and diag_id=%d;",
                               dynSetup.shothistory, shot_number, sub_shot, diag_id),
                     n_history);
}
