/*
 * Splits an index server text with two cuts, first at "::" and then at "/" in what remains.
 */
#include "RTIndexServerText.h"

#include <algorithm>
#include <cctype>

RTIndexServer rtParseIndexServer(const std::string& text, bool databaseFromText) {
  RTIndexServer parts{text, "tkv", "index"};
  size_t cut = parts.host.find("::");
  if (cut != std::string::npos) {
    if (databaseFromText) parts.database = parts.host.substr(cut + 2);
    parts.host.resize(cut);
  }
  // Searched after the first cut, so a slash in the database part starts no site: "h::a/b" gives
  // host "h".
  cut = parts.host.find('/');
  if (cut != std::string::npos) {
    parts.site = parts.host.substr(cut + 1);
    std::transform(parts.site.begin(), parts.site.end(), parts.site.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    parts.host.resize(cut);
  }
  return parts;
}
