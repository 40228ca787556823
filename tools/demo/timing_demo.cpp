// The time axis of one digitizer channel of the timing fixture shot 123456: its timing texts
// derived from the channel's parameter set, then the axis from the index database's timing
// rows, which prints its "Cycle" and "Delay" lines.
#include <cstdio>
#include <vector>

#include "CParamSet.h"
#include "DTSretrieve.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <index server host/site>\n", argv[0]);
    return 2;
  }
  // A WE7275 digitizer at 5 us per sample with 100 pre-samples, triggered by channel 1 of
  // the timing module DMOD0 on DTS1.lab.
  CParamSet ch;
  const char* params[][2] = {{"Shot", "123456"},           {"SubShot", "1"},
                             {"ModuleType", "WE7275"},     {"DTSsource", "VME"},
                             {"DTShostID", "DTS1.lab"},    {"DTSmoduleID", "DMOD0"},
                             {"DTStriggerChannel", "1"},   {"DTSClockChannel", "0"},
                             {"DTSuserDefinedClock", "0"}, {"ClockSource", "Internal"},
                             {"ClockInterval(uSec)", "5"}, {"PreSamples/Ch", "100"}};
  for (const auto& p : params) ch.AddParam(p[0], p[1]);

  char text[15][32];
  unsigned shot = 0;
  unsigned short sub = 0;
  int clock = 0, result = -1, delay = 0;
  long samples = 0, sampled = 0;
  bool freeRunning = false;
  double offset = 0;
  get_ch_time_parameters(&ch, "TimingDiag", 16, 2000, 1, 32, &shot, &sub, text[0], text[1], text[2],
                         text[3], text[4], text[5], text[6], text[7], &clock, &samples, text[8],
                         text[9], text[10], text[11], &sampled, &result, &freeRunning, &offset,
                         text[12], text[13], &delay, text[14]);
  std::printf("channel: module %s, clock %s, rate %s, interval %s, pre-samples %s\n", text[12],
              text[8], text[9], text[10], text[11]);
  if (result != 0) {
    std::printf("timing texts not derived (%d)\n", result);
    return 1;
  }
  std::vector<double> t(static_cast<size_t>(samples));
  double cycle = 0, trigger = 0;
  int r = retrieveGetDTSdatax2_ex(argv[1], text[0], text[1], text[2], text[3], text[4], text[5],
                                  text[6], text[7], &clock, samples, shot, sub, text[8], text[9],
                                  text[10], text[11], 0, 0, 1, t.data(), &cycle, &trigger);
  if (r != 0) {
    std::printf("time axis failed (%d)\n", r);
    return 1;
  }
  std::printf("%ld samples from %.9f s to %.9f s, trigger at %.9f s\n", samples, t.front(),
              t.back(), trigger);
  return 0;
}
