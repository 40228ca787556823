/*
 * Reads an owned parameter set into typed channel fields and answers questions about sample counts
 * and timing from them. Set(CParamSet*) fills sizes first, then image and frame values, then calls
 * subShotRule, which builds on all of these. The sampling times start unset and are only read
 * here. Frame size and pre-samples are looked up on first request and cached in their fields,
 * which later calls share.
 */
#include "CarcChInfo.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "CParamSet.h"
#include "TextCopy.h"

const long CarcChInfo::SEC2PICO = 1000000000000L;
const double CarcChInfo::dSEC2PICO = 1e12;

namespace {

constexpr int64_t UNSET = INT64_MAX;

// A parameter's value text as a new text, or null when absent.
char* textParam(const CParamSet* set, const char* name) {
  // The text becomes the caller's, to be released with delete[].
  char* value = nullptr;
  if (!set->GetParam(name, &value)) return nullptr;
  return value;
}

// A parameter's value text read as a base-10 number; false when absent.
bool numberParam(const CParamSet* set, const char* name, long long* value) {
  char* text = textParam(set, name);
  if (!text) return false;
  *value = strtoll(text, nullptr, 10);
  delete[] text;
  return true;
}

// A null text matches nothing, so a missing moduleType can be passed directly.
bool startsWith(const char* text, const char* prefix) {
  return text && strncmp(text, prefix, strlen(prefix)) == 0;
}

bool mulOk(int64_t a, int64_t b, int64_t* out) { return !__builtin_mul_overflow(a, b, out); }

}  // namespace

CarcChInfo::CarcChInfo() { ini(); }

CarcChInfo::CarcChInfo(CParamSet* set) {
  // Must come first: Set frees the old texts and the old set, so those pointers have to be null by
  // then.
  ini();
  Set(set);
}

CarcChInfo::~CarcChInfo() {
  freeTexts();
  delete params;
}

void CarcChInfo::freeTexts() {
  delete[] imageType;
  delete[] managementVersion;
  delete[] comment;
  delete[] moduleType;
  // Nulled so that a later Set or the destructor does not free them again.
  imageType = managementVersion = comment = moduleType = nullptr;
}

// Overwrites the pointers without freeing what they held, so it belongs on an object that owns no
// texts or set yet.
void CarcChInfo::ini() {
  subShot = 0;
  channel = 0;
  params = nullptr;
  paramCount = 0;
  dataLength = 0;
  compLength = 0;
  dataType = 0;
  resolution = 0;
  frames = 0;
  imageType = nullptr;
  managementVersion = nullptr;
  comment = nullptr;
  segSize = 0;
  subShotLength = 0;
  moduleType = nullptr;
  frameSized = false;
  // In this and the next two fields -1 means not known yet; code below tests for it before filling
  // them.
  lastSampleNo = -1;
  samplesPerFrame = -1;
  preSamples = -1;
  samplingCycle = UNSET;
  sampling0Timing = UNSET;
  firstSampleAdjust = UNSET;
  baseCycle = UNSET;
  samples = 0;
  bytesPerSample = 0;
  frameByteSize = 0;
}

int CarcChInfo::cnvDataType(const char* text) {
  if (!text) return 0;
  if (strcmp(text, "RAW") == 0) return 1;
  if (strcmp(text, "ANA") == 0) return 2;
  return 0;
}

void CarcChInfo::setManagement(const char* text) { vdz::replaceText(managementVersion, text); }

void CarcChInfo::setComment(const char* text) { vdz::replaceText(comment, text); }

void CarcChInfo::setImageType(const char* text) { vdz::replaceText(imageType, text); }

void CarcChInfo::Set(int channelNumber, int subShotNumber) {
  channel = channelNumber;
  subShot = subShotNumber;
}

