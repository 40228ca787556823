// Parameter-list lookups and the timing texts derived from a list, over arbitrary list
// text. Every text output sits at the end of a 64-byte heap block, so a write past it
// faults under ASan; the list itself is an exact-size heap copy with its NUL.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DTSlegacy.h"
#include "voridevedoz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::unique_ptr<char[]> list(new char[size + 1]);
  std::memcpy(list.get(), data, size);
  list[size] = '\0';
  std::vector<std::unique_ptr<char[]>> outs;
  for (int i = 0; i < 12; ++i) outs.emplace_back(new char[kListTextSize]);
  unsigned shot = 0;
  unsigned short sub = 0;
  int clock = 0, samples = 0;
  retrieveGetDTSInfoFromParams(0, list.get(), &shot, &sub, outs[0].get(), outs[1].get(),
                               outs[2].get(), outs[3].get(), outs[4].get(), outs[5].get(),
                               outs[6].get(), outs[7].get(), &clock, &samples, nullptr,
                               outs[8].get(), outs[9].get(), outs[10].get(), outs[11].get());
  // The first name of the list looked up again: a found value must be NUL-terminated
  // within its 64 bytes.
  const char* comma = std::strchr(list.get(), ',');
  if (comma) {
    std::string name(list.get(), static_cast<size_t>(comma - list.get()));
    std::unique_ptr<char[]> value(new char[kListTextSize]);
    if (getParamValueFromList(list.get(), name.c_str(), value.get()) == 0 &&
        strnlen(value.get(), kListTextSize) == static_cast<size_t>(kListTextSize))
      __builtin_trap();
  }
  if (strnlen(errorParamName, sizeof errorParamName) >= sizeof errorParamName) __builtin_trap();
  return 0;
}
