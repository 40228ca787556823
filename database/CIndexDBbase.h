// The index database client: a CRDBComm with a statement lock, a connection-use lock, two
// transaction locks, a statement time-out and the table names, on which the index queries
// are defined. CIndexDBComm (CIndexDBComm.h) is the process-wide concrete client.
#ifndef VDZ_CINDEXDBBASE_H
#define VDZ_CINDEXDBBASE_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "CItemInt.h"
#include "CRDBComm.h"
#include "Calias_arc_shot_data.h"
#include "vdz_export.h"

// Names of the index tables the write methods address.
class VDZ_EXPORT DYN_TABLE_SET {
 public:
  DYN_TABLE_SET();
  virtual ~DYN_TABLE_SET();
  // "shot", "oodbms", "backup", "dbstore".
  void unset();
  // "<schema>.shot" and so on, each cut to 31 characters.
  void setSchemaName(const char* schema);

  char shot[32];
  char oodbms[32];
  char backup[32];
  char dbstore[32];
};

// A lock that knows the thread holding it, so that a release on a path that does not hold
// it (a rollback after a failed begin, a close without an open) does nothing. It serves the
// threads in the order they asked: a release hands it to the longest waiter, so a thread
// that leaves a use and asks again at once goes behind the threads already waiting instead
// of taking the lock back before any of them has woken.
class CIndexDBOwnedLock {
 public:
  void lock() {
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> g(m);
    if (!held) {
      held = true;
      owner.store(me);
      return;
    }
    Waiter w;
    w.id = me;
    if (last)
      last->next = &w;
    else
      first = &w;
    last = &w;
    w.turn.wait(g, [&w] { return w.granted; });
  }
  // Releases the lock when the calling thread holds it; true when it did.
  bool unlockIfHeld() {
    if (owner.load() != std::this_thread::get_id()) return false;
    std::lock_guard<std::mutex> g(m);
    Waiter* w = first;
    if (!w) {
      held = false;
      owner.store(std::thread::id());
      return true;
    }
    first = w->next;
    if (!first) last = nullptr;
    owner.store(w->id);
    w->granted = true;
    // Told while the queue lock is held: the waiter returns (and its Waiter ends) only
    // after it has taken that lock again.
    w->turn.notify_one();
    return true;
  }
  bool heldByMe() const { return owner.load() == std::this_thread::get_id(); }
  // Takes the lock unless the calling thread holds it; true when it took it.
  bool lockUnlessHeld() {
    if (heldByMe()) return false;
    lock();
    return true;
  }

 private:
  // A thread waiting for the lock, on its own stack, queued in the order of asking.
  struct Waiter {
    std::condition_variable turn;
    std::thread::id id;
    bool granted = false;
    Waiter* next = nullptr;
  };
  std::mutex m;  // guards held and the queue
  bool held = false;
  Waiter* first = nullptr;
  Waiter* last = nullptr;
  // The holder; written under m, read without it by a thread asking whether it holds the
  // lock (only the holder itself can find its own id there).
  std::atomic<std::thread::id> owner{};
};

// Buffers that receive a name from the name-copying lookups (get_site_name,
// get_diag_name, get_note_name, get_diag_id_ilike) must hold this many bytes; a longer
// stored name is not copied and the lookup gives its "other answer" value.
enum { INDEX_DB_NAME_BUFFER_SIZE = 64 };

// Thread safety: every statement runs under the statement lock, so statements of several
// threads are serialised on the one connection. A sequence open_begin() ... close_end() of
// CIndexDBComm is exclusive against other such sequences, and its close() and setup() wait
// for such a sequence of another thread; other calls made without it (is_open, open,
// single queries) interleave with it statement by statement.
//
// Query results: methods returning int give the codes named at each group below. Arrays
// and texts they hand out are new[] and belong to the caller (delete[]).
class VDZ_EXPORT CIndexDBbase : public CRDBComm {
 public:
  CIndexDBbase();
  ~CIndexDBbase() override;

