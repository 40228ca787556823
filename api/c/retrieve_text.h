// The message tables' text of a code, for the library's own log lines (not installed).
#ifndef VDZ_RETRIEVE_TEXT_H
#define VDZ_RETRIEVE_TEXT_H

namespace vdz {

// The text retrieveErrorMessage gives for a known code, null for an unknown one: without
// the shared buffer that the text of an unknown code is written into.
const char* knownCodeText(int code);

}  // namespace vdz

#endif
