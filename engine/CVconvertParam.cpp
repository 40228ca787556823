/*
 * Works out how a channel's raw samples scale to physical values. derive passes the set's name and
 * value pairs to Scan::take, which only records the ones it knows, and chooses afterwards, so the
 * order of the parameters does not matter. Fixed-point or text coding wins, then voltage
 * coefficients, and last the module type rules in byModuleType.
 */
#include "CVconvertParam.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CParamSet.h"
#include "NumberText.h"

namespace {

// Texts of up to 255 characters, as the parameter scan reads them.
constexpr int kTextSize = 256;

bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

double toDouble(const char* text) { return vdz::parseDouble(text); }

// A base-10 integer at the start of text, held to the int range (0 when there is none).
int toInt(const char* text) {
  errno = 0;
  // strtol stops at the limits of long, so a number too big even for long still ends at INT_MAX or
  // INT_MIN here.
  long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// What the scan of one parameter set collects.
struct Scan {
  std::string moduleType, sourceModuleType, polarity;
  int coding = CVconvertParam::LINEAR;
  int fractionBits = 0, textWidth = 0;
  double factor = 0, offset = 0;
  bool factorGiven = false, offsetGiven = false;
  double rangeHigh = 0, rangeLow = 0, range = 0, gain = 0;
  int rangeFactor = 0;
  int resolutionBits = 0, imageBits = 0;
  int coefficientCount = 0;
  double coefficients[CVconvertParam::kMaxCoefficients] = {0, 0, 0, 0, 0};
  bool hasAdcVpp = false;

  void take(const char* name, const char* value);
};

void Scan::take(const char* name, const char* value) {
  if (std::strcmp(name, "ModuleType") == 0) {
    moduleType = value;
  } else if (std::strcmp(name, "SourceModuleType") == 0) {
    sourceModuleType = value;
  } else if (std::strcmp(name, "BinaryCoding") == 0) {
    // The number behind the 14 characters of the prefix is the count of fraction bits:
    // "little_endianQ15" gives 15.
    if (std::strncmp(value, "little_endianQ", 14) == 0) {
      coding = CVconvertParam::FIXED_POINT;
      fractionBits = toInt(value + 14);
    } else if (std::strstr(value, "characters_real_number")) {
      // Here the width stands in front: "12characters_real_number" gives 12, and no leading number
      // gives 0.
      coding = CVconvertParam::TEXT;
      textWidth = toInt(value);
    }
  } else if (!std::strcmp(name, "VResolution") || !std::strcmp(name, "AResolution") ||
             !std::strcmp(name, "SResolution")) {
    factor = toDouble(value);
    factorGiven = true;
  } else if (!std::strcmp(name, "VOffset") || !std::strcmp(name, "AOffset") ||
             !std::strcmp(name, "SOffset")) {
    offset = toDouble(value);
    offsetGiven = true;
  } else if (std::strcmp(name, "VirticalOffset(V)") == 0) {
    // Only a fallback: an offset given by name wins whether it comes before or after this one.
    if (!offsetGiven) offset = toDouble(value);
  } else if (std::strcmp(name, "RangeHigh") == 0) {
    rangeHigh = toDouble(value);
  } else if (std::strcmp(name, "RangeLow") == 0) {
    rangeLow = toDouble(value);
  } else if (!std::strcmp(name, "Range") || !std::strcmp(name, "VirticalRange(V)")) {
    range = toDouble(value);
  } else if (std::strcmp(name, "RangePolarity") == 0) {
    polarity = value;
  } else if (std::strcmp(name, "RangeFactor") == 0) {
    rangeFactor = toInt(value);
  } else if (std::strcmp(name, "Gain") == 0) {
    gain = toDouble(value);
  } else if (std::strcmp(name, "Resolution(bit)") == 0) {
    resolutionBits = toInt(value);
  } else if (std::strcmp(name, "ImageType") == 0) {
    if (!std::strncmp(value, "INT", 3) || !std::strncmp(value, "FLT", 3))
      imageBits = toInt(value + 3);
  } else if (std::strcmp(name, "NumOfVCoefficients") == 0) {
    int n = toInt(value);
    // A count outside 0..5 is ignored; it stays 0 unless another entry sets it, and derive then
    // goes on to the module type.
    if (n >= 0 && n <= CVconvertParam::kMaxCoefficients) coefficientCount = n;
  } else if (std::strncmp(name, "VCoefficient", 12) == 0) {
    int k = toInt(name + 12);
    // The range check keeps the write inside the array. A name without digits counts as index 0.
    if (k >= 0 && k < CVconvertParam::kMaxCoefficients) coefficients[k] = toDouble(value);
  } else if (std::strcmp(name, "ADC_Vpp") == 0) {
    hasAdcVpp = true;
  }
}

constexpr int kNoRule = -122;

// Offset and factor of a linear channel from its module type.
int byModuleType(Scan& s, double* offset, double* factor) {
  // "General" says nothing about scaling, so the source module type decides in its place.
  std::string type = s.moduleType == "General" ? s.sourceModuleType : s.moduleType;
  *offset = s.offset;
  *factor = s.factor;
  if (startsWith(type, "PXI")) {
    // A resolution given in the set beats the model table; offset and factor already hold the
    // scanned values.
    if (s.factorGiven) return 0;
    double high = s.rangeHigh, low = s.rangeLow;
    // Without a range the gain supplies one: gain 2 gives +5 and -5, so a 16-bit model gets 10 /
    // 65536 per count.
    if (high == 0 && low == 0 && s.gain != 0) {
      high = 10 / s.gain;
      low = -(10 / s.gain);
    }
    const std::string model = type.substr(3);
    if (model == "6133" || model == "6132" || model == "6143" || model == "e4300" ||
        startsWith(model, "622") || startsWith(model, "625")) {
      *factor = (high - low) / 65536;
    } else if (model == "6115") {
      *factor = (high - low) / 4096;
    } else if (startsWith(model, "e518")) {
      // Without a range there is no scale, not an infinite one.
      if (s.range == 0) return kNoRule;
      *factor = 0.003984375 / s.range;
    } else {
      return kNoRule;
    }
    return 0;
  }
  if (startsWith(type, "WE")) return startsWith(type, "WE72") ? 0 : kNoRule;
  if (type == "Aurora14") {
    // With range factor 2 and range 5, c is 10: bipolar gives offset -10 and factor 20 / 4096, so
    // raw 2048 is 0. Any other polarity starts at 0 with 10 / 4096.
    double c = s.rangeFactor * s.range;
    if (s.polarity == "Bipolar") {
      *offset = -c;
      *factor = 2 * c / 4096;
    } else {
      *offset = 0;
      *factor = c / 4096;
    }
    return 0;
  }
  if (type == "SEGADC" || type == "HOUSIN_C012_1" || type == "HOUSIN_C012_2") {
    if (s.gain == 0) return kNoRule;  // no gain, no scale
    const bool seg = type == "SEGADC";
    // SEGADC at gain 1 gives offset -5 and factor 10 / 16384, which puts raw 8192 at 0.
    double x = (seg ? 5 : 10) / s.gain;
    *offset = -x;
    *factor = 2 * x / (seg ? 16384 : 4096);
    return 0;
  }
  if (type == "APV8102") {
    if (!s.hasAdcVpp) {
      *offset *= 3;
      *factor *= 3;
    }
    return 0;
  }
  // An unlisted type passes on what the scan found, as long as offset or factor is not 0.
  return (*offset == 0 && *factor == 0) ? kNoRule : 0;
}

}  // namespace

int CVconvertParam::derive(int ch, const CParamSet* set) {
  // Nothing of an earlier channel survives into this one's parameters.
  *this = CVconvertParam();
  channel = ch;
  if (!set) return -123;
  Scan s;
  char name[kTextSize], value[kTextSize];
  for (int n = 0; set->GetParam(n, name, kTextSize, value, kTextSize, nullptr); ++n)
    s.take(name, value);
  // Copied before any rule can fail, so these widths are filled in even when derive returns -122
  // with kind still NONE.
  resolutionBits = s.resolutionBits;
  imageBits = s.imageBits;
  fractionBits = s.fractionBits;
  textWidth = s.textWidth;
  if (s.coding == FIXED_POINT || s.coding == TEXT) {
    kind = s.coding;
    return 0;
  }
  if (s.coefficientCount > 0) {
    // All five are copied, also those beyond the count. Exactly two make a straight line that
    // offset and factor describe fully; a single one still counts as POLYNOMIAL.
    for (int k = 0; k < kMaxCoefficients; ++k) coefficients[k] = s.coefficients[k];
    offset = s.coefficients[0];
    factor = s.coefficients[1];
    coefficientCount = s.coefficientCount;
    kind = s.coefficientCount == 2 ? LINEAR : POLYNOMIAL;
    return 0;
  }
  // byModuleType may write its outputs before it fails, so it works on locals and the members stay
  // 0 on failure.
  double o = 0, f = 0;
  int rc = byModuleType(s, &o, &f);
  if (rc != 0) return rc;
  offset = o;
  factor = f;
  kind = LINEAR;
  return 0;
}
