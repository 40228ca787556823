// Lookups, lists, registrations, removals and maintenance statements of the setup client.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "CSetupDBComm.h"
#include "DBWrite.h"
#include "TextCopy.h"

namespace {

// Converts through atoi, so SQL NULL, a null text and text that doesn't begin with a number all
// come out as 0. A caller can't tell these from a stored 0.
int fieldInt(CRDBres& r, int row, int column) {
  const char* v = r.GetIsNull(row, column) ? nullptr : r.GetValue(row, column);
  return v ? std::atoi(v) : 0;
}

// A column text as the items take it (null for SQL NULL or a missing column).
const char* fieldText(CRDBres& r, int row, int column) {
  // The pointer is passed on without a copy, so it is used only while the result object still
  // exists. Callers that keep the text build their item or string from it inside the row callback.
  return r.GetIsNull(row, column) ? nullptr : r.GetValue(row, column);
}

int statusOf(CRDBComm& db, const std::string& sql) {
  // The result lives only until the return, and just its status survives. The number of rows
  // touched is not looked at, so a caller cannot learn from here whether a DELETE or UPDATE
  // matched something.
  CRDBres r(db.ExecSql(sql.c_str()));
  return r.status;
}

}  // namespace

// Common tail of the name-to-id lookups. It gives -1 when the connection is not open, the
// statement's own status when that failed, -2 when the answer has the wrong shape, and 0 on
// success. Only success writes `*out`, so a default set by the caller survives every failure; the
// set_ methods below build on this.
int CSetupDBComm::lookupId(const std::string& sql, int columns, int* out) {
  if (!IsOpen()) return -1;
  CRDBres r(ExecSql(sql.c_str()));
  if (r.status != 0) return r.status;
  // No row and several rows both end in -2, because neither names a single id. `columns` must
  // equal the number of columns in the caller's SELECT list, otherwise a good answer is refused
  // here too.
  if (r.GetLines() != 1 || r.GetFields() != columns || r.GetIsNull(0, 0)) return -2;
  if (out) *out = fieldInt(r, 0, 0);
  return 0;
}

int CSetupDBComm::get_site_id(const char* site_name, int* site_id) {
  std::string q;
  // Quoting is tried only on an open connection. When it is closed, `q` stays empty and the
  // statement built from it is never sent, since lookupId returns -1 first. A closed connection is
  // therefore reported as -1 and not as the -9 of a text that can't be quoted.
  if (IsOpen() && !quoteLiteral(site_name, q)) return -9;
  return lookupId(sqlFormat("SELECT site_id FROM site WHERE site_name=%s;", q.c_str()), 1, site_id);
}

int CSetupDBComm::get_host_id(const char* host_name, int* host_id) {
  std::string q;
  if (IsOpen() && !quoteLiteral(host_name, q)) return -9;
  // Both sides are lowered, so "HostA" finds "hosta". Only host_id is read from the answer;
  // host_name is selected as well, which is why the column count passed on is 2.
  return lookupId(sqlFormat("SELECT host_id,host_name FROM host WHERE "
                            "lower(host_name)=lower(%s);",
                            q.c_str()),
                  2, host_id);
}

// Finds a host stored with a domain from its short name: "abc" becomes the pattern "abc.%", which
// matches "ABC.lab" but neither "abc" alone nor "abcd.lab". If two domains hold the same short
// name, lookupId answers -2.
int CSetupDBComm::get_host_id_l(const char* host_name, int* host_id) {
  std::string q;
  // The name matches itself only; the dot and any domain follow it.
  std::string pattern;
  // A null name leaves the pattern empty and is turned into -9 further down, but only on an open
  // connection; on a closed one lookupId still gets to answer -1.
  if (host_name) {
    try {
      for (const char* p = host_name; *p; ++p) {
        // "%" and "_" are wildcards in LIKE and the backslash is its escape sign, so each gets a
        // backslash in front. The name "a_b" gives "a\_b.%"; without the escape it would also
        // match "axb.lab".
        if (*p == '%' || *p == '_' || *p == '\\') pattern += '\\';
        pattern += *p;
      }
      pattern += ".%";
    } catch (...) {
      // Growing the string can throw when memory runs out; that becomes the same -9 as a name that
      // can't be quoted.
      return -9;
    }
  }
  if (IsOpen() && (!host_name || !quoteLiteral(pattern.c_str(), q))) return -9;
  return lookupId(sqlFormat("SELECT host_id,host_name FROM host WHERE lower(host_name) like "
                            "lower(%s);",
                            q.c_str()),
                  2, host_id);
}

