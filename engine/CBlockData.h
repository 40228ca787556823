// One piece of channel data as a prefetch receives it (a channel's whole data, a segment,
// a range piece or an image frame) and its decoding, which runs as a task on an
// uncompression thread pool while the transfer thread goes on receiving.
#ifndef VDZ_CBLOCKDATA_H
#define VDZ_CBLOCKDATA_H

#include <climits>

namespace vdz::archive {
class InflateFeed;
}

class CBlockData {
 public:
  // Results of uncomp() beside the decoders' own codes.
  enum {
    ZLIB_LENGTH = -200,     // zlib data decoded to another length than announced
    GZIP_LENGTH = -201,     // raw deflate decoded to another length than announced
    STORED_LENGTH = -202,   // stored data of another length (the data stay usable)
    JPEG_LS_LENGTH = -203,  // image decoded to another length than announced
    NO_MEMORY = -10         // the decoded buffer could not be made
  };

  CBlockData();
  // Takes ownership of method and compData (array new of recvLength + 1, as a receive makes
  // it).
  CBlockData(int subShot, int number, long dataLength, long compLength, char* method,
             char* compData, long recvLength);
  // The same for a frame; also takes ownership of imageType.
  CBlockData(int subShot, int number, long dataLength, long compLength, char* method,
             char* compData, long recvLength, char* imageType, int frameX, int frameY, int channel,
             int frame);
  virtual ~CBlockData();
  CBlockData(const CBlockData&) = delete;
  CBlockData& operator=(const CBlockData&) = delete;

  // Decodes compData into data by method ("ZLIB", "GZIP", "JPEG-LS", else stored); the
  // result is also left in result. Runs on a worker; nobody else touches the block until
  // its task has been waited for.
  int uncomp();
  // uncomp() for a block whose compData still arrive through feed (the first bytes up to
  // what feed answers are there): raw deflate ("GZIP") decodes while they come, anything
  // else once all recvLength bytes are there. The same result as uncomp() when they all
  // come; when fewer come, a failure (the block is not to be used). compData are not
  // touched after it returns.
  int uncompArriving(vdz::archive::InflateFeed& feed);

  // Decoded to exactly the length the server announced.
  bool decodedWhole() const {
    return result == 0 && recvLength > 0 && data != nullptr && dataLength == announcedLength;
  }
  // The recvLength bytes as they were received (a stored block holds them as its data),
  // handed over: the block no longer has them. For a block that did not decode whole.
  char* takeReceived();

  // Compressed pieces of at least this many bytes are decoded while they arrive.
  static long arrivingFrom;

  int subShot;
  int number;
  char* compData;
  char* data;
  long compLength;
  long dataLength;
  long recvLength;
  char* method;
  int result;
  int frameX;
  int frameY;
  char* imageType;
  int channel;
  int frame;
  long announcedLength;  // dataLength as the server announced it (never changed)

 private:
  int finish(int code);
};

#endif
