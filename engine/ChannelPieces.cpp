#include "ChannelPieces.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "CZipShot.h"
#include "LargeBuffers.h"
#include "OneShotInflate.h"

namespace vdz_pieces {

namespace {

// None of "ZLIB", "GZIP", "JPEG-LS" (null counts as stored): the bytes are the samples.
bool storedMethod(const char* method) {
  return method == nullptr ||
         (std::strcmp(method, "ZLIB") != 0 && std::strcmp(method, "GZIP") != 0 &&
          std::strcmp(method, "JPEG-LS") != 0);
}

}  // namespace

void FetchedPiece::release() {
  // A large piece's pages go back on a helper thread, not on the caller's. Decoded samples
  // (a pooled block) are kept for the next decode of their size; bytes as received go back
  // as every receive's bytes do.
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  if (storedMethod(method))
    vdz::releaseLarge(bytes, n, true);
  else
    vdz::releaseReceived(bytes, n);
  delete[] method;
  method = nullptr;
  bytes = nullptr;
  count = 0;
  landed = false;
}

// Room check, then "ZLIB" failure, "ZLIB" length, "GZIP" failure, "GZIP" length,
// "JPEG-LS", stored length. The array forms use room - 1 for a failed allocation.
const PieceSteps kChannelBufferSteps = {7011, {7012, 7013, 7014, 7015, 7016, 7017}};
const PieceSteps kChannelArraySteps = {7031, {7032, 7033, 7034, 7035, 7036, 7009}};
const PieceSteps kSegmentBufferSteps = {7051, {7052, 7053, 7054, 7055, 7056, 7057}};
const PieceSteps kSegmentArraySteps = {7061, {7062, 7063, 7064, 7065, 7066, 7067}};

namespace {

constexpr int kLengthError = -114;
constexpr int kMethodError = -115;
constexpr int kInflateError = -117;
constexpr int kUncompressError = -118;
constexpr int kTooSmall = -113;
constexpr int kNoMemory = -10;

PieceResult failed(int code, int failure, long produced) {
  PieceResult r;
  r.code = code;
  r.failure = failure;
  r.produced = produced;
  return r;
}

// Arrays sized from peer lengths: never throws, null when the size cannot be had. A large
// one may be an array handed back before (its pages need no fault).
char* newBytes(long n) {
  if (n < 0) return nullptr;
  return vdz::newLarge(static_cast<size_t>(n) + 1);
}

int failPiece(PieceRequests& rq, const PieceSteps& steps, const PieceResult& r) {
  return rq.fail(r.code, steps.decode[r.failure]);
}

// A piece at its destination: landed there already, or decoded into it.
PieceResult placePiece(const FetchedPiece& p, char* out, long capacity,
                       bool zeroRawAcceptsAnyZlib) {
  if (p.landed) return failed(0, kPieceOk, p.count);
  return decodePiece(p.method, p.rawLength, p.bytes, p.count, out, capacity, zeroRawAcceptsAnyZlib);
}

// Hands a stored piece's own array (array new, as every fetched piece's) to owned where it
// holds the size bytes decoding would put there, so that they are not copied; the piece
// then says landed. False where the bytes must be decoded or copied.
bool adoptPiece(FetchedPiece& p, long size, std::unique_ptr<char[]>* owned) {
  if (p.bytes == nullptr || p.count != size || !landsWhole(p.method, p.rawLength, p.count, size))
    return false;
  owned->reset(p.bytes);
  p.bytes = nullptr;
  p.landed = true;
  return true;
}

// Makes the array hold `more` bytes after the `written` ones (at least twice its size, so
// that many sub-shots do not copy it over and over); 0 or the allocation failure.
int growArray(PieceRequests& rq, const PieceSteps& steps, std::unique_ptr<char[]>* owned,
              long written, long more, long* size) {
  long needed = 0;
  if (__builtin_add_overflow(written, more, &needed)) return rq.fail(kNoMemory, steps.room - 1);
  long grown = *size <= LONG_MAX / 2 && 2 * *size > needed ? 2 * *size : needed;
  char* bigger = newBytes(grown);
  if (bigger == nullptr && grown != needed) bigger = newBytes(grown = needed);
  if (bigger == nullptr) return rq.fail(kNoMemory, steps.room - 1);
  if (written > 0) std::memcpy(bigger, owned->get(), static_cast<size_t>(written));
  owned->reset(bigger);
  *size = grown;
  return 0;
}

// The channel's blocks sub-shot after sub-shot. With owned set, the destination is made
// when the first piece arrives (max(dataLength, its raw length) bytes).
int channelPieces(PieceRequests& rq, const PieceSteps& steps, long dataLength, char* buffer,
                  long size, std::unique_ptr<char[]>* owned, long* length) {
  long written = 0;
  int rc = 0;
  for (;;) {
    FetchedPiece p;
    rc = owned != nullptr ? rq.fetchChannel(&p)
                          : rq.fetchChannelInto(&p, buffer + written, size - written);
    if (rc != 0) break;
    if (owned != nullptr && !*owned) {
      if (p.rawLength < 0) {
        rc = rq.fail(kLengthError, steps.decode[kStoredLength]);
        break;
      }
      size = std::max(dataLength, p.rawLength);
      if (!adoptPiece(p, size, owned)) owned->reset(newBytes(size));
      buffer = owned->get();
      if (buffer == nullptr) {
        rc = rq.fail(kNoMemory, steps.room - 1);
        break;
      }
    }
    long room = size - written;
    if (room < p.rawLength && owned != nullptr) {
      // The channel's length may count fewer sub-shots than arrive: the array grows, so
      // that it holds every byte the buffer form would deliver.
      rc = growArray(rq, steps, owned, written, p.rawLength, &size);
      if (rc != 0) break;
      buffer = owned->get();
      room = size - written;
    }
    if (room < p.rawLength) {
      rc = rq.fail(kTooSmall, steps.room);
      break;
    }
    PieceResult r = placePiece(p, buffer + written, room, false);
    written += r.produced;
    if (r.code != 0) {
      rc = failPiece(rq, steps, r);
      break;
    }
    if ((owned == nullptr && written == size) || !rq.hasNextSubShot()) {
      rc = rq.errorCode();
      break;
    }
    rc = rq.nextSubShot();
    if (rc != 0) break;
  }
  *length = written;
  return rc;
}

// A segmented channel: segments 1, 2, ... of each sub-shot until the peer has no more.
int segmentedPieces(PieceRequests& rq, long dataLength, char* buffer, long size, long* length) {
  long room = std::min(dataLength, size);
  long written = 0;
  int rc = 0;
  for (;;) {
    bool more = true;
    for (int seg = 1; more; ++seg) {
      long got = 0;
      rc = rq.readSegment(seg, buffer + written, room, &got);
      if (rc == kSegmentNotFound) break;
      got = std::max(0L, std::min(got, room));
      written += got;
      if (rc != 0) {
        *length = written;
        return rc;
      }
      room -= got;
      if (room < 1) {
        *length = written;
        return 0;
      }
      // A peer that keeps answering with empty segments would never end the walk.
      more = got > 0;
    }
    if (!rq.hasNextSubShot()) break;
    rc = rq.nextSubShot();
    if (rc != 0) {
      *length = written;
      return rc;
    }
  }
  *length = written;
  return 0;
}

}  // namespace

bool landsWhole(const char* method, long rawLength, long count, long room) {
  return storedMethod(method) && count >= 0 && count == rawLength && count <= room;
}

PieceResult decodePiece(const char* method, long rawLength, const char* in, long inCount, char* out,
                        long capacity, bool zeroRawAcceptsAnyZlib) {
  if (method == nullptr) method = "";
  if (inCount < 0 || in == nullptr) inCount = 0;
  if (capacity < 0 || out == nullptr) capacity = 0;
  if (std::strcmp(method, "ZLIB") == 0) {
    if (rawLength < 0) return failed(kLengthError, kZlibLength, 0);
    uLongf produced = static_cast<uLongf>(capacity);
    Bytef dummy = 0;
    int zrc = vdz::archive::uncompressOneShot(
        out != nullptr ? out : reinterpret_cast<char*>(&dummy), &produced, in != nullptr ? in : "",
        static_cast<unsigned long>(inCount));
    long got = static_cast<long>(std::min<uLongf>(produced, static_cast<uLongf>(capacity)));
    if (zrc != Z_OK) return failed(kUncompressError, kZlibFailed, got);
    if (got != rawLength && !(zeroRawAcceptsAnyZlib && rawLength == 0))
      return failed(kLengthError, kZlibLength, got);
    return failed(0, kPieceOk, got);
  }
  if (std::strcmp(method, "GZIP") == 0) {
    if (rawLength < 0) return failed(kLengthError, kGzipLength, 0);
    long produced = capacity;
    int zrc = CZipShot::ungz_l(out, &produced, in, inCount);
    if (zrc != 0) return failed(kInflateError, kGzipFailed, 0);
    if (produced != rawLength) return failed(kLengthError, kGzipLength, produced);
    return failed(0, kPieceOk, produced);
  }
  if (std::strcmp(method, "JPEG-LS") == 0) return failed(kMethodError, kFrameOnly, 0);
  if (rawLength < 0 || inCount != rawLength || inCount > capacity)
    return failed(kLengthError, kStoredLength, 0);
  // A large stored piece (a pooled block, decoded already) is copied by several threads.
  if (inCount > 0) vdz::copyLarge(out, in, static_cast<size_t>(inCount));
  return failed(0, kPieceOk, inCount);
}

int segmentIntoBuffer(PieceRequests& rq, int seg, char* buffer, long size, long* length) {
  *length = 0;
  FetchedPiece p;
  int rc = rq.fetchSegmentInto(seg, &p, buffer, size);
  if (rc != 0) return rc;
  if (size < p.rawLength) return rq.fail(kTooSmall, kSegmentBufferSteps.room);
  PieceResult r = placePiece(p, buffer, size, true);
  *length = r.produced;
  if (r.code != 0) return failPiece(rq, kSegmentBufferSteps, r);
  return rq.errorCode();
}

int segmentIntoArray(PieceRequests& rq, int seg, char** data, long* length) {
  *data = nullptr;
  *length = 0;
  FetchedPiece p;
  int rc = rq.fetchSegment(seg, &p);
  if (rc != 0) return rc;
  if (p.rawLength < 0) return rq.fail(kLengthError, kSegmentArraySteps.decode[kStoredLength]);
  std::unique_ptr<char[]> owned;
  if (!adoptPiece(p, p.rawLength, &owned)) owned.reset(newBytes(p.rawLength));
  if (!owned) return rq.fail(kNoMemory, kSegmentArraySteps.room);
  PieceResult r = placePiece(p, owned.get(), p.rawLength, true);
  *length = r.produced;
  if (r.code != 0) return failPiece(rq, kSegmentArraySteps, r);
  rc = rq.errorCode();
  if (rc == 0) *data = owned.release();
  return rc;
}

int channelIntoBuffer(PieceRequests& rq, bool segmented, long dataLength, char* buffer, long size,
                      long* length) {
  *length = 0;
  if (!segmented)
    return channelPieces(rq, kChannelBufferSteps, dataLength, buffer, size, nullptr, length);
  if (dataLength < 0) return rq.fail(kLengthError, kChannelBufferSteps.decode[kStoredLength]);
  return segmentedPieces(rq, dataLength, buffer, size, length);
}

int channelIntoArray(PieceRequests& rq, bool segmented, long dataLength, char** data,
                     long* length) {
  *data = nullptr;
  *length = 0;
  std::unique_ptr<char[]> owned;
  int rc = 0;
  if (segmented) {
    if (dataLength < 0) return rq.fail(kLengthError, kChannelArraySteps.decode[kStoredLength]);
    owned.reset(newBytes(dataLength));
    if (!owned) return rq.fail(kNoMemory, kChannelArraySteps.room - 1);
    rc = segmentedPieces(rq, dataLength, owned.get(), dataLength, length);
  } else {
    rc = channelPieces(rq, kChannelArraySteps, dataLength, nullptr, 0, &owned, length);
  }
  if (rc == 0 && owned) *data = owned.release();
  return rc;
}

}  // namespace vdz_pieces