  int Begin() override;
  int Commit() override;
  int Rollback() override;
  // Under the statement lock, with the statement time-out (60 s).
  pg_result* ExecSql(const char* sql) override;
  // Under the statement lock, with the given time-out.
  pg_result* ExecSql(const char* sql, int timeout) override;

  virtual int open() = 0;
  virtual int open_begin() = 0;
  virtual int open(const char* host) = 0;
  virtual void close() = 0;
  virtual void close_end() = 0;
  virtual void close(bool force) = 0;
  virtual void close_end(bool force) = 0;
  virtual bool is_open() = 0;
  virtual int is_open_with_query() = 0;

  // One transaction over several writes; their own Begin and Commit send nothing inside.
  int TransactionStart();
  int TransactionEnd();

  // ---- Names and ids. -1: the statement failed (or a name could not be escaped). ----
  // site_id; -2 when the site is not recorded.
  int get_site_id(const char* site);
  // site_id and the name copied into `name` (64 bytes); 0 when not recorded.
  int get_site_name(int site_id, char* name);
  // Highest site_id; 0 for an empty table; -9 failed.
  int get_max_site_id();
  // diag_id or -1; the statement status (0 or -9) through `status`.
  int get_diag_id2(const char* diag, int* status);
  int get_diag_id(const char* diag);
  int get_diag_id2(const char* diag, int site_id, int* host_id, int* status);
  int get_diag_id(const char* diag, int site_id, int* host_id);
  // Letter case ignored, ilike wildcards keep their meaning; the stored name into `stored`
  // (64 bytes).
  int get_diag_id_ilike(const char* diag, int site_id, int* host_id, char* stored, int* status);
  int get_diag_name(int diag_id, char* name);
  // host_id of a diagnostic recorded once; -1 otherwise (also when at two sites).
  int get_host_id_from_diag(const char* diag);
  // Highest id of block k (ids above (k-1)*10000 and below k*10000); the block base when
  // the block is empty; 0 when the answer has another shape; -9 failed.
  int get_max_diag_id(int block);
  int get_host_id(const char* host);
  int get_max_host_id(int block);
  // 0 and a new copy of the host name; -2 not recorded; -9 failed.
  int get_host_name(int host_id, char** name);
  int get_media_id(const char* media);
  int get_note_id(const char* note);
  int get_note_name(int note_id, char* name);
  // Highest registration number, 0 when none; -1 failed.
  int get_max_regist_no(unsigned alias_arcshot, unsigned alias_subshot, int diag_id);
  // 0 with the alias shot and sub-shot; -2 none; -9 failed.
  int get_alias_shot_no(unsigned real_arcshot, unsigned real_subshot, int diag_id, int regist_no,
                        unsigned* alias_arcshot, unsigned* alias_subshot);

  // ---- Existence checks on the shot table: 0 found, -2 none, -9 failed. ----
  int check_shot_index(unsigned alias_arcshot, unsigned alias_subshot, const char* diag,
                       const char* host, const char* media, const char* note);
  int check_shot_index(unsigned alias_arcshot, unsigned alias_subshot, int diag_id, int host_id,
                       int media_id, int note_id);
  int check_shot_index(unsigned alias_arcshot, unsigned alias_subshot, int diag_id);
  int check_shot_index_in_host(unsigned alias_arcshot, unsigned alias_subshot, int diag_id,
                               int host_id, int note_id);
  int check_shot_index_regist_no(unsigned alias_arcshot, unsigned alias_subshot, int diag_id,
                                 int regist_no);
  int check_real_index_regist_no(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                                 int regist_no);
  int check_real_index_amt_regist_no(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                                     int regist_no);

  // ---- Parameter table: 0 found, -2 other answer, -9 failed. ----
  int get_ferryd_port(const char* media, int* port);
  int get_env_param_value(const char* group, char** param, int* value);
  int get_env_scondary_item_int(CSecondaryItemInt& items);

