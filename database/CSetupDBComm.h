// The process-wide client of the setup database: versioned setup rows of diagnostics,
// front ends (DFE), modules and channels, and the shot history of diagnostics.
#ifndef VDZ_CSETUPDBCOMM_H
#define VDZ_CSETUPDBCOMM_H

#include <mutex>
#include <functional>
#include <string>
#include <vector>

#include "CRDBComm.h"
#include "CMiscData.h"
#include "CSetupItems.h"
#include "vdz_export.h"

// Name of the shot-history table.
class VDZ_EXPORT DYN_SETUP_SET {
 public:
  DYN_SETUP_SET();
  virtual ~DYN_SETUP_SET();
  // "shothistory".
  void unset();
  // "<schema>.shothistory", cut to 31 characters.
  void setSchemaName(const char* schema);
  char shothistory[32];
};

// Thread safety: every statement runs under the statement lock; sequences of statements are
// not exclusive. setupInstance, open and Close take no lock: set up and open on one thread.
//
// Reads return a new CRDBres (the caller deletes it) whose status is 0, -1 (not connected,
// nothing sent; only where noted), -2 (unexpected shape), -9 (statement failed) or -12
// (type not in the type table, nothing sent).
class VDZ_EXPORT CSetupDBComm : public CRDBComm {
 public:
  CSetupDBComm();
  ~CSetupDBComm() override;

  // Under the statement lock with the statement time-out (60 s).
  pg_result* ExecSql(const char* sql) override;
  pg_result* ExecSql(const char* sql, int timeout) override;

  // Stores the connection settings (null or empty: not given). Once a server is stored,
  // later calls change nothing.
  static void setupInstance(const char* server, const char* port, const char* database,
                            const char* user, const char* password);
  static void setupInstance(std::string& server, std::string& port, std::string& database,
                            std::string& user, std::string& password);
  // The singleton, created and connected once on first use (even when that fails).
  static CSetupDBComm* getInstance();

  // Reconnects with the stored settings; -1 without a stored server or when it fails.
  int open();
  // The same with another host; -1 for null.
  int open(const char* host);
  // True when the singleton exists and holds a connection.
  bool is_open();
  int is_open_with_query();

  // ---- Versioned reads (-1 when not connected). ----
  CRDBres* get_diag_setup(int diag_id, int n_history);
  CRDBres* get_dfe_setup(int dfe_id, int n_history, int dfe_type);
  CRDBres* get_module_setup(int module_id, int n_history, int module_type);
  CRDBres* get_channel_setup(int channel_id, int n_history, int channel_type);
  CRDBres* get_diags_in_diagroot();
  CRDBres* get_diags_in_diagroot(int site_id);
  CRDBres* get_diags_in_diagroot(const char* site_name);
  // ---- Shot history and other reads (sent without a connection test; a wrong shape keeps
  // the rows). ----
  CRDBres* get_shothistory(const char* diag_name, unsigned shot_number, unsigned sub_shot);
  CRDBres* get_shothistory(const char* diag_name, const char* site_name, unsigned shot_number,
                           unsigned sub_shot);
  CRDBres* get_shothistory(const char* diag_name, int site_id, unsigned shot_number,
                           unsigned sub_shot);
  CRDBres* get_shothistory_without_time(const char* diag_name);
  CRDBres* get_shothistory_without_time(const char* diag_name, const char* site_name);
  CRDBres* get_dmod_diag_shot(const char* diag_name, unsigned shot_number, unsigned sub_shot);
  CRDBres* get_gige_camera(int camera_id);

  // ---- Single values: 0 and the value; -1 not connected; -2 not one non-NULL value;
  // -9 failed. The output is written only on success. ----
  int get_last_diag_history(int diag_id, int* n_history);
  int get_now_diag_state(int diag_id, int* active);
  int get_shot_diag_history(unsigned shot_number, unsigned sub_shot, int diag_id, int* n_history);

