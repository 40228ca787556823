// Cursor over the data locations of one shot: owns the location records, knows which one
// is current and which alias sub-shot is being walked.
#ifndef CSHOTINDEXCTRL_H
#define CSHOTINDEXCTRL_H

class Calias_arc_shot_data;

class CshotIndexCtrl {
 public:
  CshotIndexCtrl();
  virtual ~CshotIndexCtrl();
  CshotIndexCtrl(const CshotIndexCtrl&) = delete;
  CshotIndexCtrl& operator=(const CshotIndexCtrl&) = delete;

  // Destroys the records and returns to the empty state (no limit).
  void clear();
  // Takes an array made with new[] (the old one must have been cleared).
  void setRef(Calias_arc_shot_data* records, int count);
  // Replaces the array; keeps the current location when an equal record is in the new
  // one (true), else clears it (false); true without a current location.
  bool resetRef(Calias_arc_shot_data* records, int count);

  // Starts a walk over the records of one alias sub-shot (unsigned -1: none).
  bool initialSet(unsigned aliasSub);
  bool initialTailSet();
  // The next record of the walked alias sub-shot becomes current; false at the end.
  bool nextSet();
  // The first record of aliasSub on the same transfer server as the current one
  // becomes current.
  bool findSameService(unsigned aliasSub);
  bool isThanLimitSubShot(unsigned aliasSub) const;
  // Record index becomes current and its alias sub-shot the walked one; an index outside
  // the records leaves no current location (false).
  bool selectIndex(int index);
  // Every record's host becomes a copy of host; null does nothing.
  void resetServerName(const char* host);

  // The current record; without one: 0, null and port -1.
  bool hasCurrent() const { return current != nullptr; }
  unsigned getAliasSub() const;
  unsigned getRealShot() const;
  unsigned getRealSub() const;
  const char* getServerName() const;
  const char* getMediaName() const;
  const char* getPathName() const;
  int getRegistNo() const;
  int getRetrieveTimeout() const;
  int getFerrydPort() const;

  int getCount() const { return count; }
  int getCurrentIndex() const { return current ? currentIndex : -1; }
  int getLastAliasSub() const { return lastAliasSub; }
  bool getHasGap() const { return hasGap; }
  unsigned getSubShotLimit() const { return subShotLimit; }
  void setSubShotLimit(unsigned limit) { subShotLimit = limit; }
  const Calias_arc_shot_data* getRecords() const { return records; }

 private:
  void destroyRecords();
  void computeShape();

  Calias_arc_shot_data* records;
  int count;
  int currentIndex;
  Calias_arc_shot_data* current;
  int currentAliasSub;
  int lastAliasSub;
  bool hasGap;
  unsigned subShotLimit;
};

#endif