int CSetupDBComm::get_diag_id(const char* diag_name, int* diag_id) {
  std::string q;
  // The name is searched across all sites. If diagroot holds it for two sites, the two rows make
  // lookupId answer -2; the overloads that take a site narrow the search.
  if (IsOpen() && !quoteLiteral(diag_name, q)) return -9;
  return lookupId(sqlFormat("SELECT diag_id FROM diagroot WHERE diag_name=%s;", q.c_str()), 1,
                  diag_id);
}

int CSetupDBComm::get_diag_id(const char* diag_name, const char* site_name, int* diag_id) {
  std::string qd, qs;
  if (IsOpen() && (!quoteLiteral(diag_name, qd) || !quoteLiteral(site_name, qs))) return -9;
  // The join resolves the site name within the same statement, so an unknown site simply yields no
  // row and -2, with no separate site lookup.
  return lookupId(sqlFormat("SELECT diag_id FROM diagroot,site WHERE diag_name=%s and "
                            "diagroot.site_id=site.site_id and site_name=%s;",
                            qd.c_str(), qs.c_str()),
                  1, diag_id);
}

int CSetupDBComm::get_diag_id(const char* diag_name, int site_id, int* diag_id) {
  std::string q;
  if (IsOpen() && !quoteLiteral(diag_name, q)) return -9;
  return lookupId(sqlFormat("SELECT diag_id FROM diagroot WHERE diag_name=%s and site_id=%d;",
                            q.c_str(), site_id),
                  1, diag_id);
}

// Differs from get_diag_id with the same parameters only in the table: this one reads diag, the
// other diagroot. del_diag needs both answers, so the two must not be swapped.
int CSetupDBComm::get_DIAG_ID(const char* diag_name, int site_id, int* diag_id) {
  std::string q;
  if (IsOpen() && !quoteLiteral(diag_name, q)) return -9;
  return lookupId(
      sqlFormat("SELECT diag_id FROM diag WHERE diag_name=%s and site_id=%d;", q.c_str(), site_id),
      1, diag_id);
}

// Shared by the three get_diag_base_attribute overloads, whose SELECT lists must keep the order
// diag_id, host_id, dgtype_id. The third column counts towards the shape check but is not handed
// out. A NULL host_id is reported as 0, and either output pointer may be null.
int CSetupDBComm::baseAttribute(const std::string& sql, int* diag_id, int* host_id) {
  CRDBres r(ExecSql(sql.c_str()));
  if (r.status != 0) return r.status;
  if (r.GetLines() != 1 || r.GetFields() != 3) return -2;
  if (diag_id) *diag_id = fieldInt(r, 0, 0);
  if (host_id) *host_id = fieldInt(r, 0, 1);
  return 0;
}

int CSetupDBComm::get_diag_base_attribute(char* diag_name, int* diag_id, int* host_id) {
  std::string q;
  if (!quoteLiteral(diag_name, q)) return -9;
  return baseAttribute(
      sqlFormat("SELECT diag_id,host_id,dgtype_id FROM diag WHERE diag_name=%s;", q.c_str()),
      diag_id, host_id);
}

