// How the raw samples of one channel become physical values (volts or real numbers), and
// the rules that derive it from the channel's parameter set. Internal.
#ifndef CVCONVERTPARAM_H
#define CVCONVERTPARAM_H

#include <cstdint>

class CParamSet;

class CVconvertParam {
 public:
  // Values of kind.
  enum Kind : int32_t { NONE = 0, LINEAR = 1, POLYNOMIAL = 2, FIXED_POINT = 256, TEXT = 512 };
  static constexpr int kMaxCoefficients = 5;

  CVconvertParam() = default;
  CVconvertParam(const CVconvertParam&) = default;
  CVconvertParam& operator=(const CVconvertParam&) = default;
  virtual ~CVconvertParam() = default;

  // Derives the parameters from a channel parameter set: 0, or -122 when the module type
  // has no rule and no usable factor and offset. channel and kind are set first, so a
  // failure leaves kind 0; every other field starts again at 0. A null set gives -123.
  int derive(int ch, const CParamSet* set);

  int32_t channel = 0;
  int32_t kind = NONE;
  double offset = 0;             // value of raw 0, or coefficient 0
  double factor = 0;             // value per raw count, or coefficient 1
  int32_t resolutionBits = 0;    // raw sample width in bits
  int32_t imageBits = 0;         // n of an image type INT<n> or FLT<n>
  int32_t fractionBits = 0;      // fixed-point fraction bits
  int32_t textWidth = 0;         // characters per value of text-coded data
  int32_t coefficientCount = 0;  // 0..5
  double coefficients[kMaxCoefficients] = {0, 0, 0, 0, 0};
};

#endif
