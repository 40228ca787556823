// Range lists of the access grants: array texts whose elements are single ids or ranges
// "low:high" (either order); an element -1 grants every id.
#ifndef VDZ_CRANGETABLE_H
#define VDZ_CRANGETABLE_H

#include <vector>

#include "vdz_export.h"

struct VDZ_EXPORT RANGE_NO {
  int low;
  int high;
};

// Appends the elements of an array text ("{3:1, 7}") to the table; elements that are not
// numbers are skipped. Nothing for null, no "{", or no "}" after it.
VDZ_EXPORT void make_range_table(const char* text, std::vector<RANGE_NO>& table);
// 1 when an element has low -1 or holds id; else 0.
VDZ_EXPORT int check_range_table(std::vector<RANGE_NO>& table, int id);
VDZ_EXPORT int check_range_array(const char* text, int id);

#endif