  // ---- Shot locations: 0 with a new array (delete[]) and its length; -9 failed, -99 other
  // column count, -2 no location. The outputs are untouched on failure. ----
  int get_retrieve_to_wait(unsigned shot, unsigned subshot, int diag_id,
                           Calias_arc_shot_data** list, int* count, const char* site, int alogOff,
                           int wait);
  int get_wretrieve_to_wait(unsigned shot, unsigned subshot, int diag_id,
                            Calias_arc_shot_data** list, int* count, const char* site, int a, int b,
                            int wait);
  int get_retrieve_to_wait_1st(unsigned shot, unsigned subshot, int diag_id,
                               Calias_arc_shot_data** list, int* count, const char* site, int a,
                               int b, int wait);
  int get_retrieve_to_wait_2nd(unsigned shot, unsigned subshot, int diag_id,
                               Calias_arc_shot_data** list, int* count, const char* site, int a,
                               int b, int c, int wait);
  int get_retrieve_to(unsigned shot, unsigned subshot, int diag_id, Calias_arc_shot_data** list,
                      int* count, const char* site, int mode);
  int get_retrieve(unsigned shot, unsigned subshot, int diag_id, Calias_arc_shot_data** list,
                   int* count, const char* site, int mode);
  int get_alias_shot(unsigned alias_arcshot, unsigned alias_subshot, int diag_id,
                     Calias_arc_shot_data** list, int* count);
  int get_alias_shot_view(unsigned alias_arcshot, unsigned alias_subshot, int diag_id,
                          Calias_arc_shot_data** list, int* count, const char* site);
  int get_retrieve_all_subshot(unsigned alias_arcshot, int diag_id, Calias_arc_shot_data** list,
                               int* count, const char* site);
  int get_retrieve_all_subshot(unsigned alias_arcshot, int diag_id, Calias_arc_shot_data** list,
                               int* count, const char* site, int storage_level);
  int get_retrieve_all_subshot_lvl(unsigned alias_arcshot, int diag_id, Calias_arc_shot_data** list,
                                   int* count, const char* site, int storage_level);
  // Alias sub-shots from `first` to `last` (no upper bound when last < 0).
  int get_retrieve_range_subshot(unsigned alias_arcshot, int diag_id, Calias_arc_shot_data** list,
                                 int* count, const char* site, int first, int last);
  int get_retrieve_range_subshot(unsigned alias_arcshot, int diag_id, Calias_arc_shot_data** list,
                                 int* count, const char* site, int first, int last,
                                 int storage_level);
  int get_retrieve_range_subshot_lvl(unsigned alias_arcshot, int diag_id,
                                     Calias_arc_shot_data** list, int* count, const char* site,
                                     int first, int last, int storage_level);
  // First location on media 4: real shot numbers, note and stored diagnostic name (each
  // cut to its buffer size); 0, -2 none, -99 other shape, -9 failed.
  int get_base_path_for_shot(const char* site, const char* diag, unsigned alias_arcshot,
                             unsigned alias_subshot, unsigned* real_arcshot, unsigned* real_subshot,
                             char* diagOut, int diagSize, char* noteOut, int noteSize);
  // First location with a registration number above 2; 0, -2 none, -99, -9.
  int get_retrieve_2(unsigned shot, unsigned subshot, int diag_id, const char* site, int mode,
                     unsigned* real_arcshot, int* real_subshot, char* note, int noteSize);

