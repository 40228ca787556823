// Where the library reads its default settings (the settings file installed beside it).
// Internal: neither installed nor exported; tests point it at the tree's own file.
#ifndef VDZ_DEFAULTSETTINGSPATH_H
#define VDZ_DEFAULTSETTINGSPATH_H

#include <string>

namespace vdz {

// Reads the default settings from path from the next lookup on (null: the installed file).
void setDefaultIniPath(const char* path);

// The settings file fromLibDir names relative to the folder of the library file at
// libraryPath, when it can be read: first from the folder as given, then from the folder
// of the file the path leads to after symbolic links. "" when neither can be read, or for
// a null or empty path or one without a folder.
std::string iniBesideLibrary(const char* libraryPath, const char* fromLibDir);

}  // namespace vdz

#endif
