// Argument cells for calling the IDL and PV-WAVE bindings in tests: 64-bit cells preset to
// kCellFill (so that a write of the wrong width or an unexpected write shows), the pointer
// array over them, and texts placed as IDL (the characters) or PV-WAVE (a pointer to the
// text pointer) want them.
#ifndef VDZ_TEST_BIND_CELLS_H
#define VDZ_TEST_BIND_CELLS_H

#include <cstdint>
#include <cstring>
#include <vector>

constexpr uint64_t kCellFill = 0x7777777777777777ull;
constexpr uint64_t kCellHigh = kCellFill & ~0xFFFFFFFFull;

class Cells {
 public:
  explicit Cells(bool pvw = false, int n = 32)
      : v(size_t(n), kCellFill), p(size_t(n)), pvw_(pvw), texts_(size_t(n)) {
    for (size_t i = 0; i < v.size(); ++i) p[i] = &v[i];
  }
  void** argv() { return p.data(); }
  uint64_t& operator[](int i) { return v[size_t(i)]; }
  int64_t signedAt(int i) const { return int64_t(v[size_t(i)]); }
  uint32_t low(int i) const { return uint32_t(v[size_t(i)]); }
  uint32_t high(int i) const { return uint32_t(v[size_t(i)] >> 32); }

  void text(int i, const char* t) {
    char* m = const_cast<char*>(t);
    if (pvw_) {
      texts_[size_t(i)] = m;
      p[size_t(i)] = &texts_[size_t(i)];
    } else {
      p[size_t(i)] = m;
    }
  }
  void buffer(int i, void* b) { p[size_t(i)] = b; }
  template <typename T>
  void put(int i, T x) {
    std::memcpy(&v[size_t(i)], &x, sizeof x);
  }
  // Inputs with their value in the low 16 or 32 bits and the fill above (never read).
  void in16(int i, int16_t x) { v[size_t(i)] = (kCellFill & ~0xFFFFull) | uint16_t(x); }
  void in32(int i, int32_t x) { v[size_t(i)] = kCellHigh | uint32_t(x); }
  void in64(int i, int64_t x) { v[size_t(i)] = uint64_t(x); }

  std::vector<uint64_t> v;
  std::vector<void*> p;

 private:
  bool pvw_;
  std::vector<char*> texts_;
};

#endif