  // ---- Timing and metadata reads (declared and defined in their own section). ----
  // BEGIN timing reads
  // Reads of the timing tables. Each CRDBres* is new (the caller deletes it); its status:
  // 0 success, -1 no open connection (nothing sent), -2 unexpected shape (result
  // released), -9 statement failed. dtstbl rows of the diagnostic "DTS14" are never read.
  CRDBres* get_DTS_information(int diag_id, unsigned shot, unsigned subshot, unsigned firstch,
                               unsigned lastch);
  CRDBres* get_DTSinfo(int diag_id, unsigned arcshot, unsigned subshot, int ch);
  CRDBres* get_DTS_parameters(unsigned shot, unsigned subshot, int host_id, const char* module);
  CRDBres* get_DTSTBL(int host_id, unsigned shot, unsigned subshot);
  CRDBres* get_DTSTBL(int host_id, const char* module, unsigned shot, unsigned subshot);
  // Sent without the open-connection test.
  CRDBres* get_dmod_diag_shot(const char* host, const char* module, unsigned shot,
                              unsigned subshot);
  CRDBres* get_gpid(const char* diag, int shotno, int subshot);
  CRDBres* get_relation(const char* diag, int shotno, int subshot);
  // Highest endch; 0 on every failure.
  int get_DTS_Last_Channel(int diag_id, unsigned arcshot, unsigned subshot);
  // Timing host by address (leading digit), name prefix (with a dot) or short name; -1.
  int get_DTS_HostID(const char* host);
  // host_id of a diagnostic (CAMAC timing hosts are named by diagnostic); -1.
  int get_DTS_CAMACID(const char* diag);
  // Timing environment rows of a diagnostic: 0 with *list (delete[]) and *count; -2 no row;
  // -9 failed. *count is 0 unless 0 is returned.
  int get_dtsenv(const char* diag, struct CDMODHostInfo** list, int* count);

 private:
  VDZ_DB_HIDDEN CRDBres* timingRead(const std::string& sql, int columns, const char* table);
  VDZ_DB_HIDDEN int timingHostQuery(const std::string& sql);
  VDZ_DB_HIDDEN CRDBres* citationRead(const char* table, const char* columns, const char* order,
                                      const char* diag, int shotno, int subshot);

 public:
  // END timing reads
  // BEGIN registration, queue and grant writes
  // Registration and maintenance writes. Transactional writes give 0, or -1 when Begin,
  // a statement (each must insert exactly one row) or Commit failed and all was rolled
  // back; updates accept any count. Plain statements give their status (0, -9 failed).
  // Names are escaped; a site's shot table is the identifier "shot_" + lower-case site.
  int add_index(unsigned shot, unsigned subshot, long l1, long l2, unsigned short s1,
                unsigned short s2, long l3, int i1, int i2, int i3, int i4, int i5);
  int add_index_site(unsigned shot, unsigned subshot, long l1, long l2, unsigned short s1,
                     unsigned short s2, long l3, int i1, int i2, int i3, int i4, int i5, int i6);
  int add_index_site(unsigned shot, unsigned subshot, long l1, long l2, unsigned short s1,
                     unsigned short s2, long l3, int i1, int i2, int i3, int i4, int i5, int i6,
                     const char* site);
  int add_index(unsigned shot, unsigned subshot, int i1, int i2, int i3, int i4, int i5);
  int add_index_site(unsigned shot, unsigned subshot, int i1, int i2, int i3, int i4, int i5,
                     int i6);
  int add_index_site(unsigned shot, unsigned subshot, int i1, int i2, int i3, int i4, int i5,
                     int i6, const char* site);
  int add_index_site(unsigned alias_arcshot, unsigned alias_subshot, unsigned real_arcshot,
                     unsigned real_subshot, int i1, int i2, int i3, int i4, int i5, int i6);
  int add_backup(unsigned shot, unsigned subshot, int a, long b, long c, int d);
  int add_backup(unsigned shot, unsigned subshot, int a, long b, long c, int d, int e, int f);
  int add_dbstore(unsigned shot, unsigned subshot, int diag_id, char* mail);
  int invalid_index(unsigned real_arcshot, unsigned real_subshot, int diag_id, int host_id);
  int invalid_index(unsigned real_arcshot, unsigned real_subshot, int diag_id);
  int invalid_index(unsigned real_arcshot, unsigned real_subshot, int diag_id, const char* site);
  // Runs the caller's statement text as it is: 0 when it inserted exactly one row, else -1.
  int exec_insert(const char* sql);
  // count(*) of the caller's table and condition texts (sent as they are); -99 for another
  // answer; the failure status.
  int query_count(const char* table, const char* condition);
  int get_cnt_diag_at_site(int site_id);
  int upd_dgtype(int diag_id, int dgtype_id);
  // n > 0: diagnostics remain at the site, nothing deleted.
  int del_site(int site_id);
  int del_site(const char* site, int* site_id);
  // 1: shot rows remain for the diagnostic, nothing deleted.
  int del_diag(const char* diag, int site_id, int* diag_id);
  // The id created (a new one for id 0); the existing id with `reuse`, else -21; -20 a
  // given site id already used; -99 not exactly one row inserted; -9 failed.
  int set_site(const char* site, int site_id, bool reuse);
  // A null address is resolved (first IPv4 address; "" when that fails).
  int set_host(const char* host, const char* address, int host_id, int block, bool reuse);
  int set_diag(const char* diag, int diag_id, int host_id, int site_id, int dgtype_id, bool reuse);