int64_t CarcChInfo::frameCount(const CParamSet* set, int64_t length, uint32_t byteSize,
                               int subShotNumber) {
  // Rounds up, so a partial last frame counts: 1000 bytes at 300 per frame give 999 / 300 + 1 = 4,
  // and 900 bytes give 3.
  int64_t c0 = length > 0 && byteSize != 0 ? (length - 1) / int64_t(byteSize) + 1 : 0;
  int s = 0;
  set->GetParam("StartFrameNo", &s);
  long long v = 0;
  numberParam(set, "SampledFrame", &v);
  // Frames are numbered from 1 and the start frame is included: start 3 with 10 sampled frames
  // leaves 8.
  if (s > 1 && s <= v) v = v - s + 1;
  if (c0 == 0) return int64_t(v);
  // A later sub-shot without a start frame is counted by its bytes alone; otherwise the larger of
  // the two counts is returned.
  if (subShotNumber != 1 && s <= 0) return c0;
  return c0 > v ? c0 : int64_t(v);
}

void CarcChInfo::Set(CParamSet* set) {
  freeTexts();
  // Passing the set already held must not delete it, since it is read again below.
  if (params != set) delete params;
  params = set;
  frames = 0;
  if (!set) return;

  // Rule 1: plain values. A negative length from a peer counts as absent, so it can
  // never become an allocation size later.
  int i = 1;
  subShot = set->GetParam("SubShot", &i) ? i : 1;
  moduleType = textParam(set, "ModuleType");
  i = 1;
  channel = set->GetParam("ChannelNumber", &i) ? i : 1;
  long l = 0;
  dataLength = set->GetParam("DataLength(byte)", &l) && l > 0 ? l : 0;
  l = 0;
  compLength = set->GetParam("CompLength(byte)", &l) && l > 0 ? l : 0;
  paramCount = int32_t(set->GetParamCount());
  char* type = textParam(set, "DataType");
  dataType = int16_t(cnvDataType(type));
  delete[] type;

  // Rule 2: sample size from the resolution.
  long long r = 0;
  if (numberParam(set, "Resolution(bit)", &r))
    resolution = uint16_t(r & 0xffff);
  else
    resolution = 0;
  // A 12-bit sample takes 2 bytes. A missing resolution is 0 and gives 1, so the divisions by this
  // size never meet a zero.
  bytesPerSample = resolution <= 8    ? 1
                   : resolution <= 16 ? 2
                   : resolution <= 32 ? 4
                   : resolution <= 64 ? 8
                                      : 16;
  samples = dataLength / int64_t(bytesPerSample);

  // Rule 3: image channels.
  imageType = textParam(set, "ImageType");
  if (!imageType) imageType = vdz::copyText("");
  int64_t count = 0;
  if (set->existParam("SampledFrame")) {
    unsigned fbs = 0;
    frameByteSize = set->GetParam("FrameByteSize", &fbs) ? fbs : 0;
    count = frameCount(set, dataLength, frameByteSize, subShot);
    if (imageType && imageType[0] != '\0') {
      // From here samples counts whole frames, rounded down: 1000 bytes at 300 per frame give 3,
      // while frameCount gives at least 4.
      if (frameByteSize != 0) {
        frameSized = true;
        samples = dataLength / int64_t(frameByteSize);
      }
      if (count > 0) frames = int32_t(count > INT32_MAX ? INT32_MAX : count);
    } else {
      // Without an image type a frame is a group of samples: 2048 bytes of 2-byte samples give
      // 1024 per frame.
      uint32_t perFrame = frameByteSize / bytesPerSample;
      samplesPerFrame = int32_t(perFrame > INT32_MAX ? INT32_MAX : perFrame);
    }
  } else {
    frameByteSize = 0;
  }

  // Rule 4.
  managementVersion = textParam(set, "ManagementVersion");
  if (!managementVersion) managementVersion = vdz::copyText("");
  comment = textParam(set, "Comment");
  if (!comment) comment = vdz::copyText("");
  l = 0;
  lastSampleNo = set->GetParam("CountOfSampledData", &l) ? l : -1;
  l = 0;
  segSize = set->GetParam("SegSize", &l) ? l : 0;

  // Has to run last, as it reads the sub-shot, module type, sample counts and last sample number
  // set above.
  subShotRule(count);
}

