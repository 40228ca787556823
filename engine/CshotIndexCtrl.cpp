/*
 * Keeps an owned array of location records and a cursor into it. A walk is set up by initialSet or
 * initialTailSet, which leave no record current, and nextSet then steps to the following record of
 * that alias sub-shot. The cursor points into the array, so whatever replaces or frees the records
 * must move or clear it too. The getters read through it and fall back to fixed values when
 * nothing is current.
 */
#include "CshotIndexCtrl.h"

#include "Calias_arc_shot_data.h"

CshotIndexCtrl::CshotIndexCtrl()
    : records(nullptr),
      count(0),
      currentIndex(-1),
      current(nullptr),
      currentAliasSub(-1),
      lastAliasSub(0),
      hasGap(false),
      subShotLimit(unsigned(-1)) {}

CshotIndexCtrl::~CshotIndexCtrl() { destroyRecords(); }

void CshotIndexCtrl::destroyRecords() {
  delete[] records;
  records = nullptr;
  count = 0;
  currentIndex = -1;
  current = nullptr;
}

void CshotIndexCtrl::clear() {
  destroyRecords();
  currentAliasSub = -1;
  lastAliasSub = 0;
  hasGap = false;
  subShotLimit = unsigned(-1);
}

// A gap is a step of more than 1 between neighbouring records, in either direction: 1, 1, 2, 4 has
// one (4 - 2 = 2), while 3, 2, 2 has none. The smaller number is taken from the larger because
// unsigned subtraction would wrap.
void CshotIndexCtrl::computeShape() {
  hasGap = false;
  if (!records || count <= 0) return;
  for (int i = 1; i < count; ++i) {
    unsigned a = records[i - 1].alias_subshot, b = records[i].alias_subshot;
    unsigned d = a > b ? a - b : b - a;
    if (d > 1) hasGap = true;
  }
  lastAliasSub = int(records[count - 1].alias_subshot);
}

void CshotIndexCtrl::setRef(Calias_arc_shot_data* newRecords, int newCount) {
  records = newRecords;
  count = newRecords && newCount > 0 ? newCount : 0;
  currentIndex = -1;
  current = nullptr;
  computeShape();
}

bool CshotIndexCtrl::resetRef(Calias_arc_shot_data* newRecords, int newCount) {
  int n = newRecords && newCount > 0 ? newCount : 0;
  int found = -1;
  bool had = current != nullptr;
  if (had)
    for (int i = 0; i < n && found < 0; ++i)
      if (newRecords[i].equal(current)) found = i;
  // current points into the old array, so the search for its equal must be over before this
  // delete; newRecords must not be the array already held.
  delete[] records;
  records = newRecords;
  count = n;
  if (found >= 0) {
    currentIndex = found;
    current = &records[found];
  } else {
    currentIndex = -1;
    current = nullptr;
  }
  lastAliasSub = 0;
  computeShape();
  return !had || found >= 0;
}

// Only checks that the sub-shot has a record and remembers its number; currentIndex stays -1 so
// that the first nextSet starts at record 0.
bool CshotIndexCtrl::initialSet(unsigned aliasSub) {
  currentIndex = -1;
  currentAliasSub = -1;
  current = nullptr;
  for (int i = 0; i < count; ++i)
    if (records[i].alias_subshot == aliasSub) {
      currentAliasSub = int(aliasSub);
      return true;
    }
  return aliasSub == unsigned(-1);
}

bool CshotIndexCtrl::initialTailSet() { return initialSet(unsigned(lastAliasSub)); }

bool CshotIndexCtrl::nextSet() {
  if (currentAliasSub != -1) {
    for (int i = currentIndex < 0 ? 0 : currentIndex + 1; i < count; ++i)
      if (records[i].alias_subshot == unsigned(currentAliasSub)) {
        currentIndex = i;
        current = &records[i];
        return true;
      }
  }
  // Past the end nothing is current, so no getter reads a stale record.
  currentIndex = count;
  current = nullptr;
  return false;
}

// Scans from record 0 and leaves currentAliasSub alone, so a later nextSet goes on after the found
// record but still looks for the sub-shot of the walk.
bool CshotIndexCtrl::findSameService(unsigned aliasSub) {
  if (!current) return false;
  for (int i = 0; i < count; ++i)
    if (records[i].alias_subshot == aliasSub && records[i].isSameService(current)) {
      currentIndex = i;
      current = &records[i];
      return true;
    }
  return false;
}

bool CshotIndexCtrl::selectIndex(int index) {
  if (!records || index < 0 || index >= count) {
    currentIndex = -1;
    current = nullptr;
    currentAliasSub = -1;
    return false;
  }
  currentIndex = index;
  current = &records[index];
  currentAliasSub = int(current->alias_subshot);
  return true;
}

// With the initial limit unsigned(-1), the largest unsigned value, no sub-shot is beyond it.
bool CshotIndexCtrl::isThanLimitSubShot(unsigned aliasSub) const { return subShotLimit < aliasSub; }

void CshotIndexCtrl::resetServerName(const char* host) {
  if (!host) return;
  for (int i = 0; i < count; ++i) records[i].resetServerName(host);
}

unsigned CshotIndexCtrl::getAliasSub() const { return current ? current->alias_subshot : 0; }
unsigned CshotIndexCtrl::getRealShot() const { return current ? current->real_arcshot : 0; }
unsigned CshotIndexCtrl::getRealSub() const { return current ? current->real_subshot : 0; }
const char* CshotIndexCtrl::getServerName() const { return current ? current->host : nullptr; }
const char* CshotIndexCtrl::getMediaName() const { return current ? current->media : nullptr; }
const char* CshotIndexCtrl::getPathName() const { return current ? current->note : nullptr; }
int CshotIndexCtrl::getRegistNo() const { return current ? current->regist_no : 0; }
int CshotIndexCtrl::getRetrieveTimeout() const { return current ? current->retrieve_timeout : 0; }
int CshotIndexCtrl::getFerrydPort() const { return current ? current->port : -1; }
