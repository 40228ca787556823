// Parameter entries of CZipShot read into parameter sets.
#include <new>

#include "CParamSet.h"
#include "CZipShot.h"

int CZipShot::readParamText(const std::string& name, char** text) {
  unsigned long len = 0;
  return m_unz != nullptr ? readWithUncompress(name.c_str(), text, &len)
                          : readWithoutZip(name.c_str(), text, &len);
}

CParamSet* CZipShot::readParamSet(const std::string& name) {
  char* text = nullptr;
  if (readParamText(name, &text) != 0) return nullptr;
  CParamSet* set = new (std::nothrow) CParamSet;
  if (set != nullptr) set->PutString(text);
  delete[] text;
  if (set == nullptr) fail(-999);
  return set;
}

CParamSet* CZipShot::GetShotParam() { return readParamSet(shotParamName()); }

CParamSet* CZipShot::GetChannelParam(int ch) { return readParamSet(channelParamName(ch)); }

int CZipShot::GetShotParam(CParamSet* first, CParamSet* second) {
  char* text = nullptr;
  int rc = readParamText(shotParamName(), &text);
  if (rc == 0) {
    if (first != nullptr) first->PutString(text, "SN_", false);
    if (second != nullptr) second->PutString(text, "SN_", true);
  }
  delete[] text;
  return rc;
}
