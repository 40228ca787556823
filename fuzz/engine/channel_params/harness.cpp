// A channel or shot parameter text from a peer through everything that derives from it:
// the channel information, the shot information, the last-sub-shot check and the length
// over all sub-shots.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "CParamSet.h"
#include "CarcChInfo.h"
#include "CarcShotInfo.h"
#include "CretrieveDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  CParamSet* set = new CParamSet;
  set->PutString(text.data());
  (void)CretrieveDescriptor::lastSubCheck(set);
  long all = CretrieveDescriptor::lastSubAllDataLength(set);
  if (all < 0) __builtin_trap();  // never a negative length
  CarcShotInfo shot;
  CretrieveDescriptor::fillShotInfo(&shot, set, "host");
  CarcChInfo info(set);  // takes the set
  if (info.dataLength < 0 || info.compLength < 0 || info.getSamples() < 0) __builtin_trap();
  int v = 0;
  long l = 0;
  info.getPseudoFrameSize(&v);
  info.getPreSamples(&v);
  info.getLastSampleNo(&l);
  info.getPseudoLastSampleNo(&l);
  (void)info.getPseudoSamples();
  return 0;
}
