// Retrieve ranges: the span a request is limited to (experiment time, trigger time,
// samples or frames), the channel's span in sample numbers made from it, and the pieces
// (one per sub-shot block, or per segment) the data reads take. Times are picoseconds,
// sample and frame numbers count from 1 over all sub-shots of the request. Internal.
#ifndef CRETRIEVERANGE_H
#define CRETRIEVERANGE_H

#include <cstdint>
#include <vector>

class CchannelRetrieveRange;

// One piece: samples first..last (from 1) of one block or segment.
class CretrieveRange {
 public:
  enum Flags { REACHES_END = 1, STARTS_AT_BEGINNING = 2, WHOLE = 3 };
  CretrieveRange() = default;
  CretrieveRange(int sub, int seg, int64_t f, int64_t l, int fl)
      : subShot(sub), segment(seg), first(f), last(l), flags(fl) {}
  virtual ~CretrieveRange() = default;

  int subShot = 0;
  int segment = -1;  // -1: a piece of a whole unsegmented block
  int64_t first = 0;
  int64_t last = 0;
  int flags = 0;
};

class CretrieveTimeRange {
 public:
  enum Type { NONE = 0, EXPERIMENT = 1, TRIGGER = 2, SAMPLES = 3, FRAMES = 4 };
  enum Unit { SECONDS = 1, MILLISECONDS = 2, MICROSECONDS = 3 };

  CretrieveTimeRange();
  CretrieveTimeRange(const CretrieveTimeRange& other);
  CretrieveTimeRange& operator=(const CretrieveTimeRange& other);
  virtual ~CretrieveTimeRange();

  // Type 0, no bounds, unit 0, first INT64_MIN, last INT64_MAX, firstSubNumber 1, no
  // text. Returns 0.
  int reset();
  bool isValid() const { return rangeType != NONE; }
  // Replaces the text (null clears it).
  void setRangeString(const char* text);

  // From texts: "a:b" with an optional unit after b ("", "s", "ms", "us", any case),
  // either number may be left out; sample and frame texts "n", "n:m", "n:", ":m", ":".
  // A text that gives no range leaves the type 0.
  void setExperimentRange(const char* text) { setTimeRange(text, EXPERIMENT); }
  void setTriggerRange(const char* text) { setTimeRange(text, TRIGGER); }
  void setSamplesRange(const char* text) { setNumberRange(text, SAMPLES); }
  void setFramesRange(const char* text) { setNumberRange(text, FRAMES); }
  void setTimeRange(const char* text, int type);
  void setNumberRange(const char* text, int type);

  void setExperimentRange(bool withFirst, double firstV, bool withLast, double lastV, int u);
  void setTriggerRange(bool withFirst, double firstV, bool withLast, double lastV, int u);
  void setSamplesRange(bool withFirst, long firstN, bool withLast, long lastN);
  void setFramesRange(bool withFirst, long firstN, bool withLast, long lastN);
  // first and last in picoseconds from the values and the unit, truncated toward zero.
  // False (and the type 0) when a value is not finite or does not fit.
  bool setPicoSec();

  // The channel's span in samples, or null when the range does not meet the channel
  // (or a time it needs is INT64_MAX, not available). lastSampleNo is the channel's
  // sample count, cycle the sampling period in ps.
  CchannelRetrieveRange* makeChannelRange(int channel, int bytesPerSample, long lastSampleNo,
                                          long cycle, long sample0, long firstAdjust,
                                          int samplesPerFrame, int preSamples) const;

  int firstSubNumber;
  char* rangeText;
  int rangeType;
  bool hasFirst;
  bool hasLast;
  double firstValue;
  double lastValue;
  int unit;
  int64_t first;
  int64_t last;

 private:
  void setTime(int type, bool withFirst, double firstV, bool withLast, double lastV, int u);
  void setNumbers(int type, bool withFirst, long firstN, bool withLast, long lastN);
};

class CchannelRetrieveRange {
 public:
  CchannelRetrieveRange() = default;
  CchannelRetrieveRange(int ch, long firstNo, long lastNo, int bytes, int sub);
  virtual ~CchannelRetrieveRange() = default;

  // Cuts firstSample..lastSample into pieces: blocks of subShotLength samples (below 1:
  // one block), each cut into segments of segSize samples when segSize > 0.
  void makeRetrieveRangeTBL(long segSize, long subShotLength);
  // The n-th piece (from 0), null outside.
  CretrieveRange* getRetrieveRange(int n);
  int pieceCount() const { return int(pieces.size()); }
  // The sub-shot (from 1) and the frame within it of a frame number; false for
  // frame <= 0 or no sub-shot length.
  bool toRetrieveFrame(int frame, unsigned* sub, int* frameInSub) const;

  int channel = 0;
  int64_t firstSample = 0;
  int64_t lastSample = 0;
  int bytesPerSample = 0;
  int64_t segSize = 0;
  int64_t subShotLength = 0;
  int firstSub = 1;
  std::vector<CretrieveRange> pieces;
  int lastSub = -1;
};

#endif
