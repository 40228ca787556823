// Error texts and channel lists of the C interface.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "retrieve_text.h"
#include "voridevedoz.h"

namespace {

// Scans from the top and stops at the row whose code is 0, so the table must end with that row,
// and a search for code 0 finds nothing.
const char* findRow(const retrieve_message_row* table, long long code) {
  for (const retrieve_message_row* r = table; r->code != 0; ++r)
    if (r->code == code) return r->text;
  return nullptr;
}

// The longest message, 19 characters before a 20-character number and one after it, fits with its
// NUL.
char unknownText[64];

const char* unknownCode(long long code) {
  std::snprintf(unknownText, sizeof unknownText, "Unknown error code(%lld)", code);
  return unknownText;
}

// One item of a channel list: its two ends, or an error.
struct Item {
  bool ok = false;
  long first = 0;
  long last = 0;
};

// Blanks are dropped wherever they stand, so "1 2" reads as 12. "7" gives 7 and 7, "5-8" gives 5
// and 8; each early return leaves ok false.
Item parseItem(const std::string& text) {
  Item item;
  std::string number[2];
  int part = 0;
  bool sawSeparator = false;
  for (char c : text) {
    if (c == ' ' || c == '\t') continue;
    if (c >= '0' && c <= '9') {
      number[part] += c;
    } else if (c == '-' || c == ':') {
      // A second separator, or one before the first digit as in "-5", makes the item malformed.
      if (sawSeparator || number[0].empty()) return item;
      sawSeparator = true;
      part = 1;
    } else {
      return item;
    }
  }
  if (number[0].empty() || (sawSeparator && number[1].empty())) return item;
  // Channel numbers are 16-bit; longer digit runs are cut to keep strtol in range.
  item.first = std::strtol(number[0].substr(0, 9).c_str(), nullptr, 10);
  item.last = sawSeparator ? std::strtol(number[1].substr(0, 9).c_str(), nullptr, 10) : item.first;
  item.ok = true;
  return item;
}

}  // namespace

const char* vdz::knownCodeText(int code) {
  if (code >= 10 && code <= 100) return findRow(_Retrieve_ret_mes, code);
  // The code is widened before it is negated, because the negative of INT_MIN does not fit an int.
  if (code < -9999) return findRow(_Ferryd_code_mes, -static_cast<long long>(code));
  if (code == 0) return "";
  return findRow(_Retrieve_code_mes, code);
}

extern "C" {

VDZ_EXPORT const char* retrieveErrorMessage(int code) {
  if (code == 0) return "";
  const char* t = vdz::knownCodeText(code);
  // An unknown code below -9999 is shown with the sign its table uses: -12345 gives "Unknown error
  // code(12345)".
  return t ? t : unknownCode(code < -9999 ? -static_cast<long long>(code) : code);
}

VDZ_EXPORT int ChannelDecode(const char* list, short* firsts, short* lasts) {
  if (!list) return 0;
  const std::string text(list);
  const bool hasComma = text.find(',') != std::string::npos;
  int count = 0;
  bool error = false;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string piece =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    Item item = parseItem(piece);
    if (!item.ok) error = true;
    // After the first malformed item nothing more is stored, but the ends of the items before it
    // stay in the arrays.
    if (!error && firsts && lasts) {
      firsts[count] = static_cast<short>(item.first);
      lasts[count] = static_cast<short>(item.last);
    }
    ++count;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (error) return hasComma ? -1 : 0;
  return count;
}

VDZ_EXPORT int ChannelRangeCount(int items, short* firsts, short* lasts, short* channels,
                                 int capacity) {
  if (items < 1 || !firsts || !lasts) return 0;
  long long count = 0;
  for (int i = 0; i < items; ++i)
    count += std::llabs(static_cast<long long>(lasts[i]) - firsts[i]) + 1;
  if (count > INT_MAX) return -1;
  if (channels && capacity > 0) {
    // The check comes before the first write, so a list that does not fit leaves channels
    // untouched.
    if (count > capacity) return -1;
    int k = 0;
    for (int i = 0; i < items; ++i) {
      int lo = firsts[i] < lasts[i] ? firsts[i] : lasts[i];
      int hi = firsts[i] < lasts[i] ? lasts[i] : firsts[i];
      // The counter is an int so that the loop can end when hi is 32767, the largest short.
      for (int c = lo; c <= hi; ++c) channels[k++] = static_cast<short>(c);
    }
  }
  return static_cast<int>(count);
}

// Decodes twice: the first pass only counts the items so that the arrays can be sized, the second
// fills them. A malformed list gives 0 here, with or without a comma. "3,8-5" has two items and
// yields 3, 5, 6, 7, 8, so the result is 5.
VDZ_EXPORT int ChannelDecode2(const char* list, short* channels, int capacity) {
  int items = ChannelDecode(list, nullptr, nullptr);
  if (items <= 0) return 0;
  std::vector<short> firsts(items), lasts(items);
  if (ChannelDecode(list, firsts.data(), lasts.data()) != items) return 0;
  return ChannelRangeCount(items, firsts.data(), lasts.data(), channels, capacity);
}

}  // extern "C"
