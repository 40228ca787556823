// Timing texts of a digitizer channel derived from its own parameter set, one rule per
// digitizer family. Every value is read into an own copy first and the rules decide on
// those copies; outputs are written bounded by the caller's text size.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "CClientEnvironment.h"
#include "CParamSet.h"
#include "DTScore.h"
#include "DTSretrieve.h"
#include "NumberText.h"

namespace {

using vdz_dts::boundedCopy;
using vdz_dts::equalsNoCase;
using vdz_dts::startsWithNoCase;

// Stored in *result before the first parameter is read and replaced only when a rule finishes or
// refuses, so a plain return anywhere in between reports this code.
constexpr int kMissing = 10;
constexpr int kUnsupported = 53;

// Samples per second of an oscilloscope rate text; "" gives INT64_MAX, unknown texts 0.
int64_t oscSampleRate(const std::string& text) {
  static const struct {
    const char* key;
    int64_t value;
  } table[] = {
      {"80GS/s", 80000000000LL}, {"40GS/s", 40000000000LL}, {"20GS/s", 20000000000LL},
      {"10GS/s", 10000000000LL}, {"5GS/s", 5000000000LL},   {"2.5GS/s", 2500000000LL},
      {"1GS/s", 1000000000LL},   {"500MS/s", 500000000LL},  {"250MS/s", 250000000LL},
      {"100MS/s", 100000000LL},  {"50MS/s", 50000000LL},    {"25MS/s", 25000000LL},
      {"10MS/s", 10000000LL},    {"5MS/s", 5000000LL},      {"2.5MS/s", 2500000LL},
      {"1MS/s", 1000000LL},      {"500kS/s", 500000LL},     {"250kS/s", 250000LL},
      {"200kS/s", 200000LL},     {"100kS/s", 100000LL},     {"50kS/s", 50000LL},
      {"25kS/s", 25000LL},       {"10kS/s", 10000LL},       {"5kS/s", 5000LL},
      {"2.5kS/s", 2500LL},       {"1kS/s", 1000LL},         {"", INT64_MAX},
  };
  // Case is ignored. A rate that is not listed, such as "3GS/s", ends as 0, and the oscilloscope
  // rule then writes the rate text "0" without failing.
  for (const auto& row : table)
    if (strcasecmp(row.key, text.c_str()) == 0) return row.value;
  return 0;
}

// Diagnostics whose trigger channel "6" was recorded for channel "8" in shots 84869 to
// 107685: the setting DTSTriggerFixDiags, comma-separated.
bool inTriggerFixList(const char* diag) {
  if (!diag) return false;
  const char* list = CClientEnvironment::getEnv("DTSTriggerFixDiags");
  if (!list) return false;
  std::string all(list);
  size_t pos = 0;
  // For "A, B" the passes take 0 to 1 and 2 to 4; the last one sets pos to 5, past the size of 4,
  // which ends the loop. Empty items are skipped, so ",," cannot match an empty diagnostic name.
  while (pos <= all.size()) {
    size_t comma = all.find(',', pos);
    if (comma == std::string::npos) comma = all.size();
    std::string item = vdz_dts::trimmed(all.substr(pos, comma - pos).c_str());
    if (!item.empty() && item == diag) return true;
    pos = comma + 1;
  }
  return false;
}

// Ties the parameter set to the caller's text size, so one bound applies to all text outputs. The
// set is borrowed and not freed here. The readers return false when the parameter cannot be read;
// text() then leaves *out as it was, which lets callers keep a default.
class Derivation {
 public:
  Derivation(CParamSet* ps, int textSize) : ps_(ps), size_(textSize) {}

  bool text(const char* name, std::string* out) {
    char* v = nullptr;
    if (!ps_->GetParam(name, &v)) return false;
    *out = v ? v : "";
    // GetParam hands the text out as an array that belongs to the caller, so it is released once
    // copied.
    delete[] v;
    return true;
  }
  bool integer(const char* name, int* out) { return ps_->GetParam(name, out); }
  bool integer64(const char* name, long* out) { return ps_->GetParam(name, out); }
  bool real(const char* name, double* out) { return ps_->GetParam(name, out); }

