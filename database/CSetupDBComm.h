// The process-wide client of the setup database: versioned setup rows of diagnostics,
// front ends (DFE), modules and channels, and the shot history of diagnostics.
#ifndef VDZ_CSETUPDBCOMM_H
#define VDZ_CSETUPDBCOMM_H

#include <mutex>
#include <string>

#include "CRDBComm.h"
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
  int get_shot_diag_history(unsigned shot_number, unsigned sub_shot, int diag_id,
                            int* n_history);

  static char* pSetupServer;
  static char* pSetupPort;
  static char* pSetupDatabase;
  static char* pSetupUser;
  static char* pSetupPasswd;
  static CSetupDBComm* pSetupComm;

 protected:
  // The text as a quoted literal escaped on this connection; false when it failed.
  VDZ_DB_HIDDEN bool quoteLiteral(const char* text, std::string& out);
  VDZ_DB_HIDDEN static std::string sqlFormat(const char* format, ...)
      __attribute__((format(printf, 1, 2)));
  // Runs a read: labels it, optionally tests the connection first, and checks the shape
  // (exactly one row or at least one; release or keep a wrong one).
  VDZ_DB_HIDDEN CRDBres* setupRead(const std::string& sql, const char* label,
                                   bool testConnection, int columns, bool exactlyOne,
                                   bool releaseWrong);
  VDZ_DB_HIDDEN CRDBres* typeRead(int kind, int id, int n_history, int type);
  VDZ_DB_HIDDEN int singleValue(const std::string& sql, int* out);

  std::mutex mtxStatement;
  int statementTimeout;
  DYN_SETUP_SET dynSetup;
};

#endif
