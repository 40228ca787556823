// Near misses the check must leave alone: integer conversions, strftime formats, escaped
// percent signs, SQL patterns, the names of the calls in comments, texts and other names.
#include <cstdio>
#include <cstdlib>
#include <ctime>

// strtod(text, nullptr) and printf("%f") in a comment are no calls.
/* Nor in a block comment: atof(text), "%.3g",
   std::cout << 1.5 */

long integers(const char* text, char* buf, size_t size) {
  long n = std::strtol(text, nullptr, 10);
  unsigned long long u = std::strtoull(text, nullptr, 10);
  std::snprintf(buf, size, "%d %ld %5u %x %s %%f %c", 1, n, 2u, 3u, "x", 'y');
  std::sscanf(text, "%23s %hd", buf, nullptr);
  return n + long(u);
}

void texts(const tm* t, char* buf, size_t size) {
  std::strftime(buf, size, "%a %d %b %Y %H:%M:%S %z", t);
  std::strftime(buf, size, "%e %F %g %G", t);
  const char* sql = "SELECT name FROM shots WHERE name LIKE 'x%' AND note = '%'";
  const char* words = "strtod( atof( setlocale( std::cout";
  const char quote = '"';
  const char percent = '%';
  (void)sql, (void)words, (void)quote, (void)percent;
}

double mystrtod(const char*);
double other(const char* t) { return mystrtod(t); }
