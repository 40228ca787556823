/*
 * Accepts or refuses names before they enter a path, and formats text into strings. The checks
 * share small scans for control characters, dot names and ".." components. Null and empty input is
 * refused before a check looks at single characters.
 */
#include "ArchiveNames.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vdz::archive {
namespace {

// Reads bytes as unsigned, so UTF-8 bytes from 0x80 up pass; as signed values they would compare
// below 0x20.
bool hasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool isDots(std::string_view s) { return s == "." || s == ".."; }

// True when some component between the given separators is "..".
bool hasDotDot(std::string_view s, std::string_view seps) {
  std::size_t start = 0;
  // Compares whole components: "a/.." yields "a", then ".." and matches, while "a..b" does not.
  while (start <= s.size()) {
    std::size_t end = s.find_first_of(seps, start);
    if (end == std::string_view::npos) end = s.size();
    if (s.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

bool isSafeDiagnostic(const char* diag) {
  if (diag == nullptr) return false;
  std::string_view d(diag);
  if (d.empty() || isDots(d) || hasControl(d)) return false;
  return d.find_first_of("/\\") == std::string_view::npos;
}

std::string_view mediaTail(std::string_view media) {
  std::size_t pos = media.rfind('\\');
  return pos == std::string_view::npos ? media : media.substr(pos + 1);
}

bool isSafeMedia(const char* media) {
  if (media == nullptr) return false;
  std::string_view m(media);
  std::string_view tail = mediaTail(m);
  if (tail.empty() || isDots(tail) || hasControl(m)) return false;
  return !hasDotDot(m, "/\\");
}

bool isSafeEntryName(const char* name) {
  if (name == nullptr) return false;
  std::string_view n(name);
  if (n.empty() || isDots(n) || hasControl(n)) return false;
  if (n.front() == '/' || n.find('\\') != std::string_view::npos) return false;
  return !hasDotDot(n, "/");
}

std::string format(const char* fmt, ...) {
  char small[256];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(small, sizeof small, fmt, ap);
  va_end(ap);
  if (n < 0) return std::string();
  // Up to 255 characters fit beside the terminator; a longer result is formatted again at its
  // exact length.
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, n);
  std::string out(static_cast<std::size_t>(n), '\0');
  // The first vsnprintf used up the argument list, so it has to be restarted.
  va_start(ap, fmt);
  std::vsnprintf(&out[0], out.size() + 1, fmt, ap);
  va_end(ap);
  return out;
}

}  // namespace vdz::archive