int CSetupDBComm::get_diag_base_attribute(char* diag_name, char* site_name, int* diag_id,
                                          int* host_id) {
  std::string qd, qs;
  if (!quoteLiteral(diag_name, qd) || !quoteLiteral(site_name, qs)) return -9;
  // For an unknown site the subselect yields NULL, the comparison matches nothing, and the result
  // is -2 as for an unknown name.
  return baseAttribute(sqlFormat("SELECT diag_id,host_id,dgtype_id FROM diag WHERE diag_name=%s "
                                 "AND site_id=(SELECT site_id FROM site WHERE site_name=%s);",
                                 qd.c_str(), qs.c_str()),
                       diag_id, host_id);
}

int CSetupDBComm::get_diag_base_attribute(char* diag_name, int site_id, int* diag_id,
                                          int* host_id) {
  std::string q;
  if (!quoteLiteral(diag_name, q)) return -9;
  return baseAttribute(sqlFormat("SELECT diag_id,host_id,dgtype_id FROM diag WHERE diag_name=%s "
                                 "AND site_id=%d ;",
                                 q.c_str(), site_id),
                       diag_id, host_id);
}

int CSetupDBComm::query_count(const char* table, const char* condition) {
  return vdzdb::queryCount(*this, table, condition);
}

int CSetupDBComm::get_cnt_diag_at_site(int site_id) {
  return query_count("diag", sqlFormat("site_id=%d", site_id).c_str());
}

// ---- Lists. Every element is made after the statement succeeded with rows, so a failure
// leaves the caller's vector as it was. ----

int CSetupDBComm::eachRow(const std::string& sql, const std::function<void(CRDBres&, int)>& row) {
  // Calls `row` once for each line, in the order of the result. An answer without rows is -2, not
  // 0, so callers must expect that code for a list that is merely empty.
  CRDBres r(ExecSql(sql.c_str()));
  if (r.status != 0) return r.status;
  if (r.GetLines() < 1) return -2;
  // The callbacks allocate with new and push_back, which may throw; the exception stops here and
  // is reported as -2.
  try {
    for (int i = 0; i < r.GetLines(); ++i) row(r, i);
  } catch (...) {
    return -2;
  }
  return 0;
}

int CSetupDBComm::get_site(std::vector<char*>& names) {
  // The text is copied because the result object is gone once eachRow returns. No pointer to the
  // copy is kept here, so whoever holds the vector also has to release its elements.
  return eachRow("SELECT site_name FROM site ORDER BY site_id;",
                 [&](CRDBres& r, int i) { names.push_back(vdz::copyText(fieldText(r, i, 0))); });
}

int CSetupDBComm::get_diag_list_in_site(const char* site_name, std::vector<char*>& names) {
  // The result arrives as a heap object that this method must delete. All paths after the null
  // check, including the catch, run down to that single delete.
  CRDBres* r = get_diags_in_diagroot(site_name);
  if (!r) return -2;
  int rc = r->status;
  try {
    // Testing `rc` in the condition skips the loop for a failed statement. Unlike the lists built
    // on eachRow, an answer without rows returns 0 here and adds nothing.
    for (int i = 0; rc == 0 && i < r->GetLines(); ++i) {
      names.push_back(vdz::copyText(fieldText(*r, i, 0)));
    }
  } catch (...) {
    rc = -2;
  }
  delete r;
  return rc;
}

int CSetupDBComm::get_module_type(std::vector<CModTypeItem*>& types) {
  return eachRow(
      "SELECT id,type_dfe_id,name from type_module WHERE valid=true Order by "
      "type_dfe_id,name;",
      [&](CRDBres& r, int i) {
        // The constructor wants the name before the second number, while the SELECT delivers it
        // last; hence the column order 0, 2, 1.
        types.push_back(new CModTypeItem(fieldInt(r, i, 0), fieldText(r, i, 2), fieldInt(r, i, 1)));
      });
}

