// Checks and builders for the names a shot archive puts together from outside texts
// (media, diagnostic, entry names). Internal to the library.
//
// Media and diagnostic names reach us from request lines of remote peers, so every one
// is checked before it becomes part of a path: none may leave the mount point or the
// archive folder it names.
#ifndef VDZ_ARCHIVE_NAMES_H
#define VDZ_ARCHIVE_NAMES_H

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

namespace vdz::archive {

// Longest entry name the zip format can carry (a 16-bit length field).
constexpr std::size_t kMaxEntryName = 65535;
// Longest path handed to the system.
constexpr std::size_t kMaxPath = PATH_MAX;

// A diagnostic name: not null, "", "." or "..", no control character, no '/' or '\'.
bool isSafeDiagnostic(const char* diag);

// The part of a media text after its last backslash (the whole text without one).
std::string_view mediaTail(std::string_view media);

// A media text: not null, its tail not "", "." or "..", no control character and no ".."
// component (between '/' or '\') anywhere in it.
bool isSafeMedia(const char* media);

// An entry name given by a caller: not null, "", "." or "..", no control character, no
// leading '/', no '\', no ".." component.
bool isSafeEntryName(const char* name);

// printf into a std::string (no size limit of its own).
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vdz::archive

#endif
