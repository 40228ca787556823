// Where the library reads its default settings (the settings file installed beside it).
// Internal: neither installed nor exported; tests point it at the tree's own file.
#ifndef VDZ_DEFAULTSETTINGSPATH_H
#define VDZ_DEFAULTSETTINGSPATH_H

namespace vdz {

// Reads the default settings from path from the next lookup on (null: the installed file).
void setDefaultIniPath(const char* path);

}  // namespace vdz

#endif
