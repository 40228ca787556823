// Items in which the setup client hands out its lists (the caller deletes each item).
// Texts are owned copies (array new); null stays null.
#ifndef VDZ_CSETUPITEMS_H
#define VDZ_CSETUPITEMS_H

#include <cstdint>

#include "vdz_export.h"

// One module of a diagnostic.
class VDZ_EXPORT CModListItem {
 public:
  CModListItem();
  CModListItem(const char* site, const char* diag, const char* module_name, int module_type,
               int module_group, const char* option1, const char* option2, const char* type_name,
               int active);
  // Leaves the module group 0.
  CModListItem(const char* site, const char* diag, const char* module_name, const char* type_name,
               const char* option1, const char* option2, int module_type, int extra, int active);
  virtual ~CModListItem();
  CModListItem(const CModListItem&) = delete;
  CModListItem& operator=(const CModListItem&) = delete;
  void ini();

  char* site_name;
  char* diag_name;
  char* module_name;
  int module_type;
  char* type_name;
  int module_group;
  int active;
  int extra;
  char* option1;
  char* option2;
};

// One row of type_module.
class VDZ_EXPORT CModTypeItem {
 public:
  CModTypeItem();
  CModTypeItem(int id, const char* name, int dfe_type_id);
  virtual ~CModTypeItem();
  CModTypeItem(const CModTypeItem&) = delete;
  CModTypeItem& operator=(const CModTypeItem&) = delete;
  void ini();

  int id;
  int dfe_type_id;
  char* name;
};

// One row of gige_camera.
class VDZ_EXPORT CCamTypeItem {
 public:
  CCamTypeItem();
  CCamTypeItem(int id, const char* name);
  virtual ~CCamTypeItem();
  CCamTypeItem(const CCamTypeItem&) = delete;
  CCamTypeItem& operator=(const CCamTypeItem&) = delete;
  void ini();

  int id;
  char* name;
};

// One APV module of a diagnostic.
class VDZ_EXPORT CAPVmodule {
 public:
  CAPVmodule();
  CAPVmodule(int apv_id, int module_type, const char* ip_address);
  virtual ~CAPVmodule();
  CAPVmodule(const CAPVmodule&) = delete;
  CAPVmodule& operator=(const CAPVmodule&) = delete;
  void ini();

  int apv_id;
  int module_type;
  char* ip_address;
};

// One register setting of an APV module.
class VDZ_EXPORT CAPVadjustment {
 public:
  CAPVadjustment();
  CAPVadjustment(unsigned address, unsigned value);
  // Both texts read with hexToInt.
  CAPVadjustment(const char* address, const char* value);
  virtual ~CAPVadjustment();

  // At most 8 hexadecimal digits, most significant first; 0 for null, "", or a character
  // among the first 8 that is not a hexadecimal digit (no "0x" prefix). Later characters
  // are ignored.
  static uint32_t hexToInt(const char* text);

  uint32_t address;
  uint32_t value;
};

#endif
