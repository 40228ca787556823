/*
 * Owns three texts about a shot. The constructor starts them as null, so the first replaceText has
 * no old text to free, and the destructor releases whichever copies were stored last.
 */
#include "CarcShotInfo.h"

#include "TextCopy.h"

CarcShotInfo::CarcShotInfo()
    : channels(0),
      year(0),
      month(0),
      day(0),
      hour(0),
      minute(0),
      second(0),
      managementVersion(nullptr),
      comment(nullptr),
      server(nullptr) {}

CarcShotInfo::~CarcShotInfo() {
  delete[] managementVersion;
  delete[] comment;
  delete[] server;
}

void CarcShotInfo::setManagement(const char* text) { vdz::replaceText(managementVersion, text); }
void CarcShotInfo::setComment(const char* text) { vdz::replaceText(comment, text); }
void CarcShotInfo::setServer(const char* text) { vdz::replaceText(server, text); }