int CSetupDBComm::get_camera_type(std::vector<CCamTypeItem*>& types) {
  return eachRow("SELECT camera_id,camera_name FROM gige_camera ORDER BY camera_id;",
                 [&](CRDBres& r, int i) {
                   types.push_back(new CCamTypeItem(fieldInt(r, i, 0), fieldText(r, i, 1)));
                 });
}

// `function` goes into the FROM clause as it is, because a function name can't be a quoted
// literal; the two callers pass fixed names. `key` is quoted. The join with type_module drops
// modules whose type has no row there, so an unknown type shortens the list instead of failing it.
int CSetupDBComm::moduleList(const char* function, const char* key, const char* site,
                             std::vector<CModListItem*>& modules) {
  std::string q;
  if (!quoteLiteral(key, q)) return -9;
  return eachRow(
      sqlFormat("SELECT m.diag,m.module_name,m.module_type,m.module_group, m.module_act,"
                "m.module_opt1,m.module_opt2,t.name  FROM %s(%s) as m, type_module as t WHERE "
                "m.module_type = t.id;",
                function, q.c_str()),
      [&](CRDBres& r, int i) {
        // `site` is the caller's text, not a database value. The column numbers follow the SELECT
        // list, with module_act (4) moved to the end of the constructor call; a change to either
        // list has to be made in both.
        modules.push_back(new CModListItem(
            site, fieldText(r, i, 0), fieldText(r, i, 1), fieldInt(r, i, 2), fieldInt(r, i, 3),
            fieldText(r, i, 5), fieldText(r, i, 6), fieldText(r, i, 7), fieldInt(r, i, 4)));
      });
}

int CSetupDBComm::get_module_list(const char* diag_name, const char* site_name,
                                  std::vector<CModListItem*>& modules) {
  return moduleList("get_module_in_diag", diag_name, site_name, modules);
}

int CSetupDBComm::get_module_list_in_site(const char* site_name,
                                          std::vector<CModListItem*>& modules) {
  // The site name serves twice, as the argument of the database function and as the site text
  // stored in each item.
  return moduleList("get_module_in_site", site_name, site_name, modules);
}

int CSetupDBComm::get_apv_modules_in_diag(const char* diag_name,
                                          std::vector<CAPVmodule*>& modules) {
  std::string q;
  if (!quoteLiteral(diag_name, q)) return -9;
  // Only rows marked valid are listed. The subselect must yield at most one diag_id: a name
  // present twice in diag makes the whole statement fail, and an unknown one gives no rows and so
  // -2.
  return eachRow(
      sqlFormat("SELECT apv_id,module_type,ip_address FROM apv_modules WHERE "
                "valid=true AND diag_id =(SELECT diag_id FROM diag WHERE "
                "diag_name=%s);",
                q.c_str()),
      [&](CRDBres& r, int i) {
        const char* ip = fieldText(r, i, 2);
        // A NULL address is replaced by an empty text, so the constructor does not receive a null
        // pointer.
        modules.push_back(new CAPVmodule(fieldInt(r, i, 0), fieldInt(r, i, 1), ip ? ip : ""));
      });
}

int CSetupDBComm::get_apv_adjustment(int apv_id, std::vector<CAPVadjustment*>& settings) {
  // The vector follows the odr column, so the settings reach the caller in their stored sequence.
  // Address and value are passed on as text without conversion.
  return eachRow(sqlFormat("SELECT reg_addr, reg_val FROM apv_adjusted_values WHERE apv_id=%d "
                           "order by odr;",
                           apv_id),
                 [&](CRDBres& r, int i) {
                   settings.push_back(new CAPVadjustment(fieldText(r, i, 0), fieldText(r, i, 1)));
                 });
}

namespace {
// Takes over the array made by elementsToArrayString and frees it, so callers handle a plain
// string. A null result becomes an empty text, which the callers report as -9 before sending
// anything.
std::string arrayText(char* made) {
  std::string s = made ? made : "";
  delete[] made;
  return s;
}
}  // namespace

