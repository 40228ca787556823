// Parameter set of a timing-module channel (the C entry points and the record arrays of a
// diagnostic's timing modules are in voridevedoz.h).
#ifndef VDZ_DTSMODULES_H
#define VDZ_DTSMODULES_H

#include "vdz_export.h"

class CParamSet;

// Parameter set of one timing-module channel: 0, or -13 (channel outside the module's
// rows), -56 (host unknown), -60 (no rows), -102 (no index database), -599 (no gRPC data
// client under V2).
VDZ_EXPORT int getDTSParameters(const char* server, const char* host, const char* module,
                                unsigned shot, unsigned short subShot, unsigned short channel,
                                CParamSet& set);

#endif
