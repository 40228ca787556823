// Timing rows of the index database as the timing calls read them: the first byte picks
// the read and the caller's side, the rest is the answer (see rows_result.h). Module rows
// feed the whole V1 time axis (cycle, adjustment, sample 0, arrays); link rows, module
// channel rows and settings rows become their outputs, which end exactly where they must.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CParamSet.h"
#include "CRDBres.h"
#include "DTSaxis.h"
#include "DTScore.h"
#include "DTSframe.h"
#include "DTSmoduleHelpers.h"
#include "rows_result.h"
#include "voridevedoz.h"

using namespace vdz_dts;

namespace {

// Feeds one fuzzed database answer to the timing code and aborts through check when an output
// breaks its rule. The entry point decodes the answer into a CRDBres, and the first byte modulo 3
// sends it to axis, link or modules. The second byte shapes the arguments of axis alone, where
// Rows hands the same answer to each query of the time-axis code.
void check(bool ok) {
  if (!ok) std::abort();
}

// The rows of every timing module are the answer's.
class Rows : public DTSsource {
 public:
  // Keeps a borrowed pointer, so the CRDBres must outlive this object.
  explicit Rows(CRDBres* r) : r_(r) {}
  int open() override { return 0; }
  int hostId(const char*, const char*) override { return 70031; }
  // The query arguments are ignored. A failed answer returns false and leaves out untouched; an
  // answer without lines succeeds with an empty vector.
  bool rows(unsigned, unsigned short, int, const char*, std::vector<DTSrow>* out) override {
    if (r_->status != 0) return false;
    out->clear();
    for (int i = 0; i < r_->GetLines(); ++i) out->push_back(dtsRow(*r_, i));
    return true;
  }
  void close() override {}

 private:
  CRDBres* r_;
};

// The bits of side overlap on purpose of range, so one byte sets several arguments at once. For
// example 0x4A gives trigger channel "C003", clock channel "T004", count 9, rate "100ns", interval
// "0", preSample "1", total 0, adjustment on and double elements.
void axis(CRDBres& r, uint8_t side) {
  static const char* const clocks[] = {"Dvd2", "1", "0", "CLK_OUT", "T004", "C003", "-1", "7"};
  static const char* const numbers[] = {"1", "2", "0", "10", "-3", "9223372036854775807"};
  Rows db(&r);
  AxisArgs a{};
  a.trigKind = a.clkKind = "VME";
  a.trigHost = a.clkHost = "DTS1.lab";
  a.trigModule = "DMOD0";
  a.clkModule = side & 1 ? "DMOD0" : "DMODSS0";
  a.trigChannel = clocks[(side >> 1) & 7];
  a.clkChannel = clocks[(side >> 4) & 7];
  a.clockValue = 5;
  a.count = (side >> 3) & 15;
  a.shot = 123456;
  a.subShot = 1;
  a.clockSource = side & 0x80 ? "External" : "Internal";
  a.rate = side & 2 ? "100ns" : "";
  a.interval = numbers[side % 6];
  a.preSample = numbers[(side >> 2) % 6];
  a.total = side & 4 ? 1000 : 0;
  a.withAdjust = side & 8;
  a.moduleType = "PXI6115";
  a.measureMode = "Finite";
  a.clockEdge = "Falling";
  a.secondEdge = "Rising";
  a.clockDelay = 3;
  AxisPs ps;
  if (axisV1(db, a, &ps) != 0) return;
  const bool asDouble = side & 0x40;
  const size_t element = asDouble ? sizeof(double) : sizeof(float);
  // Sized to exactly count elements (0 to 15), so one element too many lands outside the block;
  // count 0 still gets one byte.
  void* times = std::malloc(a.count ? static_cast<size_t>(a.count) * element : 1);
  double cycle, trigger, sample0;
  long adjust;
  // The adjusting call also reports sample 0 and the adjustment; both paths may end only in 0 or
  // kNotSupported.
  int w = a.withAdjust
              ? writeTimeArray(ps, a.count, a.preSample, asDouble, times, &cycle, &trigger,
                               &sample0, &adjust)
              : writeAxisX2(ps, a.count, a.preSample, true, asDouble, times, &cycle, &trigger);
  check(w == 0 || w == kNotSupported);
  std::free(times);
}

void link(CRDBres& r) {
  // linkRow takes no row index, so a failed or empty answer is turned away first.
  if (r.status != 0 || r.GetLines() < 1) return;
  LinkRow row = linkRow(r);
  LinkComment c = parseLinkComment(row.comment.c_str());
  for (const std::string* s : {&row.kind, &row.host, &row.module, &row.trigChannel, &row.clkChannel,
                               &row.clockSource, &c.preSample, &c.clkModule}) {
    // A fresh block per text keeps an overlong copy from landing in a neighbouring output.
    char* out = static_cast<char*>(std::malloc(kLinkTextSize));
    boundedCopy(out, kLinkTextSize, *s);
    check(std::strlen(out) < kLinkTextSize);
    std::free(out);
  }
}

void modules(CRDBres& r) {
  for (int i = 0; i < r.GetLines(); ++i) {
    (void)moduleRowHostId(r, i);
    // A new set for each row keeps parameters of earlier rows out of the readback below.
    CParamSet set;
    moduleChannelParams(r, i, 123456, 1, "DTS1.lab", set);
    char name[64], value[128];
    int type = 0;
    // Reads every parameter back through fixed buffers, passing their sizes so that long names and
    // values meet the limit.
    for (int p = 0; p < set.GetParamCount(); ++p)
      set.GetParam(p, name, sizeof name, value, sizeof value, &type);
    // On the heap, each record has its own block, so a write beyond the record can be detected.
    DTSchSettings* settings = new DTSchSettings();
    chSettingsRecord(r, i, settings);
    delete settings;
    DTSmodule* module = new DTSmodule();
    moduleRecord(r, i, module);
    // A length below the array size proves that the NUL lies inside the field.
    check(std::strlen(module->host) < sizeof module->host &&
          std::strlen(module->mod) < sizeof module->mod);
    delete module;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two selector bytes plus at least one byte of answer are needed.
  if (size < 3 || size > 1 << 16) return 0;
  fuzz_rows::Answer answer;
  if (!answer.read(data + 2, size - 2)) return 0;
  CRDBres r(answer.result());
  switch (data[0] % 3) {
    case 0: axis(r, data[1]); break;
    case 1: link(r); break;
    default: modules(r); break;
  }
  return 0;
}
