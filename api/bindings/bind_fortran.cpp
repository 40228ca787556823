// Fortran bindings: the C calls under their lower-case names with the prefix "for" and a
// trailing underscore; 64-bit lengths narrowed to the callers' 32-bit variables.
#include "bind_args.h"
#include "bind_entries.h"
#include "voridevedoz.h"

using vdz_bind::Low32;
using vdz_c::guarded;

extern "C" {

// Gives Fortran callers thin entries over the C calls, so in nearly all of them the return code is
// the C call's own. The two open calls without a wait argument supply 0 for it, and the site
// change folds its failures into one code. The channel information and data entries differ most:
// their lengths pass through work variables inside a guarded lambda, because the C calls used
// there write wider lengths than the callers' int variables hold.
int forretrieveopen_(const char* diag, const char* server, unsigned shot, int sub) {
  return retrieveOpenWait(diag, server, shot, sub, 0);
}

int forretrieveopenwait_(const char* diag, const char* server, unsigned shot, int sub, int wait) {
  return retrieveOpenWait(diag, server, shot, sub, wait);
}

int forretrieveopendirect_(const char* diag, const char* host, const char* path, unsigned shot,
                           int sub, int port) {
  return retrieveOpenDirectWait(diag, host, path, shot, sub, port, 0);
}

int forretrieveopendirectwait_(const char* diag, const char* host, const char* path, unsigned shot,
                               int sub, int port, int wait) {
  return retrieveOpenDirectWait(diag, host, path, shot, sub, port, wait);
}

int forretrieveclose_(int handle) { return retrieveClose(handle); }

const char* forretrieveversion_(void) { return retrieveVersion(); }

const char* forretrieveerrormessage_(int code) { return retrieveErrorMessage(code); }

// Turns any nonzero result into -9, so the caller learns that the change failed but not why.
int forretrievechangesite_(const char* site) { return retrieveChangeSite(site) ? -9 : 0; }

const char* forretrievegetsite_(void) { return retrieveGetSite(); }

int forretrieveshotinfo_(int handle, unsigned* channels, short* year, short* month, short* day,
                         short* hour, short* minute, short* second, char* management, char* comment,
                         int commentLen, char* server) {
  return retrieveShotInfo(handle, channels, year, month, day, hour, minute, second, management,
                          comment, commentLen, server);
}

int forretrievechinfo_(int handle, int ch, int* dataLength, int* compLength,
                       unsigned short* paramCount, short* dataType, char* imageType,
                       unsigned short* resolution, int* frames, char* management, char* comment,
                       int commentLen) {
  // Both Low32 objects are local to the lambda, so they outlive the call that writes through
  // work() and are destroyed before guarded returns.
  return guarded([&] {
    Low32 data(dataLength), comp(compLength);
    return retrieveChInfo_ex(handle, ch, data.work(), comp.work(), paramCount, dataType, imageType,
                             resolution, frames, management, comment, commentLen);
  });
}

int forretrievechdata_(int handle, int ch, char* buffer, unsigned size, int* length) {
  // Only the length needs a work variable; the data goes straight into the caller's buffer, with
  // size handed on as given.
  return guarded([&] {
    Low32 len(length);
    return retrieveChData_ex(handle, ch, buffer, size, len.work());
  });
}

int forretrievechparam_(int handle, int ch, int n, char* name, char* value, int* type) {
  return retrieveChParam(handle, ch, n, name, value, type);
}

}  // extern "C"
