// Result rows as the index and setup clients read them: the first byte picks a group of
// queries, the rest is the answer every statement of the group gets (see rows_result.h).
// Names, ids, locations, timing rows and lists must come out as the rows hold them, cut
// to their buffers, which end exactly where they must.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CDMODHostInfo.h"
#include "CIndexDBbase.h"
#include "CItemInt.h"
#include "CSetupDBComm.h"
#include "CSetupItems.h"
#include "Calias_arc_shot_data.h"
#include "rows_result.h"

namespace {

// Runs one group of client queries against a prepared answer and aborts when a result breaks its
// contract. The entry point parses the answer, builds an Index or Setup client that borrows it,
// and hands the client to one of the group functions. Some results go through check; other calls
// discard theirs and are run for the memory errors they may raise. Returned lists, texts and
// CRDBres objects belong to the caller, so the groups free what they get.
void check(bool ok) {
  if (!ok) std::abort();
}

// Opening and closing do nothing and report success, because the connection handle never
// connected; queries still get rows, since Client answers ExecSql from the stored answer.
class Index : public fuzz_rows::Client<CIndexDBbase> {
 public:
  using Client::Client;
  int open() override { return 0; }
  int open_begin() override { return 0; }
  int open(const char*) override { return 0; }
  void close() override {}
  void close_end() override {}
  void close(bool) override {}
  void close_end(bool) override {}
  bool is_open() override { return true; }
  int is_open_with_query() override { return 1; }
};

using Setup = fuzz_rows::Client<CSetupDBComm>;

// A heap buffer of exactly n bytes, so that a write past it faults.
struct Exact {
  // n must be at least 1 for this first write. The empty text it leaves keeps strlen valid when a
  // query writes nothing.
  explicit Exact(size_t n) : p(static_cast<char*>(std::malloc(n))) { p[0] = '\0'; }
  ~Exact() { std::free(p); }
  char* p;
};

// On failure the list must be null and the count still the -1 that locations set. On success there
// is one entry per row, a short last row included: 7 cells in 3 columns give rows() = (7 + 2) / 3
// = 3. Zero rows must be reported as a failure.
void checkLocations(int rc, Calias_arc_shot_data* list, int count, const fuzz_rows::Answer& a) {
  if (rc != 0) {
    check(list == nullptr && count == -1);
    return;
  }
  check(list != nullptr && count == a.rows() && count > 0);
  for (int i = 0; i < count; ++i) {
    // host may be null, but media and note may not. Each strlen runs to the terminator, so a
    // missing one shows up as an overread.
    check(list[i].media && list[i].note);
    (void)std::strlen(list[i].media);
    if (list[i].host) (void)std::strlen(list[i].host);
  }
  delete[] list;
}

void locations(Index& db, const fuzz_rows::Answer& a, uint8_t which) {
  Calias_arc_shot_data* list = nullptr;
  int count = -1;
  int rc;
  switch (which % 6) {
    case 0: rc = db.get_retrieve_to(70, 1, 38001, &list, &count, "tkv", 0); break;
    case 1: rc = db.get_retrieve(70, 1, 38001, &list, &count, "tkv", 0); break;
    case 2: rc = db.get_retrieve_to_wait(70, 1, 38001, &list, &count, "tkv", 0, 5); break;
    case 3: rc = db.get_retrieve_all_subshot(70, 38001, &list, &count, "tkv"); break;
    case 4: rc = db.get_retrieve_range_subshot(70, 38001, &list, &count, "tkv", 1, 3); break;
    default: rc = db.get_alias_shot(70, 1, 38001, &list, &count); break;
  }
  checkLocations(rc, list, count, a);
}

void paths(Index& db, uint8_t which) {
  // which is at most 31 here, so sizes run from 1 to 32; at size 1 only the empty text fits.
  // Selector byte 25 gives which 3 and size 4.
  const int size = 1 + which % 40;
  Exact diag(static_cast<size_t>(size)), note(static_cast<size_t>(size));
  unsigned arc = 0, sub = 0;
  if (db.get_base_path_for_shot("tkv", "Magnetics", 70, 1, &arc, &sub, diag.p, size, note.p,
                                size) == 0)
    check(std::strlen(diag.p) < static_cast<size_t>(size) &&
          std::strlen(note.p) < static_cast<size_t>(size));
  int realSub = 0;
  if (db.get_retrieve_2(70, 1, 38001, "tkv", 0, &arc, &realSub, note.p, size) == 0)
    check(std::strlen(note.p) < static_cast<size_t>(size));
}

void lookups(Index& db) {
  Exact name(INDEX_DB_NAME_BUFFER_SIZE);
  int hostId = 0, status = 0;
  (void)db.get_site_id("tkv");
  // The buffer is checked on a positive result here, but on zero or more for get_diag_id_ilike.
  if (db.get_site_name(1, name.p) > 0) check(std::strlen(name.p) < INDEX_DB_NAME_BUFFER_SIZE);
  (void)db.get_max_site_id();
  (void)db.get_diag_id2("Magnetics", 1, &hostId, &status);
  if (db.get_diag_id_ilike("magnetics", 1, &hostId, name.p, &status) >= 0)
    check(std::strlen(name.p) < INDEX_DB_NAME_BUFFER_SIZE);
  (void)db.get_diag_name(38001, name.p);
  (void)db.get_host_id_from_diag("Magnetics");
  (void)db.get_max_diag_id(4);
  char* host = nullptr;
  if (db.get_host_name(70031, &host) == 0) check(host != nullptr);
  delete[] host;
  (void)db.get_media_id("vol1");
  (void)db.get_note_name(1, name.p);
  unsigned arc = 0, sub = 0;
  (void)db.get_alias_shot_no(70, 1, 38001, 1, &arc, &sub);
  (void)db.check_shot_index(70, 1, 38001);
  (void)db.get_max_regist_no(70, 1, 38001);
  int port = 0;
  (void)db.get_ferryd_port("vol1", &port);
  char* param = nullptr;
  int value = 0;
  if (db.get_env_param_value("FerrydVXPort", &param, &value) == 0) check(param != nullptr);
  delete[] param;
  CSecondaryItemInt items;
  items.setParamName("FerrydVXPort");
  (void)db.get_env_scondary_item_int(items);
}

void timing(Index& db) {
  for (CRDBres* r : {db.get_DTS_information(38001, 123456, 1, 1, 1),
                     db.get_DTS_parameters(123456, 1, 70031, "DMOD0"),
                     db.get_DTSTBL(70031, "DMOD0", 123456, 1), db.get_DTSinfo(38001, 123456, 1, 1),
                     db.get_dmod_diag_shot("DTS1.lab", "DMOD0", 123456, 1)}) {
    // Required even when the statement fails and the answer yields no PGresult at all.
    check(r != nullptr);
    // A null value is skipped; other text cannot exceed kMaxCell, because Answer::read cuts cells
    // there.
    for (int i = 0; i < r->GetLines(); ++i)
      for (int c = 0; c < r->GetFields(); ++c)
        if (const char* v = r->GetValue(i, c)) check(std::strlen(v) <= fuzz_rows::kMaxCell);
    delete r;
  }
  (void)db.get_DTS_Last_Channel(38001, 123456, 1);
  (void)db.get_DTS_HostID("DTS1.lab");
  (void)db.get_DTS_CAMACID("CamacCrate");
  CDMODHostInfo* list = nullptr;
  int count = -1;
  if (db.get_dtsenv("TimingDiag", &list, &count) == 0) {
    check(list != nullptr && count > 0);
    for (int i = 0; i < count; ++i)
      check(std::strlen(list[i].hostname) < CDMODHostInfo::kTextSize &&
            std::strlen(list[i].dvddiagname[5]) < CDMODHostInfo::kTextSize);
    delete[] list;
  } else {
    // Unlike in the location queries, a failure here must set the count to 0, so the initial -1
    // may not survive.
    check(count == 0);
  }
}

template <typename T>
void freeAll(std::vector<T*>& v) {
  for (T* p : v) delete p;
  v.clear();
}

void setupLists(Setup& db) {
  int id = 0, host = 0;
  (void)db.get_site_id("tkv", &id);
  (void)db.get_host_id_l("dm01", &id);
  (void)db.get_diag_id("Magnetics", "tkv", &id);
  char diag[] = "Magnetics";
  (void)db.get_diag_base_attribute(diag, &id, &host);
  (void)db.query_count("diag", "site_id=1");
  // Both queries fill this one vector, and its texts are arrays, so they need delete[] where
  // freeAll would use delete.
  std::vector<char*> names;
  (void)db.get_site(names);
  (void)db.get_diag_list_in_site("tkv", names);
  for (char* n : names) delete[] n;
  std::vector<CModTypeItem*> types;
  (void)db.get_module_type(types);
  freeAll(types);
  std::vector<CCamTypeItem*> cameras;
  (void)db.get_camera_type(cameras);
  freeAll(cameras);
  std::vector<CModListItem*> modules;
  (void)db.get_module_list("Magnetics", "tkv", modules);
  freeAll(modules);
  std::vector<CAPVmodule*> apv;
  (void)db.get_apv_modules_in_diag("Magnetics", apv);
  freeAll(apv);
  std::vector<CAPVadjustment*> adjust;
  (void)db.get_apv_adjustment(1, adjust);
  freeAll(adjust);
  std::vector<std::string> in{"DMOD0"}, out;
  (void)db.retrieve_v_dmod(&in, &out);
  (void)db.retrieve_dmod_in_site("tkv", &out);
  (void)db.retrieve_dmod(&in, &out);
  // A null result is accepted here, as delete ignores it; timing insists on an object.
  for (CRDBres* r :
       {db.get_monitor_list(2), db.get_dmod_list(2), db.get_dmod_diag_shot("Magnetics", 70, 1),
        db.get_shothistory("Magnetics", 70, 1)})
    delete r;
  // Buffers as large as any column text can be.
  std::vector<std::unique_ptr<Exact>> cols;
  char* outs[6];
  for (char*& o : outs) {
    // 4096 bytes of text plus the terminator. Each Exact sits behind a unique_ptr, so growing cols
    // moves only the pointers and the addresses in outs stay valid.
    cols.emplace_back(new Exact(fuzz_rows::kMaxCell + 1));
    o = cols.back()->p;
  }
  (void)db.find_module_in_diag("a", "b", "c", outs[0], outs[1], outs[2], outs[3], outs[4], outs[5]);
}

}  // namespace

// The first byte serves twice: its remainder by 6 picks the group, its upper five bits the
// variant. Byte 42 gives group 0 and which 5, so locations calls get_alias_shot.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 16) return 0;
  // Each client keeps only a pointer to this object, so it must outlive them.
  fuzz_rows::Answer answer;
  if (!answer.read(data + 1, size - 1)) return 0;
  const uint8_t which = data[0] >> 3;
  switch (data[0] % 6) {
    case 0: {
      Index db(&answer);
      locations(db, answer, which);
      break;
    }
    case 1: {
      Index db(&answer);
      paths(db, which);
      break;
    }
    case 2: {
      Index db(&answer);
      lookups(db);
      break;
    }
    case 3: {
      Index db(&answer);
      timing(db);
      break;
    }
    default: {
      Setup db(&answer);
      setupLists(db);
      break;
    }
  }
  return 0;
}
