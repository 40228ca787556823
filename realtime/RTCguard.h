// The one place where an exported function turns any exception into its failure result.
#ifndef VDZ_RTC_GUARD_H
#define VDZ_RTC_GUARD_H

template <typename R, typename F>
R rtcGuarded(R failure, F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return failure;
  }
}

#endif
