// Parameter texts of the digitizer channels the descriptor time-axis tests serve: WE7275
// channels triggered by channel 1 of DMOD0 on DTS1.lab (the fixture rows).
#ifndef VDZ_DTSCHANNELTEXTS_H
#define VDZ_DTSCHANNELTEXTS_H

#include <string>

#include "CParamSet.h"

// Fills a CParamSet and returns its text through GetString(). The arguments vary the channel
// number, clock settings and sample count; the trigger, data length and 100 pre-samples stay
// fixed, so expected times differ only through the clock.
inline std::string channelText(int ch, const char* clockSource, const char* clockChannel,
                               const char* interval, const char* sampledData = nullptr) {
  CParamSet s;
  s.setName("Ch");
  s.AddParam("SubShot", "1", 4);
  s.AddParam("ChannelNumber", std::to_string(ch).c_str(), 4);
  s.AddParam("ModuleType", "WE7275", 1);
  s.AddParam("DataLength(byte)", "2000", 7);
  s.AddParam("Resolution(bit)", "16", 4);
  s.AddParam("DTSsource", "VME", 1);
  s.AddParam("DTShostID", "DTS1.lab", 1);
  s.AddParam("DTSmoduleID", "DMOD0", 1);
  s.AddParam("DTStriggerChannel", "Trg1", 1);
  s.AddParam("DTSClockChannel", clockChannel, 1);
  s.AddParam("DTSuserDefinedClock", "0", 4);
  s.AddParam("ClockSource", clockSource, 1);
  s.AddParam("ClockInterval(uSec)", interval, 1);
  s.AddParam("PreSamples/Ch", "100", 1);
  // With a null argument the parameter is absent altogether, not present with an empty value.
  if (sampledData) s.AddParam("CountOfSampledData", sampledData, 7);
  return s.GetString();
}

// ChannelNumber is 3 to match channels 1 to 3, which the descriptor test registers under this
// shot.
inline std::string shotText(unsigned shot) {
  CParamSet s;
  s.setName("Shot");
  s.AddParam("Shot", std::to_string(shot).c_str(), 4);
  s.AddParam("SubShot", "1", 4);
  s.AddParam("ChannelNumber", "3", 4);
  return s.GetString();
}

#endif
