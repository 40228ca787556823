// One data location of a shot, as the index database reports it.
#ifndef VDZ_CALIAS_ARC_SHOT_DATA_H
#define VDZ_CALIAS_ARC_SHOT_DATA_H

#include "vdz_export.h"

#ifndef VDZ_DB_HIDDEN
// Members of exported classes that stay inside the library.
#define VDZ_DB_HIDDEN __attribute__((visibility("hidden")))
#endif

// Arrays of records are made with new[] by the location queries and released by the
// caller with delete[]. Texts are owned copies; `host` may be absent (null) when it could
// not be copied or the database held none, `media` and `note` are then empty texts.
class VDZ_EXPORT Calias_arc_shot_data {
 public:
  Calias_arc_shot_data();
  virtual ~Calias_arc_shot_data();
  Calias_arc_shot_data(const Calias_arc_shot_data&) = delete;
  Calias_arc_shot_data& operator=(const Calias_arc_shot_data&) = delete;

  // Numbers are read from the leading decimal digits of their texts (empty or null reads
  // 0); the forms without a timeout leave retrieve_timeout as it is.
  void set(unsigned alias_subshot, const char* real_arcshot, const char* real_subshot,
           const char* host, const char* media, const char* note, const char* regist_no);
  void set(unsigned alias_subshot, const char* real_arcshot, const char* real_subshot,
           const char* host, const char* media, const char* note, const char* regist_no,
           const char* retrieve_timeout);
  void set(const char* alias_subshot, const char* real_arcshot, const char* real_subshot,
           const char* host, const char* media, const char* note, const char* regist_no,
           const char* retrieve_timeout);
  void set(unsigned alias_subshot, unsigned real_arcshot, unsigned real_subshot, const char* host,
           const char* media, const char* note, int regist_no);
  void set(unsigned alias_subshot, unsigned real_arcshot, unsigned real_subshot, const char* host,
           const char* media, const char* note, int regist_no, int retrieve_timeout);

  // Same alias sub-shot, registration number, host and note.
  bool equal(Calias_arc_shot_data* other);
  // Same port and host: served by the same transfer server.
  bool isSameService(Calias_arc_shot_data* other);
  // Replaces the host by a copy of the text (null leaves no host).
  void resetServerName(const char* host);

  unsigned alias_subshot;
  unsigned real_arcshot;
  unsigned real_subshot;
  char* host;
  char* media;
  char* note;
  int regist_no;
  int retrieve_timeout;  // seconds
  int port;              // 0 until the caller stores the media's transfer port

  // Initial retrieve_timeout of a new record, seconds.
  static int defaultRetrieveTimeout;

 private:
  VDZ_DB_HIDDEN void setTexts(const char* host, const char* media, const char* note);
};

#endif
