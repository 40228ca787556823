// Shared setup of the descriptor tests: every such program installs the recording scheduler
// before its first open, so no test ever switches the process to a real-time policy.
#ifndef VDZ_TEST_RT_TEST_SETUP_H
#define VDZ_TEST_RT_TEST_SETUP_H

#include <regex>
#include <string>
#include <vector>

#include "RecordingScheduler.h"

namespace rtfake {

inline RecordingScheduler& testScheduler() {
  static RecordingScheduler s;
  return s;
}

// Control lines with the local data ports masked ("Open,1,P,0").
inline std::vector<std::string> masked(const std::vector<std::string>& lines) {
  static const std::regex openCh("^Open,(-?[0-9]+),[0-9]+,");
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(std::regex_replace(l, openCh, "Open,$1,P,"));
  return out;
}

}  // namespace rtfake

#endif
