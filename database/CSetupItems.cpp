/*
 * Builds and frees the small records in which setup lists are returned. The four text-holding
 * records share one pattern: each constructor first runs ini() to give the fields defined values,
 * the filling ones then store the numbers and duplicate the texts they were given, and the
 * destructor releases those duplicates. The register setting differs, as it holds two plain
 * numbers, taken directly or parsed from hexadecimal text.
 */
#include "CSetupItems.h"

#include "TextCopy.h"

namespace {
char* copyOrNull(const char* text) { return text ? vdz::copyText(text) : nullptr; }
}  // namespace

CModListItem::CModListItem() { ini(); }

CModListItem::CModListItem(const char* site, const char* diag, const char* module_name_,
                           int module_type_, int module_group_, const char* option1_,
                           const char* option2_, const char* type_name_, int active_) {
  ini();
  site_name = copyOrNull(site);
  diag_name = copyOrNull(diag);
  module_name = copyOrNull(module_name_);
  module_type = module_type_;
  type_name = copyOrNull(type_name_);
  module_group = module_group_;
  active = active_;
  option1 = copyOrNull(option1_);
  option2 = copyOrNull(option2_);
}

// The fourth argument tells this form from the previous one: a text here, an integer there. The
// previous form leaves extra at 0.
CModListItem::CModListItem(const char* site, const char* diag, const char* module_name_,
                           const char* type_name_, const char* option1_, const char* option2_,
                           int module_type_, int extra_, int active_) {
  ini();
  site_name = copyOrNull(site);
  diag_name = copyOrNull(diag);
  module_name = copyOrNull(module_name_);
  module_type = module_type_;
  type_name = copyOrNull(type_name_);
  active = active_;
  extra = extra_;
  option1 = copyOrNull(option1_);
  option2 = copyOrNull(option2_);
}

CModListItem::~CModListItem() {
  delete[] site_name;
  delete[] diag_name;
  delete[] module_name;
  delete[] type_name;
  delete[] option1;
  delete[] option2;
}

// Overwrites the pointers without freeing them, so it belongs at the start of construction, before
// any text is stored. The nulls also let the destructor run delete[] on texts that were never set.
void CModListItem::ini() {
  site_name = diag_name = module_name = type_name = option1 = option2 = nullptr;
  module_type = 0;
  module_group = 0;
  active = 1;
  extra = 0;
}

CModTypeItem::CModTypeItem() { ini(); }

CModTypeItem::CModTypeItem(int id_, const char* name_, int dfe_type_id_) {
  ini();
  id = id_;
  dfe_type_id = dfe_type_id_;
  name = copyOrNull(name_);
}

CModTypeItem::~CModTypeItem() { delete[] name; }

void CModTypeItem::ini() {
  id = 0;
  dfe_type_id = 0;
  name = nullptr;
}

CCamTypeItem::CCamTypeItem() { ini(); }

CCamTypeItem::CCamTypeItem(int id_, const char* name_) {
  ini();
  id = id_;
  name = copyOrNull(name_);
}

CCamTypeItem::~CCamTypeItem() { delete[] name; }

void CCamTypeItem::ini() {
  id = 0;
  name = nullptr;
}

CAPVmodule::CAPVmodule() { ini(); }

CAPVmodule::CAPVmodule(int apv_id_, int module_type_, const char* ip_address_) {
  ini();
  apv_id = apv_id_;
  module_type = module_type_;
  ip_address = copyOrNull(ip_address_);
}

CAPVmodule::~CAPVmodule() { delete[] ip_address; }

void CAPVmodule::ini() {
  apv_id = 0;
  module_type = 0;
  ip_address = nullptr;
}

CAPVadjustment::CAPVadjustment() : address(0), value(0) {}

CAPVadjustment::CAPVadjustment(unsigned address_, unsigned value_)
    : address(address_), value(value_) {}

CAPVadjustment::CAPVadjustment(const char* address_, const char* value_)
    : address(hexToInt(address_)), value(hexToInt(value_)) {}

CAPVadjustment::~CAPVadjustment() {}

// Each digit moves the value up four bits and fills the low four, so eight digits exactly fill the
// 32-bit result. "1aF" goes through 1 and 26 to 431.
uint32_t CAPVadjustment::hexToInt(const char* text) {
  if (!text) return 0;
  uint32_t v = 0;
  for (int i = 0; i < 8 && text[i]; ++i) {
    char c = text[i];
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      // One bad character discards the digits already read: "12g" gives 0, not 0x12, so a result
      // of 0 does not tell a real zero from unreadable text.
      return 0;
    }
    v = (v << 4) | d;
  }
  return v;
}
