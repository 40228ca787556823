// Every line that ends in the marker holds one conversion the check must flag, and no
// other line does.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

double reads(const char* text, char** end) {
  double a = std::strtod(text, end);        // flagged
  float b = strtof(text, end);              // flagged
  long double c = strtold(text, end);       // flagged
  double d = atof(text);                    // flagged
  double e = std::stod(std::string(text));  // flagged
  double f = 0;
  std::sscanf(text, "%lf", &f);                   // flagged
  std::sscanf(text, "%d %Lg", nullptr, nullptr);  // flagged
  return a + b + double(c) + d + e + f;
}

void writes(double v, char* buf, size_t size) {
  std::snprintf(buf, size, "%.3f", v);  // flagged
  std::printf("[%2.8f] sec\n", v);      // flagged
  std::printf("%E %a\n", v, v);         // flagged
  std::printf("%'5d samples\n", 1000);  // flagged
  std::fprintf(stderr,
               "cycle %-+12.4g\n",  // flagged
               v);
  char digits[32];
  gcvt(v, 15, digits);   // flagged
  std::ostringstream s;  // flagged
  s << v;
  std::cout << v;             // flagged
  const char* raw = R"(%g)";  // flagged
  (void)raw;
}

void switches() {
  std::setlocale(LC_NUMERIC, "C");  // flagged
  uselocale((locale_t)0);           // flagged
}