int CSetupDBComm::retrieve_v_dmod(std::vector<std::string>* names, std::vector<std::string>* out) {
  std::string array = arrayText(CRDBres::elementsToArrayString(names));
  if (array.empty()) return -9;
  return eachRow(sqlFormat("SELECT * from retrieve_v_dmods( %s );", array.c_str()),
                 [&](CRDBres& r, int i) {
                   // Without an output vector the statement has still been run, and the caller
                   // learns from the return code whether there were rows.
                   if (!out) return;
                   const char* a = fieldText(r, i, 0);
                   const char* b = fieldText(r, i, 1);
                   // Each row adds two strings, so 3 rows add 6, and row i of an initially empty
                   // vector sits at 2*i and 2*i+1. NULL is stored as an empty text rather than
                   // skipped, which keeps the pairs aligned.
                   out->push_back(a ? a : "");
                   out->push_back(b ? b : "");
                 });
}

// For database functions that return one array as a single value. Anything but one row with one
// column is -2. A NULL value counts as success and leaves `out` unchanged, so 0 does not promise
// that something was added.
int CSetupDBComm::arrayAnswer(const std::string& sql, std::vector<std::string>* out) {
  CRDBres r(ExecSql(sql.c_str()));
  if (r.status != 0) return r.status;
  if (r.GetLines() != 1 || r.GetFields() != 1) return -2;
  if (out && !r.GetIsNull(0, 0)) CRDBres::arrayElementToString(r.GetValue(0, 0), out);
  return 0;
}

int CSetupDBComm::retrieve_dmod_in_site(const char* site_name, std::vector<std::string>* out) {
  std::string q;
  if (!quoteLiteral(site_name, q)) return -9;
  return arrayAnswer(sqlFormat("SELECT retrieve_dmod_in_site(%s);", q.c_str()), out);
}

int CSetupDBComm::retrieve_dmod(std::vector<std::string>* names, std::vector<std::string>* out) {
  std::string array = arrayText(CRDBres::elementsToArrayString(names));
  if (array.empty()) return -9;
  return arrayAnswer(sqlFormat("SELECT retrieve_dmod( %s );", array.c_str()), out);
}

int CSetupDBComm::retrieve_dmod(std::vector<char*>* names, std::vector<std::string>* out) {
  // Same steps as the overload above; only the element type of the name list differs, and
  // elementsToArrayString has an overload for each.
  std::string array = arrayText(CRDBres::elementsToArrayString(names));
  if (array.empty()) return -9;
  return arrayAnswer(sqlFormat("SELECT retrieve_dmod( %s );", array.c_str()), out);
}

// ---- Result sets. ----

CRDBres* CSetupDBComm::get_monitor_list(int site_id) {
  // Ids are searched in a window derived from the site. Site 3 gives base 20000, and the strict
  // comparisons keep 20001 to 20999. The cast comes before the subtraction and the product, so a
  // large site_id does not overflow int.
  long long base = 10000LL * (static_cast<long long>(site_id) - 1);
  // The innermost query finds the highest n_history for each diag, and active=1 is tested on that
  // version alone: a diag whose newest setup is inactive is left out even if an older one was
  // active. The LEFT JOIN keeps a diag whose host_id has no host row, with a NULL host_name, while
  // host_id 0 is excluded.
  return setupRead(
      sqlFormat("SELECT diag_id,diag_name,dg.host_id ,ht.host_name FROM diag AS dg LEFT JOIN "
                "host AS ht ON dg.host_id=ht.host_id WHERE diag_id in (SELECT d.diag_id FROM "
                "diagnostics AS d, (SELECT diag_id, MAX(n_history) AS hist FROM diagnostics "
                "WHERE diag_id in (SELECT diag_id FROM diag WHERE diag_id > %lld AND diag_id < "
                "%lld AND site_id=%d) GROUP BY diag_id) AS dh WHERE d.diag_id=dh.diag_id AND "
                "d.n_history=dh.hist AND d.active=1) AND dg.host_id <>0 ORDER BY diag_name;",
                base, base + 1000, site_id),
      nullptr, false, 4, false, false);
}

