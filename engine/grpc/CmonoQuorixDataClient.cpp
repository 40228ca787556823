#include "CmonoQuorixDataClient.h"

#include <mutex>
#include <new>

namespace {
std::mutex instanceMutex;
CmonoQuorixDataClient* instance = nullptr;
}  // namespace

CmonoQuorixDataClient* CmonoQuorixDataClient::getInstance() {
  std::lock_guard<std::mutex> lock(instanceMutex);
  if (!instance) instance = new (std::nothrow) CmonoQuorixDataClient;
  return instance;
}

void CmonoQuorixDataClient::releaseInstance() {
  CmonoQuorixDataClient* old;
  {
    std::lock_guard<std::mutex> lock(instanceMutex);
    old = instance;
    instance = nullptr;
  }
  delete old;
}
