/*
 * Turns a buffer of raw samples into floats or doubles. The conversion kind and its width decide
 * everything: sampleWidth gives the bytes per sample, convertSamples uses it to limit the count to
 * whole samples that fit, and convertInto picks the loop for the kind. The loops do no checks of
 * their own on buffer sizes, so they rely on that count and width. No state is kept between calls.
 */
#include "values_convert.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "CVconvertParam.h"
#include "NumberText.h"

namespace vdz_values {

namespace {

// The index counts samples, not bytes. The copy through memcpy is needed because raw is a plain
// byte buffer that need not be aligned for Raw.
template <class Raw>
double rawAt(const char* raw, int64_t i) {
  Raw x;
  std::memcpy(&x, raw + i * int64_t(sizeof(Raw)), sizeof(Raw));
  return double(x);
}

// Returns an integer and not a double, because a double cannot hold every 64-bit value exactly and
// fixedPoint needs the single bits.
template <class Raw>
uint64_t unsignedAt(const char* raw, int64_t i) {
  Raw x;
  std::memcpy(&x, raw + i * int64_t(sizeof(Raw)), sizeof(Raw));
  return uint64_t(x);
}

// The default case stands for width 4, the only other width sampleWidth gives for linear and
// polynomial data.
double rawSigned(const char* raw, int64_t i, int w) {
  switch (w) {
    case 1: return rawAt<int8_t>(raw, i);
    case 2: return rawAt<int16_t>(raw, i);
    default: return rawAt<int32_t>(raw, i);
  }
}

uint64_t rawUnsigned(const char* raw, int64_t i, int w) {
  switch (w) {
    case 1: return unsignedAt<uint8_t>(raw, i);
    case 2: return unsignedAt<uint16_t>(raw, i);
    case 4: return unsignedAt<uint32_t>(raw, i);
    default: return unsignedAt<uint64_t>(raw, i);
  }
}

// With offset 1, factor 2, a coefficient of 0.5 for k = 2 and a raw value of 4, the first loop
// gives 9 and the second adds 8, giving 17.
template <class Out>
void linear(const CVconvertParam& p, const char* raw, int64_t n, int w, Out* out) {
  for (int64_t i = 0; i < n; ++i) out[i] = Out(p.offset + p.factor * rawSigned(raw, i, w));
  // Each higher term is added over the whole array in turn, in the output's precision.
  for (int k = 2; k < p.coefficientCount && k < CVconvertParam::kMaxCoefficients; ++k)
    for (int64_t i = 0; i < n; ++i)
      out[i] += Out(p.coefficients[k] * std::pow(rawSigned(raw, i, w), k));
}

// (x AND (2^s - 1)) / 2^s + (x >> s). A fraction width outside 0..63 would make the shift
// undefined: below 0 there is no fraction, from 64 on no integer part.
template <class Out>
void fixedPoint(int s, const char* raw, int64_t n, int w, Out* out) {
  for (int64_t i = 0; i < n; ++i) {
    const uint64_t x = rawUnsigned(raw, i, w);
    if (s <= 0) {
      out[i] = Out(double(x));
    } else if (s >= 64) {
      out[i] = Out(std::ldexp(double(x), -s));
    } else {
      // With s = 4 and x = 44 the low four bits are 12, so the value is 12 / 16 + 2 = 2.75.
      const uint64_t fraction = x & ((uint64_t(1) << s) - 1);
      out[i] = Out(double(fraction) / std::ldexp(1.0, s) + double(x >> s));
    }
  }
}

template <class Out>
void texts(const char* raw, int64_t n, int w, Out* out) {
  // The one byte beyond the width is never overwritten, so each field stays NUL-terminated for the
  // parser.
  std::vector<char> field(size_t(w) + 1, '\0');
  for (int64_t i = 0; i < n; ++i) {
    std::memcpy(field.data(), raw + i * w, size_t(w));
    out[i] = Out(vdz::parseDouble(field.data()));
  }
}

// The last branch serves both LINEAR and POLYNOMIAL. A kind without a conversion does not get
// here, since its width of 0 ends convertSamples earlier.
template <class Out>
void convertInto(const CVconvertParam& p, const char* raw, int64_t n, int w, Out* out) {
  if (p.kind == CVconvertParam::FIXED_POINT)
    fixedPoint(p.fractionBits, raw, n, w, out);
  else if (p.kind == CVconvertParam::TEXT)
    texts(raw, n, w, out);
  else
    linear(p, raw, n, w, out);
}

}  // namespace

// Rounds the resolution up to a whole sample size: 12 bits take 2 bytes, and 40 bits take 8 as
// fixed point but give 0 as linear data.
int sampleWidth(const CVconvertParam& p) {
  const int bits = p.resolutionBits;
  switch (p.kind) {
    case CVconvertParam::LINEAR:
    case CVconvertParam::POLYNOMIAL: return bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 32 ? 4 : 0;
    case CVconvertParam::FIXED_POINT:
      return bits <= 8 ? 1 : bits <= 16 ? 2 : bits <= 32 ? 4 : bits <= 64 ? 8 : 0;
    case CVconvertParam::TEXT: return p.textWidth > 0 ? p.textWidth : 0;
    default: return 0;
  }
}

int64_t convertSamples(const CVconvertParam& p, const char* raw, int64_t length, int64_t capacity,
                       void* values, bool asFloat) {
  const int w = sampleWidth(p);
  if (w == 0 || capacity < 1 || length < 1) return 0;
  // With 10 bytes, width 4 and capacity 5 this is 2; the trailing 2 bytes are ignored.
  const int64_t n = length / w < capacity ? length / w : capacity;
  if (n < 1) return 0;
  if (asFloat)
    convertInto(p, raw, n, w, static_cast<float*>(values));
  else
    convertInto(p, raw, n, w, static_cast<double*>(values));
  return n;
}

}  // namespace vdz_values