  // Copied text outputs are cut like the parameter set's own bounded read.
  void put(char* dst, const std::string& v) const { boundedCopy(dst, size_, v); }
  // Texts this derivation composes (numbers, appended units) are never cut: false when the
  // caller's buffer cannot hold them.
  bool putWhole(char* dst, const std::string& v) const {
    // An output that is not wanted counts as success, not as a cut.
    if (!dst || size_ <= 0) return true;
    // One byte is needed for the terminator: "1000000" has 7 characters and needs a text size of
    // at least 8.
    if (v.size() >= static_cast<size_t>(size_)) return false;
    boundedCopy(dst, size_, v);
    return true;
  }

 private:
  CParamSet* ps_;
  int size_;
};

// Lets callers pass null for outputs they do not want.
template <typename T>
void store(T* p, T v) {
  if (p) *p = v;
}

}  // namespace

// Runs in three steps: shot and module type, then the trigger and clock link if withLink is set,
// then the rule chosen by ModuleType. Outputs are written as soon as they are known, so an early
// return leaves the earlier ones filled; only *result tells whether the set is complete. With null
// params the free-running flag and the horizontal offset are reset and *result is not touched.
void get_ch_time_parameters(CParamSet* params, const char* diag, unsigned short resolution,
                            long dataLength, int withLink, int textSize, unsigned* shotOut,
                            unsigned short* subShotOut, char* trigKindOut, char* trigHostOut,
                            char* trigModuleOut, char* trigChannelOut, char* clkKindOut,
                            char* clkHostOut, char* clkModuleOut, char* clkChannelOut,
                            int* clockValueOut, long* sampleCountOut, char* clockSourceOut,
                            char* rateOut, char* intervalOut, char* preSampleOut,
                            long* sampledCountOut, int* result, bool* freeRunningOut,
                            double* horizOffsetOut, char* moduleTypeOut, char* measureModeOut,
                            int* clockDelayOut, char* clockEdgeOut) {
  try {
    store(freeRunningOut, false);
    store(horizOffsetOut, 0.0);
    if (!params) return;
    Derivation d(params, textSize);
    store(result, kMissing);
    std::string rate;
    // Empties the rate text first, so a rule that ends without a rate does not leave the caller's
    // old one in place.
    d.put(rateOut, rate);

    int shot = 1;
    d.integer("Shot", &shot);
    store(shotOut, static_cast<unsigned>(shot));
    int subShot = 0;
    // Shot may be missing, SubShot may not: the camera rule further down also computes with it.
    if (!d.integer("SubShot", &subShot)) return;
    store(subShotOut, static_cast<unsigned short>(subShot));
    std::string moduleType;
    if (!d.text("ModuleType", &moduleType)) return;
    d.put(moduleTypeOut, moduleType);

    if (withLink) {
      std::string kind, host, module, trig;
      if (!d.text("DTSsource", &kind) || !d.text("DTShostID", &host) ||
          !d.text("DTSmoduleID", &module) || !d.text("DTStriggerChannel", &trig)) {
        // Those found before the missing one are handed out as they were read.
        std::string v;
        // Reads again in the same order and stops at the first gap. The trigger channel has no
        // step here: when the other three exist, it is the missing one.
        if (d.text("DTSsource", &v)) {
          d.put(trigKindOut, v);
          if (d.text("DTShostID", &v)) {
            d.put(trigHostOut, v);
            if (d.text("DTSmoduleID", &v)) d.put(trigModuleOut, v);
          }
        }
        return;
      }
      if (shot >= 84869 && shot <= 107685 && trig == "6" && inTriggerFixList(diag)) trig = "8";
      // Must come before the clock defaults below, so that a clock without its own CLKsource
      // inherits the filled-in kind. A module text shorter than six characters simply compares as
      // different.
      if (kind.empty() && module.compare(0, 6, "DMODSS") == 0) kind = "FPGA-DTS";
      d.put(trigKindOut, kind);
      d.put(trigHostOut, host);
      d.put(trigModuleOut, module);
      d.put(trigChannelOut, trig);

      std::string ckind, chost, cmodule, cchannel;
      // The clock falls back to the trigger's module piece by piece, so a set may name only a
      // different CLKmoduleID and keep the host and kind of the trigger.
      if (!d.text("CLKsource", &ckind)) ckind = kind;
      if (!d.text("CLKhostID", &chost)) chost = host;
      if (!d.text("CLKmoduleID", &cmodule)) cmodule = module;
      d.put(clkKindOut, ckind);
      d.put(clkHostOut, chost);
      d.put(clkModuleOut, cmodule);
      if (!d.text("DTSClockChannel", &cchannel)) return;
      d.put(clkChannelOut, cchannel);
      // A CLKsource that exists but is empty is not replaced by the default above, so the rule for
      // empty kinds is applied once more, this time to the clock's own module.
      if (ckind.empty() && cmodule.compare(0, 6, "DMODSS") == 0) d.put(clkKindOut, "FPGA-DTS");
      int userClock = 0;
      // A negative user clock is treated like a missing one. The link texts are already written at
      // this point.
      if (!d.integer("DTSuserDefinedClock", &userClock) || userClock < 0) return;
      store(clockValueOut, userClock);
    }

    // Samples are taken as stored in 1, 2, 4 or 8 bytes, whichever first holds the resolution. A
    // 12-bit channel uses 2 bytes, so 4096 bytes of data are 2048 samples.
    long bytes = resolution <= 8 ? 1 : resolution <= 16 ? 2 : resolution <= 32 ? 4 : 8;
    long samples = dataLength / bytes;
    store(sampleCountOut, samples);
    if (samples < 0) return;

    long sampled = 0;
    store(sampledCountOut, sampled);
    // Default for the families below that have no rule for pre-trigger samples.
    d.put(preSampleOut, "0");

    const std::string& mt = moduleType;
    // Both lambdas return void, so a branch can store its code and leave in one statement with
    // "return done()".
    auto done = [&] { store(result, 0); };
    auto unsupported = [&] { store(result, kUnsupported); };
    std::string v;

    if (mt == "Aurora14") {
      std::string speed, source;
      if (!d.text("ClockSpeed", &speed)) return;
      // Handed out only if ExtIntClock is missing; on success the fixed rate below replaces it.
      d.put(rateOut, speed);
      if (!d.text("ExtIntClock", &source)) return;
      d.put(clockSourceOut, source);
      static const struct {
        const char* speed;
        const char* interval;
      } map[] = {{"1000000", "1"}, {"500000", "2"}, {"250000", "4"}, {"100000", "10"},
                 {"50000", "20"},  {"25000", "40"}, {"10000", "100"}};
      // The rate is always given as 1000000 and the real speed goes into the interval: ClockSpeed
      // "250000" gives interval "4". A speed that is not in the map keeps "1".
      const char* interval = "1";
      for (const auto& m : map)
        if (speed == m.speed) interval = m.interval;
      d.put(intervalOut, interval);
      d.put(rateOut, "1000000");
      done();
    } else if (mt == "HOUSIN_C012_2" || mt == "HOUSIN_C012_1") {
      if (!d.text("Clock", &rate)) return;
      d.put(rateOut, rate);
      // The Clock parameter serves twice: its text is the rate, and the same text decides whether
      // the clock is external.
      d.put(clockSourceOut, rate == "External" ? "External" : "Internal");
      d.put(intervalOut, "1");
      done();
    } else if (mt == "TOYO629") {
      long frames = 0;
      if (!d.integer64("LastFrameCounter", &frames)) return;
      // The frame counter replaces the count derived from the data length, because here one frame
      // is one sample.
      store(sampleCountOut, frames);
      if (frames < 0) return;
      d.put(clockSourceOut, "External");
      d.put(rateOut, "1");
      d.put(intervalOut, "1");
      done();
    } else if (mt == "CPS412") {
      int skip = 0;
      if (!d.integer("SkipSize", &skip)) return;
      if (!d.text("SamplingTimebase", &rate)) rate = "1000000";
      d.put(rateOut, rate);
      if (!d.text("SamplingSource", &v)) v = "External";
      d.put(clockSourceOut, v);
      // SkipSize counts the ticks left out between samples, so 0 gives interval "1" and 4 gives
      // "5". Adding in long keeps the largest int from overflowing.
      if (!d.putWhole(intervalOut, std::to_string(static_cast<long>(skip) + 1))) return;
      done();
    } else if (mt == "CPHA1219" || mt == "WE7562") {
      int perPage = 0;
      // A page count of 0 leaves the sample count undefined: treated as missing.
      if (!d.integer("Channel/Page", &perPage) || perPage == 0) return;
      // The data holds all channels of a page together: 8192 samples with 8 channels per page are
      // 1024 per channel. A negative page count makes a positive count negative, which ends the
      // rule two lines down.
      long perChannel = samples / perPage;
      store(sampleCountOut, perChannel);
      if (perChannel < 0) return;
      if (!d.text("PagingClock", &v)) return;
      // Brings the module's own wording to the plain "Internal" and "External", the two words
      // samplingCycleV1 accepts; it compares them with case.
      if (mt == "CPHA1219") {
        if (equalsNoCase(v.c_str(), "Internal(Master)"))
          v = "Internal";
        else if (equalsNoCase(v.c_str(), "External(Slave)"))
          v = "External";
      } else if (equalsNoCase(v.c_str(), "External(Gate)")) {
        v = "External";
      }
      d.put(clockSourceOut, v);
      if (!d.text("ClockInterval(mSec)", &rate)) return;
      // The interval is in milliseconds, so six zeros turn it into nanoseconds: "5" becomes
      // "5000000ns", a form internalBasePeriod reads as 5 ms.
      if (!d.putWhole(rateOut, rate + "000000ns")) return;
      d.put(intervalOut, "1");
      done();
    } else if (mt == "WE7251" || mt == "WE7271" || mt == "WE7272" || mt == "WE7273" ||
               mt == "WE7275") {
      if (!d.text("ClockSource", &v)) return;
      if (v == "External(BUSCLK)") v = "External";
      d.put(clockSourceOut, v);
      if (!d.text("ClockInterval(uSec)", &rate)) return;
      // From microseconds three zeros are enough: "10" becomes "10000ns".
      if (!d.putWhole(rateOut, rate + "000ns")) return;
      d.put(intervalOut, "1");
      if (!d.text("PreSamples/Ch", &v)) return;
      d.put(preSampleOut, v);
      long count = 0;
      if (!d.integer64("CountOfSampledData", &count)) count = 0;
      store(sampledCountOut, count);
      if (d.text("MeasureMode", &v)) d.put(measureModeOut, v);
      done();
    } else if (mt == "PXI6133" || mt == "PXI6143" || mt == "PXI6115" || mt == "PXI6225" ||
               mt == "PXI6255" || mt == "PXIe4300" || mt.compare(0, 6, "PXIe51") == 0 ||
               mt.compare(0, 6, "PXIe63") == 0) {
      std::string mode, trigType, preTrig, base;
      if (!d.text("MeasureMode", &mode)) return;
      d.put(measureModeOut, mode);
      if (!d.text("TriggerType", &trigType)) return;
      bool freeRunning = false;
      // Free running needs both a continuous mode and a trigger type that waits for no outside
      // signal. The pre-sample text then stays at the "0" set above, whatever the parameters say.
      if (startsWithNoCase(mode.c_str(), "Continuous") &&
          (equalsNoCase(trigType.c_str(), "None") || equalsNoCase(trigType.c_str(), "Immediate") ||
           equalsNoCase(trigType.c_str(), "Software"))) {
        freeRunning = true;
        store(freeRunningOut, true);
      }
      // An empty text counts as no value, so the percentage in ReferenceOfPosition gets its chance
      // below.
      bool havePre = d.text("PreTriggerSamplesPerCH", &preTrig) && !preTrig.empty();
      if (!d.text("SamplingTimeBase", &base)) return;
      d.put(clockSourceOut, base);
      static const struct {
        const char* name;
        const char* hz;
      } bases[] = {
          {"InternalClock(20MHz)", "20000000"},      {"InternalClock(100MHz)", "100000000"},
          {"InternalClock(12.5GHz)", "12500000000"}, {"InternalClock(6.25GHz)", "6250000000"},
          {"InternalClock(2.5GHz)", "2500000000"},   {"InternalClock(1.25GHz)", "1250000000"},
          {"PXI_Clock(10MHz)", "10000000"},          {"InternalClock(100kHz)", "100000"}};
      if (equalsNoCase(base.c_str(), "External")) {
        // The rate carries no information here: for an external clock samplingCycleV1 takes the
        // period from the clock's database row.
        d.put(rateOut, "1");
      } else {
        // A listed base becomes "Internal" plus its frequency in hertz. One that is not listed
        // keeps its own name as clock source and leaves the rate text empty.
        for (const auto& b : bases) {
          if (equalsNoCase(base.c_str(), b.name)) {
            d.put(clockSourceOut, "Internal");
            if (!d.putWhole(rateOut, b.hz)) return;
            break;
          }
        }
      }
      if (!d.text("SamplingInterval", &v)) return;
      d.put(intervalOut, v);
      if (!d.text("SamplingClockEdge", &v)) v = "Rising";
      d.put(clockEdgeOut, v);
      // Default number of clock ticks by model; the next read replaces it when the set carries its
      // own value, which is why the result of that read is not checked.
      int delay = (mt == "PXIe6386" || mt == "PXIe6396") ? 14 : 2;
      d.integer("SamplingClockDelay", &delay);
      store(clockDelayOut, delay);
      std::string ref;
      if (!havePre && d.text("ReferenceOfPosition", &ref) && !ref.empty()) {
        // The reference position is a percentage of the record: "10" on 2000 samples gives 200
        // samples before the trigger. A result that is not a number fails the range check below as
        // well.
        double count = static_cast<double>(samples) * (vdz::parseDouble(ref.c_str()) / 100);
        // Only a count that an unsigned 64-bit number holds is a pre-trigger count.
        if (!(count >= 0 && count < 18446744073709551616.0)) return;
        preTrig = std::to_string(static_cast<unsigned long>(count));
        if (!freeRunning && !d.putWhole(preSampleOut, preTrig)) return;
      } else if (!freeRunning) {
        // Writes an empty text when neither parameter gave a value; readNumber reads that as 0,
        // the same as the default.
        d.put(preSampleOut, preTrig);
      }
      long count = 0;
      if (!d.integer64("CountOfSampledData", &count)) count = 0;
      store(sampledCountOut, count);
      done();
    } else if (mt == "PXIe4353") {
      if (!d.text("SampClkTBDiv", &v)) return;
      d.put(intervalOut, v);
      if (!d.text("SampClkTBRate", &rate)) return;
      d.put(rateOut, rate);
      d.put(clockSourceOut, "Internal");
      long count = 0;
      if (!d.integer64("CountOfSampledData", &count)) count = 0;
      store(sampledCountOut, count);
      // Matches the word anywhere in the module type, so this test has to stay behind the exact
      // names above.
      done();
    } else if (mt.find("Neutron") != std::string::npos) {
      if (!d.text("PracticalSamplingRate", &rate)) return;
      d.put(rateOut, rate);
      d.put(intervalOut, "1");
      d.put(clockSourceOut, "Internal");
      // For a record of text numbers, w is the number at the front of the coding text. With w 8, a
      // count of 8000 characters is handed out as 1000 values. Other codings keep 1 and leave the
      // counts alone.
      long w = 1;
      if (d.text("BinaryCoding", &v) && v.find("characters_real_number") != std::string::npos)
        w = static_cast<long>(vdz_dts::readNumber(v.c_str()));
      // A coding factor of 0 would divide by zero: the coding is unusable.
      if (w == 0) return;
      long count = 0;
      if (!d.integer64("CountOfSampledData", &count)) count = 0;
      // The one quotient that leaves 64 bits: the count cannot be coded so.
      if (w == -1 && count == LONG_MIN) return;
      store(sampledCountOut, count / w);
      store(sampleCountOut, samples / w);
      done();
    } else if (mt == "PXI1409" || mt == "PXI1411" || mt == "PXIgigEVision") {
      d.put(intervalOut, "1");
      d.put(clockSourceOut, "Internal");
      long fps = 0;
      if (mt == "PXIgigEVision") {
        int id = 0, rateFps = 0;
        // Only the camera with ID 12 has a rule; any other one ends as missing, not as
        // unsupported.
        if (!d.integer("CameraID", &id) || id != 12) return;
        if (!d.integer("CameraFrameRate", &rateFps)) return;
        if (!d.text("TriggerMode", &v)) return;
        if (v == "On") d.put(clockSourceOut, "External");
        fps = rateFps;
      } else {
        std::string camera, mode, field, pclk;
        if (!d.text("CameraType", &camera) || !d.text("AcquisitionMode", &mode) ||
            !d.text("AcquisitionField", &field))
          return;
        if (mt == "PXI1409") {
          if (!d.text("PCLK_Source", &pclk)) return;
          // Other cameras on this module finish with success but with an empty rate, and the
          // sample count stays the one from the data length. The PXI1411 below refuses such
          // cameras instead.
          if (camera != "RS-170" && camera != "NTSC-SVIDEC") return done();
        } else if (camera != "NTSC") {
          return unsupported();
        }
        // Taking both fields doubles the 30 frames per second to 60.
        if (mode == "Field")
          fps = field == "Both" ? 60 : 30;
        else if (mode == "Frame")
          fps = 30;
        else
          return unsupported();
        if (mt == "PXI1409") {
          // The double pixel clock doubles the rate again, so both fields with "Internal_2X" give
          // 120.
          if (pclk == "Internal_2X")
            fps *= 2;
          else if (pclk != "Internal_1X")
            return unsupported();
        }
      }
      if (!d.putWhole(rateOut, std::to_string(fps))) return;
      int frames = 0;
      if (!d.integer("SampledFrame", &frames)) frames = 0;
      store(sampleCountOut, static_cast<long>(frames));
      // Counts fps * 10 frames for each earlier subshot and adds the current ones: subshot 3 at 30
      // per second with 100 frames gives 2 * 30 * 10 + 100 = 700. The first product cannot
      // overflow, since both factors come from int.
      int64_t total = (static_cast<int64_t>(subShot) - 1) * fps;
      if (__builtin_mul_overflow(total, 10, &total) ||
          __builtin_add_overflow(total, static_cast<int64_t>(frames), &total))
        return;
      store(sampledCountOut, static_cast<long>(total));
      done();
    } else if (mt == "WM820ZiB" || mt == "WR610Zi" || mt == "WP254HD") {
      std::string fixed;
      if (!d.text("FixedSampleRate", &fixed)) return;
      int count = 0;
      if (!d.integer("WF_WAVE_ARRAY_COUNT", &count)) count = 0;
      double offset = 0;
      if (!d.real("WF_HORIZ_OFFSET", &offset)) offset = 0;
      d.put(intervalOut, "1");
      d.put(clockSourceOut, "Internal");
      if (!d.putWhole(rateOut, std::to_string(oscSampleRate(fixed)))) return;
      store(freeRunningOut, false);
      store(sampledCountOut, static_cast<long>(count));
      // The waveform's own count is used for both outputs and replaces the one derived from the
      // data length.
      store(sampleCountOut, static_cast<long>(count));
      store(horizOffsetOut, offset);
      done();
    } else if (mt == "APV2500C") {
      std::string start, mode;
      if (!d.text("StartMode", &start) || !d.text("MeasureMode", &mode)) return;
      int latch = 0;
      bool haveLatch = d.integer("Int.LatchInterval(us)", &latch);
      store(freeRunningOut, start == "Auto");
      d.put(intervalOut, "1");
      if (mode == "Int.Latch") {
        // The latch interval is the sampling clock: without it there is no rate.
        if (!haveLatch || latch == 0) return;
        // The latch interval is in microseconds, so 100 gives the rate "10000". The division is in
        // integers: 3 gives "333333".
        if (!d.putWhole(rateOut, std::to_string(1000000 / latch))) return;
        d.put(clockSourceOut, "Internal");
      } else if (mode == "Ext.Latch") {
        // With an external latch the interval is only extra information: without it, or with 0,
        // the rate text stays empty and the rule still succeeds.
        if (haveLatch && latch != 0 && !d.putWhole(rateOut, std::to_string(1000000 / latch)))
          return;
        d.put(clockSourceOut, "External");
      } else {
        return unsupported();
      }
      store(sampledCountOut, samples);
      done();
    } else {
      unsupported();
    }
  } catch (...) {
    // Allocation failure while copying values: the derivation is incomplete.
    store(result, kMissing);
  }
}
