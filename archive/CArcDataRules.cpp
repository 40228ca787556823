// Archive data type rules: compression method, bytes per sample and frame file type of
// a type text. Texts compare exactly (letter case matters).
#include <climits>
#include <cstring>

#include "CArcData.h"

namespace {

const char kZlib[] = "ZLIB";
const char kJpegLs[] = "JPEG-LS";
const char kNone[] = "NONE";

struct Rule {
  const char* method;
  int sampleSize;
  int fileType;
};

bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The decimal number at text (0 when none), saturating at INT_MAX.
int numberAt(const char* text) {
  long long n = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    n = n * 10 + (*text - '0');
    if (n > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(n);
}

// True when text holds each letter of want exactly once and nothing else, want being
// "BRG" plus, for four letters, one of the alternatives in last.
bool isColourName(const char* text, std::size_t len, const char* last) {
  if (std::strlen(text) != len) return false;
  bool seenB = false, seenR = false, seenG = false, seenLast = false;
  for (std::size_t i = 0; i < len; ++i) {
    char c = text[i];
    bool* seen = c == 'B' ? &seenB : c == 'R' ? &seenR : c == 'G' ? &seenG : nullptr;
    if (seen == nullptr && last != nullptr && std::strchr(last, c) != nullptr && c != '\0') {
      seen = &seenLast;
    }
    if (seen == nullptr || *seen) return false;
    *seen = true;
  }
  return seenB && seenR && seenG && (last == nullptr || seenLast);
}

Rule classify(const char* type) {
  if (type == nullptr) return {kNone, 1, -1};
  static const struct {
    const char* name;
    int size;
  } kPlain[] = {{"INT8", 1}, {"INT16", 2}, {"INT32", 4}, {"INT64", 8}, {"FLT32", 4}, {"FLT64", 8}};
  for (const auto& p : kPlain) {
    if (std::strcmp(type, p.name) == 0) return {kZlib, p.size, 0};
  }
  if (startsWith(type, "GRAY") || startsWith(type, "GREY")) {
    int bits = numberAt(type + 4);
    if (bits == 8) return {kJpegLs, 1, 1};
    if (bits >= 9 && bits <= 16) return {kJpegLs, 2, 1};
    return {kNone, 1, 1};
  }
  if (std::strcmp(type, "YUY2") == 0 || std::strcmp(type, "YUV422") == 0) {
    return {kZlib, 2, 2};
  }
  if (startsWith(type, "BayerBG")) return {kZlib, numberAt(type + 7) / 8, 3};
  if (isColourName(type, 3, nullptr)) return {kJpegLs, 3, 1};
  if (isColourName(type, 4, "A0")) return {kJpegLs, 4, 1};
  std::size_t len = std::strlen(type);
  if (len == 3 || len == 4) return {kNone, 1, -1};
  return {kZlib, 1, -1};
}

}  // namespace

const char* CArcData::CompressMethod(const char* type) { return classify(type).method; }
int CArcData::SampleByteSize(const char* type) { return classify(type).sampleSize; }
int CArcData::ArcFileType(const char* type) { return classify(type).fileType; }
