// The array form of a parameter set as the database reads it. Internal: neither installed
// nor exported.
#ifndef VDZ_PARAMSETARRAY_H
#define VDZ_PARAMSETARRAY_H

#include <string>

#include "CParamSet.h"

namespace vdz {

// "{{line},{line},...}" of the set's parameter lines, before CParamSet::GetStringForDB
// makes it one quoted literal; false when out of memory or when that literal would be too
// long.
bool paramArrayText(const CParamSet& set, std::string& out);

}  // namespace vdz

#endif
