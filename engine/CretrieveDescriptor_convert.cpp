// The descriptor's conversion parameters: derived once per channel and cached.
#include <memory>

#include "CVconvertParam.h"
#include "CarcChInfo.h"
#include "CretrieveDescriptor.h"

namespace {

constexpr int kStepNoParams = 9101;
constexpr int kStepNoRule = 9102;

}  // namespace

int CretrieveDescriptor::ChVparameters(int channel, CVconvertParam& out) {
  if (!vconvert) vconvert = std::make_shared<CVconvertParam>();
  if (vconvert->channel == channel) {
    // The caller may pass the cached object itself as out, which needs no copy.
    if (&out != vconvert.get()) out = *vconvert;
    return 0;
  }
  setChInfos(channel);
  // Clears what the lookup recorded; a channel that did not load reaches derive as null
  // parameters, and derive's result decides the returned code.
  set_error(0, 0);
  const bool loaded = chInfo && currentChannel == channel && chInfo->params;
  int rc = out.derive(channel, loaded ? chInfo->params : nullptr);
  // A result of -123 is recorded with step 9101, other failures with 9102.
  if (rc != 0) set_error(rc, rc == -123 ? kStepNoParams : kStepNoRule);
  if (&out != vconvert.get()) *vconvert = out;
  return errorCode;
}
