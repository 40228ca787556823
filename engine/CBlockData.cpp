#include "CBlockData.h"

#include <cstring>
#include <memory>
#include <new>

#include "CJPEG_LS.h"
#include "CZipShot.h"
#include "InflateCheck.h"
#include "LargeBuffers.h"
#include "OneShotInflate.h"

namespace {

// One-shot decoding of a whole piece into out (capacity bytes): "ZLIB" a zlib stream,
// otherwise raw deflate. 0 and the decoded length in *produced, or the decoder's own code
// (zlib's for "ZLIB": -3 damaged data, -5 no room; those of CZipShot::ungz_l otherwise).
int inflatePiece(bool zlibStream, const char* in, long inLength, char* out, long capacity,
                 long* produced) {
  if (zlibStream) {
    unsigned long n = static_cast<unsigned long>(capacity);
    int rc = vdz::archive::uncompressOneShot(out, &n, in, static_cast<unsigned long>(inLength));
    *produced = static_cast<long>(n);
    return rc;
  }
  *produced = capacity;
  return CZipShot::ungz_l(out, produced, in, inLength);
}

}  // namespace

long CBlockData::arrivingFrom = 1L << 20;

CBlockData::CBlockData()
    : subShot(-1),
      number(-1),
      compData(nullptr),
      data(nullptr),
      compLength(0),
      dataLength(0),
      recvLength(0),
      method(nullptr),
      result(INT_MAX),
      frameX(0),
      frameY(0),
      imageType(nullptr),
      channel(-1),
      frame(-1),
      announcedLength(0) {}

CBlockData::CBlockData(int sub, int num, long dataLen, long compLen, char* meth, char* comp,
                       long recvLen)
    : subShot(sub),
      number(num),
      compData(comp),
      data(nullptr),
      compLength(compLen),
      dataLength(dataLen),
      recvLength(recvLen),
      method(meth),
      result(INT_MAX),
      frameX(0),
      frameY(0),
      imageType(nullptr),
      channel(-1),
      frame(-1),
      announcedLength(dataLen) {}

CBlockData::CBlockData(int sub, int num, long dataLen, long compLen, char* meth, char* comp,
                       long recvLen, char* type, int x, int y, int ch, int fr)
    : subShot(sub),
      number(num),
      compData(comp),
      data(nullptr),
      compLength(compLen),
      dataLength(dataLen),
      recvLength(recvLen),
      method(meth),
      result(INT_MAX),
      frameX(x),
      frameY(y),
      imageType(type),
      channel(ch),
      frame(fr),
      announcedLength(dataLen) {}

CBlockData::~CBlockData() {
  // A large block is freed on a helper thread, not on the caller's.
  vdz::releaseLarge(compData, recvLength > 0 ? static_cast<size_t>(recvLength) : 0);
  vdz::releaseLarge(data, dataLength > 0 ? static_cast<size_t>(dataLength) : 0);
  delete[] method;
  delete[] imageType;
}

char* CBlockData::takeReceived() {
  char*& bytes = compData != nullptr ? compData : data;
  char* out = bytes;
  bytes = nullptr;
  return out;
}

int CBlockData::finish(int code) {
  result = code;
  // The array that is done with serves the next block of about its size: the room a
  // later decode, or the received bytes the next receive.
  if (code != 0) {
    vdz::releaseLarge(data, dataLength > 0 ? static_cast<size_t>(dataLength) : 0, true);
    data = nullptr;
  } else {
    vdz::releaseReceived(compData, recvLength > 0 ? static_cast<size_t>(recvLength) : 0);
    compData = nullptr;
  }
  return code;
}

int CBlockData::uncomp() {
  if (recvLength <= 0 || compData == nullptr) {
    dataLength = 0;
    if (result == INT_MAX) result = 0;
    return result;
  }
  const char* m = method != nullptr ? method : "";
  bool zlib = std::strcmp(m, "ZLIB") == 0;
  bool gzip = std::strcmp(m, "GZIP") == 0;
  bool jls = std::strcmp(m, "JPEG-LS") == 0;
  if (!zlib && !gzip && !jls) {
    // Stored: the received bytes are the data.
    delete[] data;
    data = compData;
    compData = nullptr;
    if (recvLength != dataLength) {
      dataLength = recvLength;
      result = STORED_LENGTH;
    } else {
      result = 0;
    }
    return result;
  }

  delete[] data;
  data = nullptr;
  if (dataLength < 0) return finish(zlib ? ZLIB_LENGTH : gzip ? GZIP_LENGTH : JPEG_LS_LENGTH);
  // A large output may reuse the array of a block read before (no page faults).
  data = vdz::newLarge(dataLength > 0 ? static_cast<size_t>(dataLength) : 1);
  if (data == nullptr) return finish(NO_MEMORY);

  if (jls) {
    // The codec takes int lengths; anything larger cannot be one of its images.
    if (dataLength > INT_MAX || recvLength > INT_MAX) return finish(JPEG_LS_LENGTH);
    // The codec object is large (its tables): on the heap, not on a pool worker's stack.
    std::unique_ptr<CJPEG_LS> codec(new (std::nothrow) CJPEG_LS);
    if (!codec) return finish(NO_MEMORY);
    int produced = 0;
    int rc = codec->JLSDecoder(reinterpret_cast<const unsigned char*>(compData),
                               static_cast<int>(recvLength), reinterpret_cast<unsigned char*>(data),
                               static_cast<int>(dataLength), &produced);
    if (rc != 0) return finish(rc);
    if (produced != static_cast<int>(dataLength)) return finish(JPEG_LS_LENGTH);
    return finish(0);
  }

  long produced = 0;
  int rc = inflatePiece(zlib, compData, recvLength, data, dataLength, &produced);
  if (rc != 0) return finish(rc);
  if (produced != dataLength) return finish(zlib ? ZLIB_LENGTH : GZIP_LENGTH);
  return finish(0);
}

int CBlockData::uncompArriving(vdz::archive::InflateFeed& feed) {
  const std::size_t whole = recvLength > 0 ? static_cast<std::size_t>(recvLength) : 0;
  const bool gzip = method != nullptr && std::strcmp(method, "GZIP") == 0;
  if (!gzip || compData == nullptr || whole == 0 || dataLength < 0)
    return feed.waitFor(whole) >= whole ? uncomp() : finish(GZIP_LENGTH);
  delete[] data;
  data = vdz::newLarge(dataLength > 0 ? static_cast<size_t>(dataLength) : 1);
  if (data == nullptr) return finish(NO_MEMORY);
  std::size_t got = 0, used = 0;
  const bool decoded = vdz::archive::inflateRawZlibRulesFed(
      reinterpret_cast<const unsigned char*>(compData), whole, feed,
      reinterpret_cast<unsigned char*>(data), static_cast<std::size_t>(dataLength), &got, &used);
  // Bytes may still arrive behind the stream's end or a fault: the received array is let
  // go only once they all are there.
  if (feed.waitFor(whole) < whole) return finish(GZIP_LENGTH);
  long produced = static_cast<long>(got);
  // What the one-pass decoder does not take, the whole-stream road answers as for uncomp().
  const int rc =
      decoded ? 0 : inflatePiece(false, compData, recvLength, data, dataLength, &produced);
  if (rc != 0) return finish(rc);
  if (produced != dataLength) return finish(GZIP_LENGTH);
  return finish(0);
}
