// The boundary of every exported C function: no exception leaves it, memory exhaustion
// becomes -10 and anything else -9. Internal.
#ifndef VDZ_C_GUARD_H
#define VDZ_C_GUARD_H

#include <new>

#include "CretrieveDescriptor.h"

namespace vdz_c {

template <class F>
int guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return -10;
  } catch (...) {
    return -9;
  }
}

// Runs body(descriptor) with the descriptor of an open handle, held and locked for the
// call; -3 when the handle is not open, also when another thread closed it while this one
// waited for the lock.
template <class F>
int withDescriptor(int handle, F&& body) noexcept {
  return guarded([&]() -> int {
    CretrieveDescriptor::Use use = CretrieveDescriptor::use(handle);
    if (!use || CretrieveDescriptor::getDescriptor(handle).get() != use.get()) return -3;
    return body(*use.get());
  });
}

}  // namespace vdz_c

#endif
