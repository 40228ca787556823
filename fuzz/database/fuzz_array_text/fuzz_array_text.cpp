// Array texts from the database (both readers), the array constructor, and hexadecimal
// decoding. The readers take NUL-terminated texts: the input is copied to the end of an
// exact-size buffer whose last byte is the terminator, so reading past it faults under ASan.
// encode_hex2string gets the bytes without a terminator.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CRDBComm.h"
#include "CRDBres.h"

namespace {
const size_t kMaxInput = 16 * 1024;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  std::unique_ptr<char[]> text(new char[size + 1]);
  std::memcpy(text.get(), data, size);
  text[size] = '\0';

  int small[4];
  CRDBres::arrayElementToInt(text.get(), small, 4);
  std::vector<int> ints;
  CRDBres::arrayElementToInt(text.get(), &ints);
  std::vector<std::string> texts;
  CRDBres::arrayElementToString(text.get(), &texts);
  delete[] CRDBres::elementsToArrayString(&texts);

  std::unique_ptr<char[]> raw(new char[size ? size : 1]);
  std::memcpy(raw.get(), data, size);
  delete[] CRDBComm::encode_hex2string(raw.get(), size);
  return 0;
}
