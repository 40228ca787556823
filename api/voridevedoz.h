/* C interface of voridevedoz, the client library of the measurement data archive.
 *
 * Every function has C linkage and never throws. Results are a handle (positive), 0 for
 * success, or a negative error code whose text retrieveErrorMessage() gives. Texts handed
 * in are NUL-terminated and never kept beyond the call. */
#ifndef VORIDEVEDOZ_H
#define VORIDEVEDOZ_H

#include <stdint.h>

#include "vdz_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One row of a message table: a code and its constant text. Each table ends with the row
 * {0, ""}. */
typedef struct retrieve_message_row {
  int32_t code;
  const char* text;
} retrieve_message_row;

/* The library's own negative codes. */
VDZ_EXPORT extern const retrieve_message_row _Retrieve_code_mes[];
/* The transfer servers' positive codes; the library reports them negated. */
VDZ_EXPORT extern const retrieve_message_row _Ferryd_code_mes[];
/* Positive return codes 10 to 90 of the older interface. */
VDZ_EXPORT extern const retrieve_message_row _Retrieve_ret_mes[];

/* The text of a code: 10..100 from _Retrieve_ret_mes, below -9999 the transfer server's
 * text of -code, otherwise from _Retrieve_code_mes (0 gives ""). A code without a row gives
 * "Unknown error code(<n>)" in a static buffer that the next such call overwrites; callers
 * on several threads serialise their calls. */
VDZ_EXPORT const char* retrieveErrorMessage(int code);

/* Channel lists: items separated by commas, each a channel number or a range "a-b" or
 * "a:b" (either direction); blanks are ignored.
 *
 * ChannelDecode counts the items and, when both arrays are given, stores each item's ends
 * (a single number n as n, n). Returns the item count; for a malformed list 0 when it has
 * no comma, else -1. */
VDZ_EXPORT int ChannelDecode(const char* list, short* firsts, short* lasts);
/* The number of channels the items cover; with channels given and capacity > 0, writes
 * them, each item ascending, or returns -1 when they do not fit. -1 also for a count above
 * INT_MAX; 0 for items < 1. */
VDZ_EXPORT int ChannelRangeCount(int items, short* firsts, short* lasts, short* channels,
                                 int capacity);
/* ChannelDecode followed by ChannelRangeCount; a list without items gives 0. */
VDZ_EXPORT int ChannelDecode2(const char* list, short* channels, int capacity);

#ifdef __cplusplus
}
#endif

#endif