CRDBres* CSetupDBComm::get_dmod_list(int site_id) {
  return setupRead(sqlFormat("SELECT host_name,mod_name,diag_list,site_id FROM demodulator where "
                             "site_id=%d AND active=1;",
                             site_id),
                   nullptr, false, 4, false, false);
}

int CSetupDBComm::find_module_in_diag(const char* key1, const char* key2, const char* key3,
                                      char* module_type, char* module_group, char* module_act,
                                      char* module_opt1, char* module_opt2, char* type_name) {
  std::string q1, q2, q3;
  if (!quoteLiteral(key1, q1) || !quoteLiteral(key2, q2) || !quoteLiteral(key3, q3)) return -9;
  CRDBres r(ExecSql(sqlFormat("SELECT m.module_type,m.module_group, m.module_act,m.module_opt1,"
                              "m.module_opt2,t.name  FROM find_module_in_diag(%s,%s,%s) as m, "
                              "type_module as t WHERE m.module_type = t.id;",
                              q1.c_str(), q2.c_str(), q3.c_str())
                        .c_str()));
  if (r.status != 0) return r.status;
  // The three keys are expected to name one module. None found gives -2 and more than one gives
  // -4, and in both cases the output texts stay untouched.
  if (r.GetLines() < 1) return -2;
  if (r.GetLines() > 1) return -4;
  // The order must match the SELECT list, because the index `c` picks both the column and the
  // destination. A null destination is skipped, and a NULL column is written as an empty text.
  char* outs[] = {module_type, module_group, module_act, module_opt1, module_opt2, type_name};
  for (int c = 0; c < 6; ++c) {
    if (!outs[c]) continue;
    const char* v = r.GetValue(0, c);
    if (!v) v = "";
    std::memcpy(outs[c], v, std::strlen(v) + 1);
  }
  return 0;
}

// ---- Registration when absent. ----

int CSetupDBComm::set_site(const char* site_name, int site_id, bool return_existing) {
  // get_site_id writes `found` only when it succeeds, so the -1 set here marks a name without a
  // usable row. An existing site gives its id or -21, depending on `return_existing`, and nothing
  // is inserted.
  int found = -1;
  get_site_id(site_name, &found);
  if (found > 0) return return_existing ? found : -21;
  std::string q;
  if (!quoteLiteral(site_name, q)) return -9;
  return vdzdb::insertedId(
      *this, sqlFormat("INSERT INTO site(site_id,site_name) VALUES( %d,%s)", site_id, q.c_str()),
      site_id);
}

int CSetupDBComm::set_host(const char* host_name, const char* address, int host_id, int,
                           bool return_existing) {
  int found = -1;
  get_host_id(host_name, &found);
  if (found >= 0) return return_existing ? found : -21;
  // A given address is cut to its first 126 characters. Without one, the address is looked up from
  // the host name, so that call depends on name resolution.
  std::string addr = address ? std::string(address).substr(0, 126) : vdzdb::resolveIPv4(host_name);
  std::string qh, qa;
  if (!quoteLiteral(host_name, qh) || !quoteLiteral(addr.c_str(), qa)) return -9;
  return vdzdb::insertedId(
      *this,
      sqlFormat("INSERT INTO host(host_id,host_name,host_address) VALUES( %d,%s,%s)", host_id,
                qh.c_str(), qa.c_str()),
      host_id);
}