  // ---- Lookups by name: 0 and the id; -1 not connected (nothing sent); -2 not exactly one
  // row; -9 failed. ----
  int get_site_id(const char* site_name, int* site_id);
  int get_host_id(const char* host_name, int* host_id);
  // Host name followed by a dot and any domain, letter case ignored.
  int get_host_id_l(const char* host_name, int* host_id);
  int get_diag_id(const char* diag_name, int* diag_id);
  int get_diag_id(const char* diag_name, const char* site_name, int* diag_id);
  int get_diag_id(const char* diag_name, int site_id, int* diag_id);
  // From the diag table rather than DiagRoot.
  int get_DIAG_ID(const char* diag_name, int site_id, int* diag_id);
  // Sent without a connection test; -2 not exactly one row of 3 columns.
  int get_diag_base_attribute(char* diag_name, int* diag_id, int* host_id);
  int get_diag_base_attribute(char* diag_name, char* site_name, int* diag_id, int* host_id);
  int get_diag_base_attribute(char* diag_name, int site_id, int* diag_id, int* host_id);

  // The caller's table and condition texts, sent as they are: the count; -99 another
  // shape; -9 failed.
  int query_count(const char* table, const char* condition);
  int get_cnt_diag_at_site(int site_id);

  // ---- Lists appended to the caller's vector (the caller deletes the elements): 0; -2 no
  // row (nothing appended); the failure status. ----
  int get_site(std::vector<char*>& names);
  int get_diag_list_in_site(const char* site_name, std::vector<char*>& names);
  int get_module_type(std::vector<CModTypeItem*>& types);
  int get_camera_type(std::vector<CCamTypeItem*>& types);
  int get_module_list(const char* diag_name, const char* site_name,
                      std::vector<CModListItem*>& modules);
  int get_module_list_in_site(const char* site_name, std::vector<CModListItem*>& modules);
  int get_apv_modules_in_diag(const char* diag_name, std::vector<CAPVmodule*>& modules);
  int get_apv_adjustment(int apv_id, std::vector<CAPVadjustment*>& settings);
  // Two strings a row.
  int retrieve_v_dmod(std::vector<std::string>* names, std::vector<std::string>* out);
  // The elements of one array answer; -2 not exactly one value.
  int retrieve_dmod_in_site(const char* site_name, std::vector<std::string>* out);
  int retrieve_dmod(std::vector<std::string>* names, std::vector<std::string>* out);
  int retrieve_dmod(std::vector<char*>* names, std::vector<std::string>* out);

  // ---- Result sets of 4 columns (status -2, rows kept, for another shape). ----
  CRDBres* get_monitor_list(int site_id);
  CRDBres* get_dmod_list(int site_id);

  // The six column texts of the one matching module copied into the buffers (sized by the
  // caller for the database's column widths); -2 none, -4 several (nothing written).
  int find_module_in_diag(const char* key1, const char* key2, const char* key3, char* module_type,
                          char* module_group, char* module_act, char* module_opt1,
                          char* module_opt2, char* type_name);

  // ---- Registration when absent: the id given (or found, with return_existing); -21
  // found; -99 not one row inserted; -9 failed. ----
  int set_site(const char* site_name, int site_id, bool return_existing);
  // A null address is resolved (first IPv4 address; "" when that fails). `reserved` has no
  // effect.
  int set_host(const char* host_name, const char* address, int host_id, int reserved,
               bool return_existing);
  int set_diag(const char* diag_name, int diag_id, int host_id, int site_id, int dgtype_id,
               bool return_existing);
  // ---- Removal: 0 (also when absent); n > 0 diagnostics remain at the site / the DiagRoot
  // id under which the diagnostic is still registered (nothing deleted). ----
  int del_site(const char* site_name, int* site_id);
  int del_site(int site_id);
  int del_diag(const char* diag_name, int site_id, int* diag_id);

  // ---- Single maintenance statements: 0 or -9. ----
  int insert_diagroot(const char* diag_name, int diag_id, int site_id);
  int delete_diagroot(const char* diag_name, int site_id);
  int delete_diagroot(const char* diag_name, const char* site_name);
  int delete_diagroot_site(int site_id);
  int delete_diagroot_site(const char* site_name);
  int upd_dgtype(int diag_id, int dgtype_id);
  // -998 (nothing sent) when a text holds a quote, double quote, semicolon or backslash.
  int upd_diag_list(const char* host_name, const char* mod_name, const char* diag_list);
  // Inserts the camera, then sets its texts in one transaction; 0, a failure status, or -7
  // when the commit of the texts failed (the camera row stays without them).
  int insert_gige_camera(int camera_id, const char* camera_name, const char* genicam,
                         const char* register_text);