  // Work queues and counters. Result sets are new (the caller deletes them). The
  // shape-tested ones give status -1 without a connection (nothing sent) and -2 (result
  // released) when not at least one row of their column count came back; the others 0 or
  // -9. Transactional writes: 0, or -1 after Rollback.
  CRDBres* get_recall_queue();
  CRDBres* get_real_shot_for_recall(unsigned real_arcshot, unsigned real_subshot, int diag_id);
  CRDBres* get_real_shot_for_cancel(unsigned real_arcshot, unsigned real_subshot, int diag_id);
  CRDBres* get_post_process_queue();
  CRDBres* get_dbstore_del_que();
  CRDBres* get_dbstore_del_que(int host_id);
  CRDBres* get_replicate_queue(int host_id);
  // Decimal host ids separated by commas (blanks allowed); another character: status -2,
  // nothing sent.
  CRDBres* get_replicate_queue(const char* host_ids);
  CRDBres* get_replicate_for_udf();
  CRDBres* get_replicate_for_recover();
  CRDBres* get_replicate_from_buf(int res_status, int host_id, int site_id);
  // Null for a negative number of days.
  CRDBres* get_replicate_for_del_buf(int host_id, int days);
  // 1 day when days <= 0.
  CRDBres* get_replicate_for_del_LS(int days);
  CRDBres* get_copy_for_udf();
  // 0 a registered row on storage level 3 (cancel) or 1-2 (recall); -2 none; -9 failed.
  int check_index_recall_cancel(unsigned real_arcshot, unsigned real_subshot, int diag_id);
  int check_index_recall(unsigned real_arcshot, unsigned real_subshot, int diag_id);
  int del_recall_queue(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                       char* request_date);
  int del_post_process_queue(int stp_id);
  // Commits whatever matched; 0 for exactly one row, -2 otherwise.
  int update_accesslog_recalled(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                                int recalled);
  int update_dbstore_del_que(unsigned real_arcshot, unsigned real_subshot, int diag_id, int note_id,
                             int host_id, int del_status, const char* res_comment);
  int update_dbstore_del_que(unsigned real_arcshot, unsigned real_subshot, int diag_id, int note_id,
                             int del_status, const char* res_comment);
  int delete_dbstore_del_que(unsigned real_arcshot, unsigned real_subshot, int diag_id, int note_id,
                             int host_id);
  int delete_dbstore_del_que(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                             int note_id);
  int delete_replicate_queue(unsigned real_arcshot, unsigned real_subshot, int diag_id, int host_id,
                             int note_id);
  int delete_replicate_queue_status12(unsigned real_arcshot, unsigned real_subshot, int diag_id);
  // The update and backup writes below fail (-1) when no row matched.
  int update_replicate_queue(unsigned real_arcshot, unsigned real_subshot, int diag_id, int host_id,
                             int note_id, int res_status, const char* res_comment);
  int update_replicate_queue(unsigned real_arcshot, unsigned real_subshot, int diag_id, int host_id,
                             int note_id, int res_status);
  int update_replicate_queue(unsigned real_arcshot, unsigned real_subshot, int diag_id, int host_id,
                             int note_id, int new_host_id, int new_note_id, int res_status);
  int update_copy_queue(unsigned real_arcshot, unsigned real_subshot, int diag_id, int host_id,
                        int note_id, int res_status, const char* res_comment);
  int update_backup_replicated(unsigned real_arcshot, unsigned real_subshot, int diag_id,
                               int host_id, int note_id);
  int update_backup_file_len(unsigned real_arcshot, unsigned real_subshot, int diag_id, int host_id,
                             int note_id, long file_len);
  int update_backup_migrate(unsigned real_arcshot, unsigned real_subshot, int diag_id, int host_id,
                            int note_id, int new_host_id, int new_note_id);
  int update_last_bdm_no(int bdm_no);
  int update_last_copy_no(int bdm_no);
  int delete_update_replicate_queue(const char* res_comment);
  int delete_update_copy_queue(const char* res_comment);
  // 0 and the counter for one row of one column; -1 otherwise (output untouched).
  int get_last_bdm_no(int* bdm_no);
  int get_last_copy_no(int* bdm_no);

