// The descriptor's retrieve range: the request's span, the current channel's span in
// samples, and the data read piece by piece within it.
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "CarcChInfo.h"
#include "ChannelPieces.h"
#include "CretrieveDescriptor.h"
#include "CretrieveRange.h"
#include "LargeBuffers.h"
#include "CchannelTimeParam.h"

namespace {

constexpr int64_t kNotAvailable = INT64_MAX;
constexpr int kStepRangeText = 1002;
constexpr int kStepRangeTooSmall = 7001;
constexpr int kStepRangeArray = 7021;
constexpr int kStepNoRange = 7101;
constexpr int kStepRangeChannel = 7102;
constexpr int kStepNoChannelRange = 7103;
constexpr int kStepRangeMove = 7104;
constexpr int kStepRangePiece = 7105;

// Bytes of samples first..last, 0 for an empty span.
long spanBytes(const CretrieveRange& p, int bytesPerSample) {
  if (p.last < p.first) return 0;
  return long((p.last - p.first + 1) * bytesPerSample);
}

// Bytes of the channel range's samples.
long rangeBytes(const CchannelRetrieveRange& r) {
  if (r.lastSample < r.firstSample) return 0;
  return long(int64_t(r.bytesPerSample) * (r.lastSample - r.firstSample + 1));
}

}  // namespace

bool CretrieveDescriptor::timeRangeValid() const { return timeRange && timeRange->isValid(); }

int CretrieveDescriptor::applyTimeRange(int rangeType, const char* rangeText) {
  chRange.reset();
  if (!timeRange) timeRange = std::make_shared<CretrieveTimeRange>();
  timeRange->reset();
  if (rangeType == 0 || !rangeText) return 0;
  switch (rangeType) {
    case CretrieveTimeRange::EXPERIMENT: timeRange->setExperimentRange(rangeText); break;
    case CretrieveTimeRange::TRIGGER: timeRange->setTriggerRange(rangeText); break;
    case CretrieveTimeRange::SAMPLES: timeRange->setSamplesRange(rangeText); break;
    case CretrieveTimeRange::FRAMES: timeRange->setFramesRange(rangeText); break;
    default: timeRange->setRangeString(rangeText); break;
  }
  if (subShot == 0) timeRange->firstSubNumber = 0;
  if (!timeRange->isValid()) return set_error(-130, kStepRangeText);
  return 0;
}

int CretrieveDescriptor::makeRetrieveRange(int channel) {
  chRange.reset();
  if (!timeRangeValid()) return set_error(-130, kStepNoRange);
  if (!chInfo || currentChannel != channel) return set_error(-131, kStepRangeChannel);
  const int type = timeRange->rangeType;
  if (type == CretrieveTimeRange::EXPERIMENT || type == CretrieveTimeRange::TRIGGER) {
    chTimeParam.reset();
    int rc = makeChannelTimeParam(channel, false);
    if (rc != 0) return rc;
    if (!chInfo || currentChannel != channel) return set_error(-131, kStepRangeChannel);
  }
  CchannelRetrieveRange* made = channelRangeOf(*timeRange, channel, *chInfo);
  if (!made) return set_error(-130, kStepNoRange);
  chRange.reset(made);
  return 0;
}

CchannelRetrieveRange* CretrieveDescriptor::channelRangeOf(const CretrieveTimeRange& range,
                                                           int channel, CarcChInfo& info) {
  CarcChInfo* ci = &info;
  long lastSample = kNotAvailable, adjust = kNotAvailable;
  if (!ci->getLastSampleNo(&lastSample)) lastSample = kNotAvailable;
  if (!ci->getFirstSampleAdjust(&adjust)) adjust = kNotAvailable;
  int pre = -1;
  if (!ci->getPreSamples(&pre)) pre = -1;
  int bytesPerSample = 0, samplesPerFrame = -1;
  if (ci->frameSized) {
    bytesPerSample = ci->frameByteSize > INT_MAX ? INT_MAX : int(ci->frameByteSize);
    samplesPerFrame = 1;
  } else {
    bytesPerSample = ci->getBytesPerSample() > INT_MAX ? INT_MAX : int(ci->getBytesPerSample());
    int p = 0;
    samplesPerFrame = ci->getPseudoFrameSize(&p) && p > 0 ? p : -1;
  }
  CchannelRetrieveRange* made =
      range.makeChannelRange(channel, bytesPerSample, lastSample, long(ci->samplingCycle),
                             long(ci->sampling0Timing), adjust, samplesPerFrame, pre);
  if (made) made->makeRetrieveRangeTBL(long(ci->segSize), long(ci->subShotLength));
  return made;
}

int CretrieveDescriptor::rangeChannel(int channel) {
  chRange.reset();
  if (!timeRangeValid() || errorCode != 0) return 0;
  int rc = makeRetrieveRange(channel);
  if (rc != 0) return rc;
  chInfo->compLength = 0;
  chInfo->dataLength = rangeBytes(*chRange);
  return 0;
}

int CretrieveDescriptor::GetRetrieveNo(int channel, long* first, long* last) {
  if (!chRange || chRange->channel != channel)
    return set_error(chRange ? -131 : -2, kStepNoChannelRange);
  if (first) *first = long(chRange->firstSample);
  if (last) *last = long(chRange->lastSample);
  return 0;
}

