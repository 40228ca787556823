// Image frames of the descriptor: one frame's attributes, and one frame fetched and decoded
// into the caller's buffer (zlib, raw deflate and stored frames by the channel piece
// decoder, JPEG-LS frames by the codec).
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "CBlockData.h"
#include "CJPEG_LS.h"
#include "ChannelPieces.h"
#include "CretrieveDescriptor.h"

namespace {

constexpr int kTooSmall = -113;
constexpr int kLengthError = -114;
constexpr int kImageError = -119;
constexpr int kNoMemory = -10;

// Buffer, "ZLIB" failure, "ZLIB" length, "GZIP" failure, "GZIP" length, image decoder
// failure, image decoder length, stored length.
constexpr int kStepBuffer = 11011;
constexpr int kStepImageFailed = 11016;
constexpr int kStepImageLength = 11017;
const vdz_pieces::PieceSteps kFrameSteps = {kStepBuffer,
                                            {11012, 11013, 11014, 11015, kStepImageFailed, 11018}};

struct FrameDecode {
  int code = 0;
  int step = 0;
  long produced = 0;
};

// A JPEG-LS image into out. The codec counts in int: a larger image or stream cannot be
// one of its images, and a capacity beyond int is as large as any of them.
FrameDecode decodeImage(const char* in, long inCount, long rawLength, char* out, long capacity) {
  FrameDecode r;
  if (inCount <= 0) return r;  // an empty image writes nothing
  if (inCount > INT_MAX) {
    r.code = kImageError;
    r.step = kStepImageFailed;
    return r;
  }
  std::unique_ptr<CJPEG_LS> codec(new (std::nothrow) CJPEG_LS);
  if (!codec) {
    r.code = kNoMemory;
    r.step = kStepImageFailed;
    return r;
  }
  int cap = capacity > INT_MAX ? INT_MAX : capacity < 0 ? 0 : int(capacity);
  int produced = 0;
  int rc = codec->JLSDecoder(reinterpret_cast<const unsigned char*>(in), int(inCount),
                             reinterpret_cast<unsigned char*>(out), cap, &produced);
  if (rc != 0) {
    r.code = kImageError;
    r.step = kStepImageFailed;
    return r;
  }
  r.produced = produced;
  if (long(produced) != rawLength) {
    r.code = kLengthError;
    r.step = kStepImageLength;
  }
  return r;
}

FrameDecode decodeAny(const char* method, long rawLength, const char* in, long inCount, char* out,
                      long capacity) {
  if (method != nullptr && std::strcmp(method, "JPEG-LS") == 0)
    return decodeImage(in, inCount, rawLength, out, capacity);
  vdz_pieces::PieceResult p =
      vdz_pieces::decodePiece(method, rawLength, in, inCount, out, capacity, false);
  FrameDecode r;
  r.code = p.code;
  r.produced = p.produced;
  if (p.code != 0) r.step = kFrameSteps.decode[p.failure];
  return r;
}

}  // namespace

int CretrieveDescriptor::decodeFrame(const char* method, long rawLength, const char* in,
                                     long inCount, char* out, long capacity, long* produced,
                                     int* step) {
  FrameDecode r = decodeAny(method, rawLength, in, inCount, out, capacity);
  if (produced) *produced = r.produced;
  if (step) *step = r.step;
  return r.code;
}

int CretrieveDescriptor::FrameInfo(int ch, int frame, long* dataLength, char* imageType,
                                   unsigned* width, unsigned* height) {
  int rc = getFrameAttr(ch, frame);
  if (rc != 0) return rc;
  if (dataLength) *dataLength = frameDataLength;
  copyUnsized(imageType, frameImageType);
  if (width) *width = unsigned(frameX);
  if (height) *height = unsigned(frameY);
  return 0;
}

int CretrieveDescriptor::FrameData(int ch, int frame, char* buffer, long size, long* length) {
  if (length) *length = 0;
  // A frame the channel pool already fetched is not asked for again.
  int pooledCode = 0;
  std::unique_ptr<CBlockData> block(takePoolFrame(ch, frame, &pooledCode));
  if (pooledCode != 0) return pooledCode;
  if (block && block->decodedWhole()) {
    // As for a fetched frame: its attributes are kept, a buffer below the frame's length
    // takes nothing.
    storeFrameCache(ch, frame, block->dataLength, block->compLength, block->method,
                    block->imageType, block->frameX, block->frameY);
    if (size < block->dataLength) return set_error(kTooSmall, kStepBuffer);
    if (block->dataLength > 0) std::memcpy(buffer, block->data, size_t(block->dataLength));
    if (length) *length = block->dataLength;
    return 0;
  }
  char* data = nullptr;
  long bytes = 0;
  if (block) {
    // A frame whose decoding failed in the pool is decoded here as a fetched one, so that
    // it fails alike, where the direct read stands: at the frame's sub-shot.
    int inSub = frame;
    if (mapFrame(ch, frame, &inSub) != 0) return set_error(-105, 10021);
    storeFrameCache(ch, frame, block->announcedLength, block->compLength, block->method,
                    block->imageType, block->frameX, block->frameY);
    set_error(0, usesV1() ? 10024 : 11034);
    data = block->takeReceived();
    bytes = block->recvLength;
  } else {
    int rc = getFrameData(ch, frame, &data, &bytes);
    if (rc != 0) {
      delete[] data;
      return rc;
    }
  }
  std::unique_ptr<char[]> fetched(data);
  if (size < frameDataLength) return set_error(kTooSmall, kStepBuffer);
  long produced = 0;
  int step = 0;
  int code = decodeFrame(frameMethod, frameDataLength, data, bytes, buffer, size, &produced, &step);
  if (length) *length = produced;
  if (code != 0) return set_error(code, step);
  return errorCode;
}
