// Retrieve-range calls of the C interface: the sample or pseudo-frame numbers that a
// request's range gives for a channel.
#include "CretrieveDescriptor.h"
#include "c_guard.h"
#include "voridevedoz.h"

using vdz_c::withDescriptor;

extern "C" {

int retrieveGetRetrieveNo(int handle, int ch, long* first, long* last) {
  return withDescriptor(handle,
                        [&](CretrieveDescriptor& d) { return d.GetRetrieveNo(ch, first, last); });
}

int retrieveGetRetrievePseudoNo(int handle, int ch, long* first, long* last) {
  return withDescriptor(
      handle, [&](CretrieveDescriptor& d) { return d.GetRetrievePseudoNo(ch, first, last); });
}

}  // extern "C"
