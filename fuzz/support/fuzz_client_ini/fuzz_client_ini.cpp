// Parses the input as client.ini lines: an entry's key and value must lie inside its line
// and be trimmed; the table keeps what was parsed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CClientEnvironment.h"

namespace {

const size_t kMaxInput = 16 * 1024;

bool blank(char c) { return c == ' ' || c == '\t'; }

void check(const char* line) {
  const char* key = nullptr;
  const char* value = nullptr;
  size_t keyLen = 0, valueLen = 0;
  size_t n = std::strlen(line);
  if (!CClientEnvironment::analize_param_line(line, &key, &keyLen, &value, &valueLen)) return;
  const char* end = line + n;
  if (!key || keyLen == 0 || key < line || key + keyLen > end) std::abort();
  if (blank(key[0]) || blank(key[keyLen - 1]) || std::memchr(key, '=', keyLen)) std::abort();
  if (std::memchr(key, '\n', keyLen) || std::memchr(key, '\r', keyLen)) std::abort();
  if (value) {
    if (valueLen == 0 || value < key + keyLen || value + valueLen > end) std::abort();
    if (blank(value[0]) || value[0] == '=' || blank(value[valueLen - 1])) std::abort();
    if (std::memchr(value, '\n', valueLen) || std::memchr(value, '\r', valueLen)) std::abort();
  } else if (valueLen != 0) {
    std::abort();
  }
  CClientEnvironment::setInternalEnv(key, keyLen, value, valueLen);
  std::string k(key, keyLen);
  const char* got = CClientEnvironment::getInternalEnv(k.c_str());
  (void)got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  // Each line on its own, as the file reader hands them over (pieces of up to 511).
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    size_t stop = nl == std::string::npos ? text.size() : nl + 1;
    for (size_t p = pos; p < stop; p += 511) {
      std::string piece = text.substr(p, std::min<size_t>(511, stop - p));
      check(piece.c_str());
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  check(text.c_str());
  CClientEnvironment::releaseEnv();
  return 0;
}
