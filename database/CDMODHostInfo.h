// One row of the index database's timing-environment table (dtsenv): a timing host, its
// login, one of its modules and the diagnostics on the module's channels and dividers.
// Handed out as arrays by CIndexDBbase::get_dtsenv (array new; the caller deletes them
// with delete[]).
#ifndef VDZ_CDMODHOSTINFO_H
#define VDZ_CDMODHOSTINFO_H

struct CDMODHostInfo {
  static constexpr int kTextSize = 64;  // 63 characters and a NUL; longer values are cut

  char hostname[kTextSize];
  char password[kTextSize];  // stored as the table holds it; never logged
  char modulename[kTextSize];
  char chdiagname[8][kTextSize];
  char dvddiagname[6][kTextSize];
  // Left empty by the read; kept for the record's users.
  char extra[2][kTextSize];
  unsigned char reserved[64];
};

#endif
