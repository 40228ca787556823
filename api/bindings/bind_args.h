// The one adapter of the IDL and PV-WAVE bindings, and the narrowing helper of the Fortran
// bindings. Internal.
//
// IDL and PV-WAVE pass an argument count and an array of one pointer per argument (a
// "cell"). A binding names only which cell is what; the widths come from here:
//   Idl   integers are 32-bit cells (16-bit where the call takes 16 bits), lengths and counts
//         32-bit, a text cell points to the characters, result 32-bit.
//   IdlEx as Idl, but lengths and counts are 64-bit cells.
//   Pvw   integer cells are 64 bits wide: a 32-bit input is read from the low half (this
//         target is little-endian), integer outputs are stored as 64-bit (signed values
//         with their sign, unsigned values with zeros), lengths and counts are 64-bit, a
//         text cell points to a text pointer, result 64-bit.
// 16-bit cells are 16-bit in every form. A cell beyond the count or null reads as 0 (a
// text as null) and is never written.
#ifndef VDZ_BIND_ARGS_H
#define VDZ_BIND_ARGS_H

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "c_guard.h"

namespace vdz_bind {

enum class Form { Idl, IdlEx, Pvw };

class Args {
 public:
  Args(Form form, int argc, void** argv) : form_(form), argc_(argc), argv_(argv) {}

  int count() const { return argc_; }
  bool countIn(std::initializer_list<int> allowed) const {
    for (int n : allowed)
      if (argc_ == n) return true;
    return false;
  }
  Form form() const { return form_; }
  bool pvw() const { return form_ == Form::Pvw; }
  bool plainIdl() const { return form_ == Form::Idl; }
  bool has(int i) const { return cell(i) != nullptr; }

  // Inputs.
  int16_t i16(int i) const { return read<int16_t>(i); }
  int32_t i32(int i) const { return read<int32_t>(i); }
  uint32_t u32(int i) const { return read<uint32_t>(i); }
  int64_t i64(int i) const { return read<int64_t>(i); }
  // A length, size or count: 32 bits (unsigned) in plain IDL, 64 bits otherwise.
  uint64_t size(int i) const { return plainIdl() ? read<uint32_t>(i) : read<uint64_t>(i); }
  // A signed count: 32 bits in plain IDL, 64 bits otherwise.
  int64_t count64(int i) const { return plainIdl() ? read<int32_t>(i) : read<int64_t>(i); }
  const char* text(int i) const {
    void* c = cell(i);
    if (!c) return nullptr;
    return pvw() ? *static_cast<const char* const*>(c) : static_cast<const char*>(c);
  }
  // A text buffer the call writes into.
  char* textOut(int i) const { return const_cast<char*>(text(i)); }
  // The cell handed on as it is (buffers, arrays, outputs of the call's own width).
  template <typename T = void>
  T* ptr(int i) const {
    return static_cast<T*>(cell(i));
  }

  // Outputs.
  void set16(int i, int64_t v) const { write<int16_t>(i, int16_t(v)); }
  void set32(int i, int64_t v) const { write<int32_t>(i, int32_t(uint32_t(uint64_t(v)))); }
  void set64(int i, int64_t v) const { write<int64_t>(i, v); }
  // A signed int output: 32-bit in IDL, 64-bit with its sign in PV-WAVE.
  void setInt(int i, int64_t v) const {
    if (pvw())
      set64(i, v);
    else
      set32(i, v);
  }
  // An unsigned 32-bit output: zero-extended to 64 bits in PV-WAVE.
  void setUInt(int i, uint32_t v) const {
    if (pvw())
      set64(i, int64_t(v));
    else
      set32(i, int64_t(v));
  }
  // A 64-bit length or count: its low 32 bits in plain IDL, all of it otherwise.
  void setLength(int i, int64_t v) const {
    if (plainIdl())
      set32(i, v);
    else
      set64(i, v);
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

  Form form_;
  int argc_;
  void** argv_;
};

// Runs body(Args) behind the C boundary's guard: memory exhaustion -10, anything else -9.
template <typename F>
int run(Form form, int argc, void** argv, F&& body) noexcept {
  if (argc < 0) argc = 0;
  return vdz_c::guarded([&]() -> int { return body(Args(form, argc, argv)); });
}

// Text results: null when the body throws.
template <typename F>
const char* runText(Form form, int argc, void** argv, F&& body) noexcept {
  try {
    return body(Args(form, argc < 0 ? 0 : argc, argv));
  } catch (...) {
    return nullptr;
  }
}

// A 64-bit work length whose low 32 bits go to a 32-bit output when it is dropped.
class Low32 {
 public:
  explicit Low32(int* out) : out_(out) {}
  Low32(const Low32&) = delete;
  Low32& operator=(const Low32&) = delete;
  ~Low32() { vdz_c::storeLow(out_, wide); }
  long* work() { return &wide; }
  long wide = 0;

 private:
  int* out_;
};

}  // namespace vdz_bind

// Definitions of the entry points of bind_entries.h over one body `int body(const Args&)`
// (text bodies return const char*).
#define VDZ_BIND_IDL(name, form, body) \
  int Idl##name(int argc, void* argv[]) { return vdz_bind::run(form, argc, argv, body); }
#define VDZ_BIND_PVW(name, body)                                       \
  long Pvw##name(int argc, void* argv[]) {                             \
    return long(vdz_bind::run(vdz_bind::Form::Pvw, argc, argv, body)); \
  }
#define VDZ_BIND_PAIR(name, body)               \
  VDZ_BIND_IDL(name, vdz_bind::Form::Idl, body) \
  VDZ_BIND_PVW(name, body)
#define VDZ_BIND_TEXT(name, body)                                    \
  const char* Idl##name(int argc, void* argv[]) {                    \
    return vdz_bind::runText(vdz_bind::Form::Idl, argc, argv, body); \
  }                                                                  \
  const char* Pvw##name(int argc, void* argv[]) {                    \
    return vdz_bind::runText(vdz_bind::Form::Pvw, argc, argv, body); \
  }

#endif
