// Acknowledgement readers: the first byte gives the key length, the key follows, the rest
// is the acknowledgement (not NUL-terminated, at the end of its buffer). Values must lie
// inside the acknowledgement and agree with the class readers on a terminated copy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CFerrydComm.h"
#include "ferryd_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const std::size_t keyLength = data[0] % 16;
  if (1 + keyLength > size) return 0;
  const std::string key(reinterpret_cast<const char*>(data + 1), keyLength);
  if (key.find('\0') != std::string::npos) return 0;
  const char* ack = reinterpret_cast<const char*>(data + 1 + keyLength);
  const std::size_t ackSize = size - 1 - keyLength;

  const std::int64_t number = ferryd_wire::ackInt64(ack, ackSize, key.c_str());
  const char* value = nullptr;
  std::size_t valueLength = 0;
  const bool found = ferryd_wire::ackString(ack, ackSize, key.c_str(), &value, &valueLength);
  if (found && (value < ack || value + valueLength > ack + ackSize)) abort();
  if (found && (std::memchr(value, ',', valueLength) || std::memchr(value, '\n', valueLength) ||
                std::memchr(value, '\r', valueLength)))
    abort();

  const std::string copy(ack, ackSize);  // terminated; stops at an inner NUL like the scanners
  if (CFerrydComm::getAckParameterInt64(key.c_str(), copy.c_str()) != number) abort();
  char* text = CFerrydComm::getAckParameterString(key.c_str(), copy.c_str());
  if ((text != nullptr) != found) abort();
  if (text && (std::strlen(text) != valueLength || std::memcmp(text, value, valueLength) != 0))
    abort();
  delete[] text;
  return 0;
}
