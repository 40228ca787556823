// Exported timing-system calls: argument checks and the choice between the V1 algorithms
// and the gRPC data client. The algorithms themselves are in DTScore/DTSaxis.
#include <climits>
#include <exception>

#include "DTSaxis.h"
#include "DTScore.h"
#include "DTSretrieve.h"

using namespace vdz_dts;

void set_retrieve_t_verbose(int flag) { setVerbose((flag & 0xff) != 0); }

int retrieveFirstSampleAdjust(const char* moduleType, const char* measureMode,
                              const char* clockSource, int preSamples, long cycle,
                              long basePeriod, const char* clockEdge, const char* secondEdge,
                              int clockDelay, long* adjust) {
  int64_t v = kUnset;
  int r = firstSampleAdjust(moduleType, measureMode, clockSource, preSamples, cycle,
                            basePeriod, clockEdge, secondEdge, clockDelay, &v);
  if (r != kNotSupported && adjust) *adjust = v;
  return r;
}