// Sets subShotLength and completes lastSampleNo. Modules with a known frame rate use it; all
// others, and those whose numbers overflow, use the sample counts in the set.
void CarcChInfo::subShotRule(int64_t count) {
  // A frame rate by module type (exact texts).
  int64_t rate = 0;
  const char* m = moduleType;
  if (m && (strcmp(m, "PXI1409") == 0 || strcmp(m, "PXI1411") == 0)) {
    char mode[32] = "", field[32] = "";
    params->GetParam("AcquisitionMode", mode, sizeof mode);
    params->GetParam("AcquisitionField", field, sizeof field);
    // A missing mode or field leaves its text empty and so gives 30.
    rate = strcmp(mode, "Field") == 0 && strcmp(field, "Both") == 0 ? 60 : 30;
  } else if (m && strcmp(m, "PXIgigEVision") == 0) {
    int v = 0;
    params->GetParam("CameraFrameRate", &v);
    rate = v;
  } else if (m && (strcmp(m, "IKCU44") == 0 || strcmp(m, "KPHD20A") == 0)) {
    int v = 0;
    params->GetParam("FrameRate", &v);
    rate = v;
  }

  int64_t n = subShot;
  if (rate > 0 && n >= 1) {
    int64_t perSub = 0, base = count;
    bool ok;
    // A sub-shot is taken as rate * 10 frames, or that many times samplesPerFrame when frames hold
    // several samples. At rate 30, sub-shot 3 with 120 frames ends at 120 + 2 * 300 = 720.
    if (samplesPerFrame >= 2) {
      int64_t t;
      ok = mulOk(rate, samplesPerFrame, &t) && mulOk(t, 10, &perSub);
      base = samples;
    } else {
      ok = mulOk(rate, 10, &perSub);
    }
    int64_t last = base, add = 0;
    if (ok && n > 1) ok = mulOk(n - 1, perSub, &add) && !__builtin_add_overflow(base, add, &last);
    // Counts that overflow are treated as if the module gave no rate.
    if (ok) {
      // The first sub-shot has nothing before it, so its own count is both its length and its end.
      if (n == 1) {
        subShotLength = base;
        lastSampleNo = base;
      } else {
        subShotLength = perSub;
        lastSampleNo = last;
      }
      if (lastSampleNo == -1) lastSampleNo = samples;
      return;
    }
  }

  if (n == 1) {
    subShotLength = samples;
    if (lastSampleNo == -1) lastSampleNo = samples;
  } else if (lastSampleNo == -1) {
    subShotLength = -1;
    lastSampleNo = samples;
  } else {
    // Spreads the samples before this sub-shot over the earlier ones: last sample 5000, 1000
    // samples and sub-shot 5 give 4000 / 4 = 1000. Sub-shot 1 was handled above, so the divisor is
    // not 0; the second test catches INT64_MIN / -1 for sub-shot 0, which overflows.
    int64_t diff;
    if (__builtin_sub_overflow(lastSampleNo, samples, &diff) || (n - 1 == -1 && diff == INT64_MIN))
      subShotLength = -1;
    else
      subShotLength = diff / (n - 1);
  }
  if (lastSampleNo == -1) lastSampleNo = samples;
}

bool CarcChInfo::getLastSampleNo(long* value) const {
  if (lastSampleNo == -1) return false;
  *value = long(lastSampleNo);
  return true;
}

bool CarcChInfo::getLastSampleNo(int* value) const {
  if (lastSampleNo == -1) return false;
  *value = int(lastSampleNo);
  return true;
}

bool CarcChInfo::getPseudoLastSampleNo(long* value) const {
  // With 1024 samples per frame, last sample 2048 becomes frame 2.
  if (lastSampleNo == -1) return false;
  *value = long(samplesPerFrame >= 2 ? lastSampleNo / samplesPerFrame : lastSampleNo);
  return true;
}

bool CarcChInfo::getPseudoLastSampleNo(int* value) const {
  long v;
  if (!getPseudoLastSampleNo(&v)) return false;
  *value = int(v);
  return true;
}