int CSetupDBComm::set_diag(const char* diag_name, int diag_id, int host_id, int site_id,
                           int dgtype_id, bool return_existing) {
  int found = -1;
  // The search covers the name within this site only, so the same diag_name registered at another
  // site does not stop the insert.
  get_DIAG_ID(diag_name, site_id, &found);
  if (found >= 0) return return_existing ? found : -21;
  std::string q;
  if (!quoteLiteral(diag_name, q)) return -9;
  return vdzdb::insertedId(*this,
                           sqlFormat("INSERT INTO diag(diag_id,diag_name,host_id,dgtype_id,"
                                     "site_id)VALUES( %d,%s,%d,%d,%d)",
                                     diag_id, q.c_str(), host_id, dgtype_id, site_id),
                           diag_id);
}

// ---- Removal with refusal. ----

int CSetupDBComm::del_site(const char* site_name, int* site_id) {
  // Removes a site only when no diag row refers to it. 0 means the site was deleted or not found,
  // a positive value is the number of diag rows that keep it, and a negative one is an error code.
  int id = 0;
  int rc = get_site_id(site_name, &id);
  if (rc == -2) return 0;
  if (rc < 0) return rc;
  // The id is handed out before the check, so the caller has it even when the removal is refused.
  if (site_id) *site_id = id;
  int n = get_cnt_diag_at_site(id);
  // If 3 diag rows still carry this site_id, 3 is returned and no DELETE is sent.
  if (n != 0) return n;
  std::string q;
  if (!quoteLiteral(site_name, q)) return -9;
  return statusOf(*this, sqlFormat("DELETE FROM site WHERE site_name=%s;", q.c_str()));
}

int CSetupDBComm::del_site(int site_id) {
  // Applies the same refusal as the overload by name but does not look the site up first.
  int n = get_cnt_diag_at_site(site_id);
  if (n != 0) return n;
  return statusOf(*this, sqlFormat("DELETE FROM site WHERE site_id=%d;", site_id));
}

int CSetupDBComm::del_diag(const char* diag_name, int site_id, int* diag_id) {
  int id = 0;
  int rc = get_DIAG_ID(diag_name, site_id, &id);
  if (rc == -2) return 0;
  if (rc < 0) return rc;
  if (diag_id) *diag_id = id;
  int rootId = 0;
  // A diagroot row with the same name and site blocks the removal. When it exists, its diag_id is
  // returned as the refusal; -2 means there is none and the DELETE may go ahead; other codes are
  // passed on as errors. The diagroot entry therefore has to be removed before the diag.
  rc = get_diag_id(diag_name, site_id, &rootId);
  if (rc == 0) return rootId;
  if (rc != -2) return rc;
  std::string q;
  if (!quoteLiteral(diag_name, q)) return -9;
  return statusOf(
      *this, sqlFormat("DELETE FROM diag WHERE diag_name=%s and site_id=%d;", q.c_str(), site_id));
}

// ---- Single maintenance statements. ----

int CSetupDBComm::insert_diagroot(const char* diag_name, int diag_id, int site_id) {
  std::string q;
  if (!quoteLiteral(diag_name, q)) return -9;
  // No column list is given, so the values must stay in the table's own column order: name, diag
  // id, site id. The unquoted name DiagRoot is folded to lower case and means the same table as
  // diagroot above.
  return statusOf(
      *this, sqlFormat("INSERT INTO DiagRoot VALUES (%s,%d,%d);", q.c_str(), diag_id, site_id));
}

int CSetupDBComm::delete_diagroot(const char* diag_name, int site_id) {
  std::string q;
  if (!quoteLiteral(diag_name, q)) return -9;
  return statusOf(*this, sqlFormat("DELETE FROM DiagRoot WHERE diag_name=%s AND site_id='%d';",
                                   q.c_str(), site_id));
}

int CSetupDBComm::delete_diagroot(const char* diag_name, const char* site_name) {
  std::string qd, qs;
  if (!quoteLiteral(diag_name, qd) || !quoteLiteral(site_name, qs)) return -9;
  // An unknown site name makes the subselect NULL, which equals nothing, so no row is deleted.
  return statusOf(*this, sqlFormat("DELETE FROM DiagRoot WHERE diag_name=%s AND site_id=(SELECT "
                                   "site_id FROM site WHERE site_name = %s);",
                                   qd.c_str(), qs.c_str()));
}