  // Access grants and user keys. -1 without a connection (nothing sent), -9 failed, -2 no
  // grant or no such user. Site, diagnostic and mail texts match without regard to letter
  // case and only themselves ("%" and "_" are not wildcards).
  int retrieveAuthorizedSite(int user_id, const char* site);
  // count is -1 unless 0 is returned.
  int retrieveAuthorizedSiteCount(int user_id, int& count);
  int retrieveAuthorizedData(int user_id, const char* site, const char* diag);
  int retrieveAuthorizedData(int user_id, int site_id, int diag_id);
  int dbstoreRegistData(int user_id, const char* site, const char* diag);
  // *key: a new copy (delete[]) of the first row's key; valid keys only unless `any`.
  int getPubkey(const char* mail, char** key, bool any);
  // *valid: 1 true, 0 false, -1 otherwise.
  int getPubkey(const char* mail, char** key, char** updated, int* user_id, int* valid);
  // Updates the key of a known mail or inserts a new user; 0 or -1 (rolled back). The
  // comment is only needed for a new user (null: a new user is refused with -1).
  int add_user_pubkey(const char* mail, const char* principal, const char* comment,
                      const char* key);

 private:
  VDZ_DB_HIDDEN CRDBres* shapedRead(const std::string& sql, int columns, const char* table);
  VDZ_DB_HIDDEN CRDBres* plainRead(const std::string& sql);
  VDZ_DB_HIDDEN int plainStatus(const std::string& sql);
  VDZ_DB_HIDDEN int grantData(int user_id, const char* site, const char* diag, const char* column);
  VDZ_DB_HIDDEN bool quotePattern(const char* text, std::string& out);

 public:
  // END registration, queue and grant writes

  // Transaction locks are taken only while this is set (never inside the libraries).
  static std::atomic<bool> isThreads;

 private:
  // Statement building, shared by every query file of this class. The escaping runs under
  // the statement lock on the client's own connection; false when it failed (no
  // connection, text refused): the query then sends nothing.
  VDZ_DB_HIDDEN bool quoteLiteral(const char* text, std::string& out);
  // "shot_" + the site in lower case, as a quoted identifier.
  VDZ_DB_HIDDEN bool siteShotTable(const char* site, std::string& out);
  VDZ_DB_HIDDEN static std::string sqlFormat(const char* format, ...)
      __attribute__((format(printf, 1, 2)));
  // Runs a location statement and fills records from rows of `columns` columns.
  VDZ_DB_HIDDEN int fetchLocations(const std::string& sql, bool timed, long long timeout,
                                   int columns, unsigned alias_subshot, Calias_arc_shot_data** list,
                                   int* count);

 protected:
  std::mutex mtxStatement;
  CIndexDBOwnedLock mtxUse;
  CIndexDBOwnedLock mtxTransaction;
  CIndexDBOwnedLock mtxExplicitTransaction;
  int statementTimeout;
  DYN_TABLE_SET dynTable;
};

#endif