namespace {

bool psOut(int64_t field, long* ps) {
  // The same value as UNSET, which ini stores in the time fields.
  if (field == INT64_MAX) return false;
  *ps = long(field);
  return true;
}

bool secondsOut(int64_t field, double* seconds) {
  if (field == INT64_MAX) return false;
  *seconds = double(field) / 1e12;
  return true;
}

}  // namespace

bool CarcChInfo::getSamplingCycleTime(long* ps) const { return psOut(samplingCycle, ps); }
bool CarcChInfo::getSamplingCycleTime(double* s) const { return secondsOut(samplingCycle, s); }
bool CarcChInfo::getBaseCycleTime(long* ps) const { return psOut(baseCycle, ps); }
bool CarcChInfo::getBaseCycleTime(double* s) const { return secondsOut(baseCycle, s); }
bool CarcChInfo::getSampling0Timing(long* ps) const { return psOut(sampling0Timing, ps); }
bool CarcChInfo::getSampling0Timing(double* s) const { return secondsOut(sampling0Timing, s); }
bool CarcChInfo::getFirstSampleAdjust(long* ps) const { return psOut(firstSampleAdjust, ps); }

// The size found is stored in samplesPerFrame, so getPseudoSamples and getPseudoLastSampleNo
// divide by it from then on. A missing parameter is stored as 0 and not looked up again.
bool CarcChInfo::getPseudoFrameSize(int* value) {
  if (!params) return false;
  if (samplesPerFrame == -1) {
    const char* key = "Samples/Segment";
    if (moduleType && strcmp(moduleType, "TOYO629") == 0)
      key = "ChannelsPerFrame";
    else if (moduleType &&
             (strcmp(moduleType, "CPHA1219") == 0 || strcmp(moduleType, "WE7562") == 0))
      key = "Channel/Page";
    int v = 0;
    params->GetParam(key, &v);
    samplesPerFrame = v;
  }
  *value = samplesPerFrame;
  return true;
}

bool CarcChInfo::getPreSamples(int* value) {
  if (!params) return false;
  if (preSamples == -1) {
    int v = 0;
    if (startsWith(moduleType, "WE7")) {
      params->GetParam("PreSamples/Ch", &v);
    } else if (startsWith(moduleType, "PXIe5")) {
      long n = 0;
      double ref = 0;
      if (params->GetParam("NumberOfSamplesPerCH", &n) &&
          params->GetParam("ReferenceOfPosition", &ref)) {
        double p = double(n) * ref;
        // A product outside the int range or NaN becomes 0, because converting it to int would be
        // undefined.
        v = p > double(INT_MAX) || p < double(INT_MIN) || p != p ? 0 : int(p);
      }
    } else if (startsWith(moduleType, "PXI")) {
      params->GetParam("PreTriggerSamplesPerCH", &v);
    }
    preSamples = v;
  }
  *value = preSamples;
  return true;
}

// Adds the time of the pre-samples to the timing of sample 0: 5,000,000 ps with 100 pre-samples of
// 1,000,000 ps gives 105,000,000 ps. The cycle is needed only when there are pre-samples; overflow
// returns false.
bool CarcChInfo::getTriggerDelay(long* ps) {
  if (sampling0Timing == UNSET) return false;
  int pre = 0;
  if (!getPreSamples(&pre)) pre = 0;
  int64_t product = 0, sum;
  if (pre != 0 && (samplingCycle == UNSET || !mulOk(pre, samplingCycle, &product))) return false;
  if (__builtin_add_overflow(sampling0Timing, product, &sum)) return false;
  *ps = long(sum);
  return true;
}

bool CarcChInfo::getTriggerDelay(double* seconds) {
  long ps;
  if (!getTriggerDelay(&ps)) return false;
  *seconds = double(ps) / 1e12;
  return true;
}

long CarcChInfo::getPseudoSamples() const {
  // Frame sizes of -1, 0 and 1 all leave the count undivided.
  return long(samplesPerFrame > 1 ? samples / samplesPerFrame : samples);
}
