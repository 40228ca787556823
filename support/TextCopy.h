// Owned text copies for the support classes: array-new allocated, never throwing, null
// when out of memory.
#ifndef VDZ_TEXTCOPY_H
#define VDZ_TEXTCOPY_H

#include <cstddef>
#include <cstring>
#include <new>

namespace vdz {

// The first len bytes of text, terminated.
inline char* copyText(const char* text, size_t len) {
  char* p = new (std::nothrow) char[len + 1];
  if (!p) return nullptr;
  if (len) std::memcpy(p, text, len);
  p[len] = '\0';
  return p;
}

// A copy of a terminated text; null gives the empty text.
inline char* copyText(const char* text) {
  return text ? copyText(text, std::strlen(text)) : copyText("", 0);
}

// Replaces slot by a copy of text (null clears it); on allocation failure slot stays.
// Setting the same text again changes nothing, so readers of the old pointer are safe.
inline void replaceText(char*& slot, const char* text) {
  if (slot && text && std::strcmp(slot, text) == 0) return;
  if (!slot && !text) return;
  char* copy = text ? copyText(text) : nullptr;
  if (text && !copy) return;
  delete[] slot;
  slot = copy;
}

}  // namespace vdz

#endif
