// Channel-pool calls of the C interface: list channels of an open request for a parallel
// prefetch, replacing or extending the pool list.
#include "CretrieveDescriptor.h"
#include "c_guard.h"
#include "voridevedoz.h"

using vdz_c::withDescriptor;

extern "C" {

int retrieveCreateChannelPool(int handle, int count, int* channels) {
  return withDescriptor(
      handle, [&](CretrieveDescriptor& d) { return d.CreateChannelPool(count, channels, false); });
}

int retrieveMakeChannelPool(int handle, int count, int* channels) {
  return withDescriptor(
      handle, [&](CretrieveDescriptor& d) { return d.CreateChannelPool(count, channels, true); });
}

int retrieveCreateChannelPoolS(int handle, short count, short* channels) {
  return withDescriptor(
      handle, [&](CretrieveDescriptor& d) { return d.CreateChannelPool(count, channels, false); });
}

int retrieveMakeChannelPoolS(int handle, short count, short* channels) {
  return withDescriptor(
      handle, [&](CretrieveDescriptor& d) { return d.CreateChannelPool(count, channels, true); });
}

}  // extern "C"
