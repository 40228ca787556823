// Refusal bodies and acknowledgement texts from a peer: the refusal code and message, and
// every acknowledgement key the engine reads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CretrieveDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static std::shared_ptr<CretrieveDescriptor> d = [] {
    CretrieveDescriptor::SetCritical();
    int h = 0;
    return CretrieveDescriptor::newDescriptor(&h);
  }();
  // The text ends exactly at its buffer's end, so a read past it faults.
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  int code = d->set_error_ng_message(text.data(), 1);
  if (code >= 0) __builtin_trap();  // a refusal never reads as success
  static const char* keys[] = {"DataLength",    "CompLength", "CompressionMethod",
                               "ImageType",     "Frame_X",    "Frame_Y",
                               "ChannelNumber", "Length",     "CommonPath"};
  for (const char* k : keys) {
    (void)CretrieveDescriptor::getAckParameterInt64(k, text.data());
    (void)CretrieveDescriptor::getAckParameterInt(k, text.data());
    delete[] CretrieveDescriptor::getAckParameterString(k, text.data());
  }
  return 0;
}
