// Parameter entries of CZipShot read into parameter sets.
#include <memory>
#include <new>

#include "CParamSet.h"
#include "CZipShotImpl.h"  // minizip, then CZipShot.h

// With a zip open, the zip is the sole source: a name it lacks is not looked for among the loose
// files.
int CZipShot::readParamText(const std::string& name, char** text) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    unsigned long len = 0;
    return m_unz != nullptr ? readWithUncompress(name.c_str(), text, &len)
                            : readWithoutZip(name.c_str(), text, &len);
  });
}

CParamSet* CZipShot::readParamSet(const std::string& name) {
  char* raw = nullptr;
  if (readParamText(name, &raw) != 0) return nullptr;
  // Takes over the new[] buffer so that each return below frees it.
  std::unique_ptr<char[]> text(raw);
  std::unique_ptr<CParamSet> set(new (std::nothrow) CParamSet);
  try {
    if (set) set->PutString(text.get());
  } catch (...) {
    set.reset();
  }
  // A null set here means either that the allocation failed or that PutString threw; both are
  // reported as -999.
  if (!set) fail(-999);
  // The caller owns the returned set.
  return set.release();
}

CParamSet* CZipShot::GetShotParam() {
  try {
    // Building the name may throw, and guarded returns an int, so this pointer-returning method
    // catches for itself.
    return readParamSet(shotParamName());
  } catch (...) {
    fail(-999);
    return nullptr;
  }
}

CParamSet* CZipShot::GetChannelParam(int ch) {
  try {
    return readParamSet(channelParamName(ch));
  } catch (...) {
    fail(-999);
    return nullptr;
  }
}

int CZipShot::GetShotParam(CParamSet* first, CParamSet* second) {
  return vdz::archive::guarded(&m_lastError, [&]() -> int {
    char* raw = nullptr;
    int rc = readParamText(shotParamName(), &raw);
    std::unique_ptr<char[]> text(raw);
    if (rc == 0) {
      if (first != nullptr) first->PutString(text.get(), "SN_", false);
      if (second != nullptr) second->PutString(text.get(), "SN_", true);
    }
    return rc;
  });
}
