// The one adapter of the IDL and PV-WAVE bindings: both pass an argument count and an array
// of one pointer per argument. Inputs are read, outputs written, in the widths of the
// calling convention; a binding states only which argument is what.
//   IDL:     integers are int32 cells (16-bit where marked), texts the text pointer itself,
//            result int32.
//   PV-WAVE: integer inputs are read from the low 32 bits of their cell (some cells are
//            64-bit words; on this little-endian target the low half comes first), integer
//            outputs are int64 cells, texts a pointer to the text pointer, result int64.
// 16-bit and 64-bit cells are the same for both. A null cell reads as 0 (texts as null) and
// is not written.
#ifndef VDZ_RT_BIND_H
#define VDZ_RT_BIND_H

#include <cstdint>
#include <cstring>

#include "RTCguard.h"

namespace rtbind {

enum class Conv { Idl, Pvw };

class Args {
 public:
  Args(Conv conv, int argc, void** argv) : conv_(conv), argc_(argc), argv_(argv) {}
  int count() const { return argc_; }
  bool idl() const { return conv_ == Conv::Idl; }

  int32_t i32(int i) const { return read<int32_t>(i); }
  int16_t i16(int i) const { return read<int16_t>(i); }
  const char* text(int i) const {
    void* c = cell(i);
    if (!c) return nullptr;
    return idl() ? static_cast<const char*>(c) : *static_cast<const char* const*>(c);
  }
  // The argument handed on as it is (buffers, handles).
  template <typename T = void>
  T* raw(int i) const {
    return static_cast<T*>(cell(i));
  }

  void outInt(int i, int64_t v) const {
    if (idl())
      write<int32_t>(i, int32_t(v));
    else
      write<int64_t>(i, v);
  }
  void out16(int i, int64_t v) const { write<int16_t>(i, int16_t(v)); }
  void out64(int i, int64_t v) const { write<int64_t>(i, v); }
  // Element k of an integer output array (int32 elements for IDL, int64 for PV-WAVE).
  void outIntAt(int i, int64_t k, int64_t v) const {
    char* c = static_cast<char*>(cell(i));
    if (!c) return;
    if (idl()) {
      int32_t x = int32_t(v);
      std::memcpy(c + k * 4, &x, 4);
    } else {
      std::memcpy(c + k * 8, &v, 8);
    }
  }

 private:
  void* cell(int i) const { return argv_ && i >= 0 && i < argc_ ? argv_[i] : nullptr; }
  template <typename T>
  T read(int i) const {
    T v{};
    if (void* c = cell(i)) std::memcpy(&v, c, sizeof v);
    return v;
  }
  template <typename T>
  void write(int i, T v) const {
    if (void* c = cell(i)) std::memcpy(c, &v, sizeof v);
  }

  Conv conv_;
  int argc_;
  void** argv_;
};

// Checks the count (lo..hi), then runs the body; any exception gives `failure`.
template <typename F>
int32_t call(Conv conv, int argc, void** argv, int lo, int hi, int32_t wrongCount, int32_t failure,
             F&& body) {
  if (argc < lo || argc > hi || (argc > 0 && !argv)) return wrongCount;
  return rtcGuarded<int32_t>(failure, [&] { return int32_t(body(Args(conv, argc, argv))); });
}

}  // namespace rtbind

// Defines Idl<name> and Pvw<name> over one body `int32_t body(const rtbind::Args&)`.
#define RT_BIND_PAIR(name, lo, hi, wrongCount, failure, body)                                    \
  extern "C" __attribute__((visibility("default"))) int Idl##name(int argc, void* argv[]) {      \
    return rtbind::call(rtbind::Conv::Idl, argc, argv, lo, hi, wrongCount, failure, body);       \
  }                                                                                              \
  extern "C" __attribute__((visibility("default"))) long Pvw##name(int argc, void* argv[]) {     \
    return long(rtbind::call(rtbind::Conv::Pvw, argc, argv, lo, hi, wrongCount, failure, body)); \
  }

#endif
