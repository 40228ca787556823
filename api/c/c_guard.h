// The boundary of every exported C function: no exception leaves it, memory exhaustion
// becomes -10 and anything else -9; the 32-bit forms store the low half of a length.
// Internal.
#ifndef VDZ_C_GUARD_H
#define VDZ_C_GUARD_H

#include <cstdint>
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

// The low 32 bits of a 64-bit length or count, as the 32-bit forms store it (null: not
// wanted).
inline void storeLow(int* out, int64_t value) {
  if (out != nullptr) *out = static_cast<int>(static_cast<uint32_t>(value));
}
inline void storeLow(unsigned* out, int64_t value) {
  if (out != nullptr) *out = static_cast<uint32_t>(value);
}

}  // namespace vdz_c

#endif
