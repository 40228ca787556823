// get_ch_time_parameters over a parameter set read from fuzzed line-form text, with small
// text sizes: every text output is a heap buffer of exactly the given size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "CParamSet.h"
#include "DTSretrieve.h"

// Two leading bytes choose the text size, the link flag and the resolution, and the rest becomes
// the NUL-ended text of the parameter set. One call then fills fifteen text buffers and the
// numeric outputs. The run aborts on an unexpected result code or on a written text that has no
// NUL within its size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 8192) return 0;
  const int textSize = data[0] % 40;  // 0 .. 39
  const int withLink = data[1] & 1;
  const unsigned short resolution = static_cast<unsigned short>((data[1] >> 1) * 3);
  std::vector<char> text(data + 2, data + size);
  text.push_back('\0');

  CParamSet set;
  set.PutString(text.data());

  // Size 0 still allocates one byte, so t(i)[0] exists while the call is told 0.
  const size_t cap = textSize > 0 ? static_cast<size_t>(textSize) : 1;
  std::vector<std::unique_ptr<char[]>> texts;
  for (int i = 0; i < 16; ++i) {
    texts.emplace_back(new char[cap]);
    std::memset(texts.back().get(), 'q', cap);
  }
  auto t = [&](int i) { return texts[static_cast<size_t>(i)].get(); };
  unsigned shot = 0;
  unsigned short sub = 0;
  int clockValue = 0, result = -1, delay = 0;
  long samples = 0, sampled = 0;
  bool freeRunning = false;
  double offset = 0;
  // The long argument goes negative for short inputs: size 2 gives -86, size 15 gives 5.
  get_ch_time_parameters(&set, "Diag", resolution, static_cast<long>(size) * 7 - 100, withLink,
                         textSize, &shot, &sub, t(0), t(1), t(2), t(3), t(4), t(5), t(6), t(7),
                         &clockValue, &samples, t(8), t(9), t(10), t(11), &sampled, &result,
                         &freeRunning, &offset, t(12), t(13), &delay, t(14));
  // The initial -1 is not accepted, so a call that leaves result unset aborts too.
  if (result != 0 && result != 10 && result != 53) std::abort();
  // A first byte still 'q' counts as untouched and is skipped.
  for (int i = 0; i < 15 && textSize > 0; ++i)
    if (t(i)[0] != 'q' && !std::memchr(t(i), '\0', cap)) std::abort();
  return 0;
}