int CretrieveDescriptor::GetRetrievePseudoNo(int channel, long* first, long* last) {
  int rc = GetRetrieveNo(channel, first, last);
  int p = 0;
  if (rc != 0 || !chInfo || currentChannel != channel || !chInfo->getPseudoFrameSize(&p) || p < 2)
    return rc;
  if (first) *first = long(chRange->firstSample / p + 1);
  if (last) *last = long(chRange->lastSample / p);
  return 0;
}

// Reads every piece of chRange into buffer, which holds total bytes.
int CretrieveDescriptor::rangedPieces(int ch, char* buffer, long total, long* length) {
  const int bps = chRange->bytesPerSample;
  // The cursor goes no further than the range's last sub-shot during this read only: a
  // limit left behind would keep later reads of other channels from their sub-shots.
  struct LimitForThisRead {
    CshotIndexCtrl& cursor;
    ~LimitForThisRead() { cursor.setSubShotLimit(unsigned(-1)); }
  } limit{locations};
  limit.cursor.setSubShotLimit(unsigned(chRange->lastSub < 0 ? 0 : chRange->lastSub));
  // A piece of a pooled channel comes from the pool when it holds that sub-shot's block
  // or segment, else from the server; the cursor moves with its connection either way.
  long written = 0;
  int previousSub = INT_MIN;
  int rc = 0;
  // The range may be remade by a channel lookup below; keep this one alive meanwhile.
  std::shared_ptr<CchannelRetrieveRange> range = chRange;
  for (int i = 0; rc == 0; ++i) {
    const CretrieveRange* piece = range->getRetrieveRange(i);
    if (!piece) break;
    if (piece->subShot != previousSub) {
      int moved = resetWithSubShot(unsigned(piece->subShot), true);
      if (moved != 0) {
        rc = moved < 0 ? moved : errorCode != 0 ? errorCode : set_error(-105, kStepRangeMove);
        break;
      }
      previousSub = piece->subShot;
    }
    const long want = spanBytes(*piece, bps);
    if (want > total - written) {
      rc = set_error(-113, kStepRangePiece);
      break;
    }
    long got = 0;
    if (piece->flags == CretrieveRange::WHOLE) {
      // The whole block or segment, straight into place; the room is exactly its size
      // so the read stops there.
      rc = piece->segment < 0 ? chDataWithPool(ch, buffer + written, want, &got)
                              : segDataWithPool(ch, piece->segment, buffer + written, want, &got);
      written += got;
      continue;
    }
    // Part of a block or segment: read all of it and copy the piece's samples.
    char* block = nullptr;
    long blockLength = 0;
    if (piece->segment < 0) {
      vdz_pieces::FetchedPiece fetched;
      rc = channelPieceWithPool(ch, &fetched);
      if (rc == 0) {
        const long raw = fetched.rawLength > 0 ? fetched.rawLength : 0;
        if (vdz_pieces::landsWhole(fetched.method, fetched.rawLength, fetched.count, raw)) {
          // Stored bytes are the block as decoding would leave it: no copy of all of it.
          block = fetched.bytes;
          fetched.bytes = nullptr;
          blockLength = fetched.count;
        } else {
          // The block may reuse an array of about its size handed back before.
          block = vdz::newLarge(size_t(raw) + 1);
          if (!block) throw std::bad_alloc();
          vdz_pieces::PieceResult r = vdz_pieces::decodePiece(
              fetched.method, fetched.rawLength, fetched.bytes, fetched.count, block, raw, false);
          blockLength = r.produced;
          if (r.code != 0) rc = set_error(r.code, kStepRangePiece);
        }
      }
    } else {
      rc = segDataWithPool(ch, piece->segment, &block, &blockLength);
    }
    if (rc == 0) {
      const long from = long((piece->first - 1) * bps);
      long n = want;
      if (from >= blockLength)
        n = 0;
      else if (n > blockLength - from)
        n = blockLength - from;
      if (n > 0) std::memcpy(buffer + written, block + from, size_t(n));
      written += n;
    }
    // The block's array serves the next one of about its size.
    vdz::releaseLarge(block, blockLength > 0 ? size_t(blockLength) : 0, true);
  }
  if (length) *length = written;
  return rc;
}

int CretrieveDescriptor::rangedChData(int ch, char* buffer, long size, long* length) {
  if (length) *length = 0;
  set_error(0, 0);
  int rc = setChInfos(ch);
  if (rc == 0) rc = errorCode;
  if (rc == 0 && (!chRange || chRange->channel != ch)) rc = makeRetrieveRange(ch);
  if (rc != 0) return rc;
  const long want = rangeBytes(*chRange);
  if (size < want || (want > 0 && !buffer)) return set_error(-113, kStepRangeTooSmall);
  rc = rangedPieces(ch, buffer, want, length);
  return rc;
}

int CretrieveDescriptor::rangedChData(int ch, char** data, long* length) {
  if (data) *data = nullptr;
  if (length) *length = 0;
  set_error(0, 0);
  int rc = setChInfos(ch);
  if (rc == 0) rc = errorCode;
  if (rc == 0 && (!chRange || chRange->channel != ch)) {
    rc = makeRetrieveRange(ch);
    if (rc != 0) set_error(rc, kStepRangeArray);
  }
  if (rc != 0) return rc;
  const long want = rangeBytes(*chRange);
  std::unique_ptr<char[]> out(vdz::newLarge(size_t(want) + 1));
  if (!out) throw std::bad_alloc();
  long produced = 0;
  rc = rangedPieces(ch, out.get(), want, &produced);
  if (length) *length = produced;
  if (rc != 0) return rc;
  if (data) *data = out.release();
  return 0;
}
