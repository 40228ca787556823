// A table of timing hosts and module rows standing in for the index database, with the
// hand-computed values of the fixture shot the tests use.
#ifndef VDZ_DTSFAKESOURCE_H
#define VDZ_DTSFAKESOURCE_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "DTScore.h"

namespace dts_fixture {

using vdz_dts::DTSrow;

inline DTSrow row(int64_t delay, int64_t exp, int64_t mant, int64_t chno, int64_t rate,
                  int64_t mech = 0, int64_t preset = 0) {
  DTSrow r;
  r.delaytime = delay;
  r.dvdExp = exp;
  r.dvdMantissa = mant;
  r.chno = chno;
  r.baseRate = rate;
  r.mechDelay = mech;
  r.delayLinePreset = preset;
  return r;
}

// Host "DTS1.lab" (id 70031), module "DMOD0", 10 MHz (a tick is 100000 ps; the counters start
// 1200000000 ticks before the trigger):
//   ch1: +1000 ticks = 100000000 ps, period 1 x 10 x 1000 = 10000 ps
//   ch2: +2000 ticks (mech_delay) = 200000000 ps, period 5 x 100 x 1000 = 500000 ps
//   ch3: base_rate 0
//   ch4: -1000 ticks = -100000000 ps, period 1000000 ps
//   ch5: 0 ps, divider 3 x 10^9: period 3000000000000 ps
//   ch6: +500 ticks = 50000000 ps, period 20000 ps
// Host "DTS1.lab", module "DMODSS0" (FPGA, delay-line preset counts), 100 MHz (10000 ps a
// tick), five rows: ch1 12000000000 + 100 + 50 ticks = 1500000 ps, period 100000 ps.
// Host "dts10.lab" (id 70032), module "DMOD0": six rows (CLK_OUT usable there).
inline std::vector<DTSrow> dmod0() {
  return {row(1200001000, 10, 1, 1, 10000000),
          row(1200000000, 100, 5, 2, 10000000, 2000),
          row(1200000000, 10, 1, 3, 0),
          row(1199999000, 1000, 1, 4, 10000000),
          row(1200000000, 1000000000, 3, 5, 10000000),
          row(1200000500, 10, 2, 6, 10000000)};
}
inline std::vector<DTSrow> dmodss0() {
  std::vector<DTSrow> v;
  v.push_back(row(12000000000LL, 100, 1, 1, 100000000, 100, 50));
  for (int ch = 2; ch <= 5; ++ch) v.push_back(row(12000000000LL + ch, 100, 1, ch, 100000000));
  return v;
}

class FakeSource : public vdz_dts::DTSsource {
 public:
  FakeSource() {
    hosts["DTS1.lab"] = 70031;
    hosts["dts10.lab"] = 70032;
    modules[{70031, "DMOD0"}] = dmod0();
    modules[{70031, "DMODSS0"}] = dmodss0();
    modules[{70032, "DMOD0"}] = dmod0();
  }
  int open() override {
    ++opens;
    return openResult;
  }
  int hostId(const char* kind, const char* host) override {
    lastKind = kind ? kind : "";
    auto it = hosts.find(host ? host : "");
    return it == hosts.end() ? -1 : it->second;
  }
  bool rows(unsigned, unsigned short, int id, const char* module,
            std::vector<DTSrow>* out) override {
    ++reads;
    auto it = modules.find({id, module ? module : ""});
    if (it == modules.end()) return false;
    *out = it->second;
    return true;
  }
  void close() override { ++closes; }

  std::map<std::string, int> hosts;
  std::map<std::pair<int, std::string>, std::vector<DTSrow>> modules;
  int openResult = 0;
  int opens = 0, closes = 0, reads = 0;
  std::string lastKind;
};

}  // namespace dts_fixture

#endif
