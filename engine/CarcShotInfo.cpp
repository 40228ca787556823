#include "CarcShotInfo.h"

#include <cstring>
#include <new>

namespace {

void replaceText(char** field, const char* text)
{
    delete[] *field;
    *field = nullptr;
    if (!text)
        return;
    size_t n = strlen(text);
    char* copy = new (std::nothrow) char[n + 1];
    if (copy)
        memcpy(copy, text, n + 1);
    *field = copy;
}

}  // namespace

CarcShotInfo::CarcShotInfo()
    : channels(0), year(0), month(0), day(0), hour(0), minute(0), second(0),
      managementVersion(nullptr), comment(nullptr), server(nullptr)
{
}

CarcShotInfo::~CarcShotInfo()
{
    delete[] managementVersion;
    delete[] comment;
    delete[] server;
}

void CarcShotInfo::setManagement(const char* text) { replaceText(&managementVersion, text); }
void CarcShotInfo::setComment(const char* text) { replaceText(&comment, text); }
void CarcShotInfo::setServer(const char* text) { replaceText(&server, text); }