int CSetupDBComm::delete_diagroot_site(int site_id) {
  // Clears every diagroot entry of the site in one statement, which names no other table. del_diag
  // refuses while such an entry exists, so this comes before removing the diags.
  return statusOf(*this, sqlFormat("DELETE FROM DiagRoot where site_id=%d;", site_id));
}

int CSetupDBComm::delete_diagroot_site(const char* site_name) {
  std::string q;
  if (!quoteLiteral(site_name, q)) return -9;
  return statusOf(*this, sqlFormat("DELETE FROM DiagRoot where site_id=(SELECT site_id FROM site "
                                   "WHERE site_name=%s);",
                                   q.c_str()));
}

int CSetupDBComm::upd_dgtype(int diag_id, int dgtype_id) {
  // The format takes dgtype_id first, the reverse of the parameter order. Both are int, so a swap
  // would compile and update the wrong row.
  return statusOf(*this,
                  sqlFormat("UPDATE diag SET dgtype_id=%d WHERE diag_id=%d", dgtype_id, diag_id));
}

int CSetupDBComm::upd_diag_list(const char* host_name, const char* mod_name,
                                const char* diag_list) {
  // Null is ruled out before the three texts go to includeExceptChar. A text which that check
  // rejects gives -998, distinct from the -9 for null or unquotable input, and nothing is sent.
  if (!host_name || !mod_name || !diag_list) return -9;
  if (includeExceptChar(host_name) || includeExceptChar(mod_name) || includeExceptChar(diag_list)) {
    return -998;
  }
  std::string ql, qh, qm;
  if (!quoteLiteral(diag_list, ql) || !quoteLiteral(host_name, qh) || !quoteLiteral(mod_name, qm)) {
    return -9;
  }
  return statusOf(*this, sqlFormat("UPDATE demodulator SET diag_list=%s WHERE host_name=%s AND "
                                   "mod_name=%s;",
                                   ql.c_str(), qh.c_str(), qm.c_str()));
}

int CSetupDBComm::insert_gige_camera(int camera_id, const char* camera_name, const char* genicam,
                                     const char* register_text) {
  std::string qn;
  if (!quoteLiteral(camera_name, qn)) return -9;
  // This insert runs ahead of Begin() and is not part of the transaction below, which covers just
  // the two texts. An error returned after this point can therefore leave a camera row without its
  // texts.
  int rc =
      statusOf(*this, sqlFormat("INSERT INTO GigE_Camera VALUES (%d,%s);", camera_id, qn.c_str()));
  if (rc != 0) return rc;
  // The texts are escaped before the transaction starts, so a text that cannot be escaped
  // sends nothing more.
  std::string qg, qr;
  if ((genicam && !quoteLiteral(genicam, qg)) ||
      (register_text && !quoteLiteral(register_text, qr))) {
    return -9;
  }
  Begin();
  // A null text skips its UPDATE and leaves that column as the insert made it. With both null, the
  // transaction commits without a statement in it.
  if (genicam) {
    rc = statusOf(*this, sqlFormat("UPDATE GigE_Camera set camera_genicam = %s where "
                                   "camera_id=%d;",
                                   qg.c_str(), camera_id));
    if (rc != 0) {
      Rollback();
      return rc;
    }
  }
  if (register_text) {
    rc = statusOf(*this, sqlFormat("UPDATE GigE_Camera set camera_register = %s where "
                                   "camera_id=%d;",
                                   qr.c_str(), camera_id));
    // Rolling back here also undoes the camera_genicam update made just before, so the two texts
    // are stored together or not at all.
    if (rc != 0) {
      Rollback();
      return rc;
    }
  }
  // A commit that failed stored none of the texts.
  return Commit();
}
