// The index server text "host[/SITE][::database]" over arbitrary bytes, in both modes: every
// part is a piece of the text in the place its rule gives, the site in lower case.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "RTIndexServerText.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool databaseFromText : {false, true}) {
    const RTIndexServer p = rtParseIndexServer(text, databaseFromText);
    const size_t dbAt = text.find("::");
    const std::string front = text.substr(0, dbAt);
    if (!databaseFromText || dbAt == std::string::npos) {
      check(p.database == "index");
    } else {
      check(p.database == text.substr(dbAt + 2));
    }
    const size_t slash = front.find('/');
    check(p.host == front.substr(0, slash));
    if (slash == std::string::npos) {
      check(p.site == "tkv");
    } else {
      const std::string site = front.substr(slash + 1);
      check(p.site.size() == site.size());
      for (size_t i = 0; i < site.size(); ++i)
        check(p.site[i] == char(std::tolower(static_cast<unsigned char>(site[i]))));
    }
  }
  return 0;
}
