// Locale-independent number texts: the decimal point is always ".", byte for byte what
// the "C" locale gives, whatever LC_NUMERIC the loading program has chosen.
#ifndef VDZ_NUMBERTEXT_H
#define VDZ_NUMBERTEXT_H

#include <locale.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace vdz {

// The "C" locale as an object for the *_l functions (null if it cannot be made).
locale_t cLocale();

// "%.*g" of value with the given number of significant digits (what gcvt writes).
std::string formatSignificant(double value, int digits);
// "%.*f" of value with the given number of digits after the point.
std::string formatFixed(double value, int decimals);
// strtod in the "C" locale: leading white space skipped, decimal and hexadecimal forms,
// inf and nan, stops at the first character that cannot continue the number; no number
// gives 0. end, when given, receives where the number stopped (text itself when there is
// none), as strtod's end pointer does.
double parseDouble(const char* text, char** end = nullptr);
// strtoll base 10 (saturating at the int64 limits; no digits give 0).
int64_t parseInt64(const char* text);
// A decimal number from a field of len bytes that need not be terminated, as atoi reads
// it but clamped to the int range.
int parseIntField(const char* field, size_t len);
// A setting that must be a positive count: decimal digits only, blanks around them
// allowed, value 1 to INT_MAX; anything else (null, empty, a sign, other characters, 0,
// more than INT_MAX) gives 0.
int parsePositiveInt(const char* text);
// Truncates toward zero into int64: NaN gives 0, values beyond the limits saturate.
int64_t saturateToInt64(double value);

}  // namespace vdz

#endif
