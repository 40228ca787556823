// What the shot parameter set says about a shot, plus the host that served it.
#ifndef CARCSHOTINFO_H
#define CARCSHOTINFO_H

class CarcShotInfo {
 public:
  CarcShotInfo();
  virtual ~CarcShotInfo();
  CarcShotInfo(const CarcShotInfo&) = delete;
  CarcShotInfo& operator=(const CarcShotInfo&) = delete;

  // Each frees the old text and keeps a copy (null keeps none).
  void setManagement(const char* text);
  void setComment(const char* text);
  void setServer(const char* text);

  unsigned channels;
  short year, month, day, hour, minute, second;
  char* managementVersion;
  char* comment;
  char* server;
};

#endif