  // ---- New ids (in one transaction that locks the id table): 0 and *new_id (stored
  // before the insert is sent); -2 unexpected answer; -7/-8 commit/begin failed; -9. ----
  int get_dfe_new_id(char* text, int number, int* new_id);
  int get_module_new_id(char* text, int number, int* new_id);
  int get_channel_new_id(int first, int second, int* new_id);
  // The caller's statement (sent as it is) must answer one maximum: 0 and the maximum + 1
  // (1 for NULL); -2 another shape; -9 failed. `id` is not used.
  int get_common_new_history(int id, int* n_history, char* sql);
  int get_diag_new_history(int diag_id, int* n_history);
  int get_dfe_new_history(int dfe_id, int* n_history);
  int get_module_new_history(int module_id, int* n_history);
  int get_channel_new_history(int channel_id, int* n_history);
  // Inserts the row as the next version: its values 1 and 2 become the version number and
  // "now". *n_history keeps the version whatever the insert gives; 0 or -9 (also for a row
  // without values text or with a table name that is not a plain identifier).
  int reg_diag_new_setup(int diag_id, CInsertData* row, int* n_history);
  int reg_dfe_new_setup(int dfe_id, CInsertData* row, int* n_history);
  int reg_module_new_setup(int module_id, CInsertData* row, int* n_history);
  int reg_channel_new_setup(int channel_id, CInsertData* row, int* n_history);
  // ---- Shot history: 0; -1 not connected; -9 failed (the provisional writes give up
  // after 3 s); -3 no row changed. ----
  int reg_shot_diag_history_no_fix(unsigned shot_number, unsigned sub_shot, int diag_id,
                                   int n_history);
  int reg_shot_diag_history_no_fix(unsigned shot_number, unsigned sub_shot, int diag_id);
  int reg_shot_diag_history_fixed(unsigned shot_number, unsigned sub_shot, int diag_id,
                                  int n_history);
  int upd_shot_diag_history_fixed(unsigned shot_number, unsigned sub_shot, int diag_id);

  static char* pSetupServer;
  static char* pSetupPort;
  static char* pSetupDatabase;
  static char* pSetupUser;
  static char* pSetupPasswd;
  static CSetupDBComm* pSetupComm;

 private:
  // The text as a quoted literal escaped on this connection, or without a connection as
  // libpq would escape it; false for null or a text the connection refuses.
  VDZ_DB_HIDDEN bool quoteLiteral(const char* text, std::string& out);
  VDZ_DB_HIDDEN static std::string sqlFormat(const char* format, ...)
      __attribute__((format(printf, 1, 2)));
  // Runs a read: labels it, optionally tests the connection first, and checks the shape
  // (exactly one row or at least one; release or keep a wrong one).
  VDZ_DB_HIDDEN CRDBres* setupRead(const std::string& sql, const char* label, bool testConnection,
                                   int columns, bool exactlyOne, bool releaseWrong);
  VDZ_DB_HIDDEN CRDBres* typeRead(int kind, int id, int n_history, int type);
  VDZ_DB_HIDDEN int singleValue(const std::string& sql, int* out);
  VDZ_DB_HIDDEN int newId(const char* table, const char* column, const std::string& insertFormat,
                          int* new_id);
  VDZ_DB_HIDDEN int regNewSetup(int rc, int n, CInsertData* row, const char* table, int* n_history);
  VDZ_DB_HIDDEN int historyWrite(const std::string& sql, int timeout);
  // Not connected -1; exactly one row of `columns` columns, its first column to *out.
  VDZ_DB_HIDDEN int lookupId(const std::string& sql, int columns, int* out);
  // Runs a list statement and calls `row` for every answer row; -2 for none.
  VDZ_DB_HIDDEN int eachRow(const std::string& sql, const std::function<void(CRDBres&, int)>& row);
  VDZ_DB_HIDDEN int arrayAnswer(const std::string& sql, std::vector<std::string>* out);
  VDZ_DB_HIDDEN int baseAttribute(const std::string& sql, int* diag_id, int* host_id);
  VDZ_DB_HIDDEN int moduleList(const char* function, const char* key, const char* site,
                               std::vector<CModListItem*>& modules);

 protected:
  std::mutex mtxStatement;
  int statementTimeout;
  DYN_SETUP_SET dynSetup;
};

#endif
