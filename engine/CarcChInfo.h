// The parameters of one channel in typed form: lengths, sample size, data and image type,
// frame counts, the per-sub-shot sample count and, once the timing side fills them, the
// sampling times in picoseconds (INT64_MAX: unset).
#ifndef CARCCHINFO_H
#define CARCCHINFO_H

#include <cstdint>

#include "vdz_export.h"

class CParamSet;

class CarcChInfo {
 public:
  VDZ_EXPORT static const long SEC2PICO;
  VDZ_EXPORT static const double dSEC2PICO;

  CarcChInfo();
  // Takes ownership of the set and derives the fields from it.
  explicit CarcChInfo(CParamSet* set);
  virtual ~CarcChInfo();
  CarcChInfo(const CarcChInfo&) = delete;
  CarcChInfo& operator=(const CarcChInfo&) = delete;

  void ini();
  void Set(CParamSet* set);
  void Set(int channel, int subShot);
  void setManagement(const char* text);
  void setComment(const char* text);
  void setImageType(const char* text);
  static int cnvDataType(const char* text);

  // True with the value stored when it is known; the output stays untouched otherwise.
  bool getLastSampleNo(long* value) const;
  bool getLastSampleNo(int* value) const;
  bool getPseudoLastSampleNo(long* value) const;
  bool getPseudoLastSampleNo(int* value) const;
  bool getSamplingCycleTime(long* ps) const;
  bool getSamplingCycleTime(double* seconds) const;
  bool getBaseCycleTime(long* ps) const;
  bool getBaseCycleTime(double* seconds) const;
  bool getSampling0Timing(long* ps) const;
  bool getSampling0Timing(double* seconds) const;
  bool getFirstSampleAdjust(long* ps) const;
  bool getPseudoFrameSize(int* value);
  bool getPreSamples(int* value);
  bool getTriggerDelay(long* ps);
  bool getTriggerDelay(double* seconds);

  unsigned getBytesPerSample() const { return bytesPerSample; }
  long getSamples() const { return long(samples); }
  long getPseudoSamples() const;

  int32_t subShot;
  int32_t channel;
  CParamSet* params;
  int32_t paramCount;  // whole: a channel may carry more parameters than 16 bits count
  int64_t dataLength;
  int64_t compLength;
  int16_t dataType;
  uint16_t resolution;
  int32_t frames;
  char* imageType;
  char* managementVersion;
  char* comment;
  int64_t segSize;
  int64_t subShotLength;
  char* moduleType;
  bool frameSized;
  int64_t lastSampleNo;
  int32_t samplesPerFrame;
  int32_t preSamples;
  int64_t samplingCycle;
  int64_t sampling0Timing;
  int64_t firstSampleAdjust;
  int64_t baseCycle;
  int64_t samples;
  uint32_t bytesPerSample;
  uint32_t frameByteSize;

  // Frame count of an image channel from its parameters and a sub-shot (64-bit).
  static int64_t frameCount(const CParamSet* set, int64_t dataLength, uint32_t frameByteSize,
                            int subShot);

 private:
  void freeTexts();
  void subShotRule(int64_t frameCountValue);
};

#endif
