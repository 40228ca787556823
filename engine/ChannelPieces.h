// Decoding of the compressed pieces that the request layer fetches, and the assembly of a
// channel's bytes from them over sub-shots and segments.
//
// The assembly is written against the small PieceRequests interface so that it never
// touches a socket: the descriptor adapts its request layer to it, tests and fuzzers feed
// it made-up pieces.
#ifndef CHANNELPIECES_H
#define CHANNELPIECES_H

namespace vdz_pieces {

// One fetched piece: the peer's raw length, the bytes that actually arrived and the method
// text. Owns both buffers (array new; a compressed piece's bytes of count + 1, as a receive
// makes them); the destructor frees them. landed: a stored piece
// whose count bytes arrived straight at the room its fetch was given (bytes stays null).
struct FetchedPiece {
  long rawLength = 0;
  long compLength = 0;
  char* method = nullptr;
  char* bytes = nullptr;
  long count = 0;
  bool landed = false;

  FetchedPiece() = default;
  ~FetchedPiece() { release(); }
  FetchedPiece(const FetchedPiece&) = delete;
  FetchedPiece& operator=(const FetchedPiece&) = delete;
  void release();
};

// Which check failed; indexes the step tables of the callers.
enum PieceFailure {
  kZlibFailed = 0,
  kZlibLength = 1,
  kGzipFailed = 2,
  kGzipLength = 3,
  kFrameOnly = 4,
  kStoredLength = 5,
  kPieceFailures = 6,
  kPieceOk = -1
};

struct PieceResult {
  int code = 0;            // 0, -114 length, -115 method, -117 raw deflate, -118 zlib
  int failure = kPieceOk;  // PieceFailure
  long produced = 0;       // bytes written into the destination
};

// Decodes one piece into out (capacity bytes of room). "ZLIB": zlib stream, "GZIP": raw
// deflate, "JPEG-LS": refused (frames only), any other text or null: stored. The produced
// length must equal rawLength; with zeroRawAcceptsAnyZlib a raw length of 0 accepts any
// length for "ZLIB". A negative raw length fails with -114. Stored bytes are checked
// against the raw length before anything is copied. inCount is the number of bytes that
// arrived, never a length the peer claims.
PieceResult decodePiece(const char* method, long rawLength, const char* in, long inCount, char* out,
                        long capacity, bool zeroRawAcceptsAnyZlib);

// True when a piece may be received straight into room bytes: its method text is a stored
// one (none of "ZLIB", "GZIP", "JPEG-LS"; null counts as stored) and its count bytes are
// its raw length and fit, so that decoding would copy them there unchanged.
bool landsWhole(const char* method, long rawLength, long count, long room);

// The request layer as the assembly sees it (one channel of one open request).
class PieceRequests {
 public:
  virtual ~PieceRequests() = default;
  // The channel's block of the current sub-shot; 0 or the request's code (already
  // recorded).
  virtual int fetchChannel(FetchedPiece* piece) = 0;
  // One segment (from 1) of the current sub-shot; as fetchChannel.
  virtual int fetchSegment(int seg, FetchedPiece* piece) = 0;
  // The same, offering room of size bytes where a stored piece whose raw length fits may
  // be received straight away (the piece says landed). The room is not written otherwise.
  virtual int fetchChannelInto(FetchedPiece* piece, char* room, long size) {
    (void)room;
    (void)size;
    return fetchChannel(piece);
  }
  virtual int fetchSegmentInto(int seg, FetchedPiece* piece, char* room, long size) {
    (void)room;
    (void)size;
    return fetchSegment(seg, piece);
  }
  // One segment decoded into buffer (readSegment below, or a pool's copy of it).
  virtual int readSegment(int seg, char* buffer, long size, long* length) = 0;
  // True while the request spans more sub-shots and the current one is not the last.
  virtual bool hasNextSubShot() = 0;
  // Moves to the next alias sub-shot (connecting); 0 or its code.
  virtual int nextSubShot() = 0;
  // Records a code and its step, returns the code.
  virtual int fail(int code, int step) = 0;
  // The recorded code.
  virtual int errorCode() = 0;
};

// Step numbers of one read form: the room check, then one per PieceFailure.
struct PieceSteps {
  int room;
  int decode[kPieceFailures];
};

extern const PieceSteps kChannelBufferSteps;
extern const PieceSteps kChannelArraySteps;
extern const PieceSteps kSegmentBufferSteps;
extern const PieceSteps kSegmentArraySteps;

// Refusal code that ends one sub-shot's segments.
constexpr int kSegmentNotFound = -20008;

// One segment into a caller buffer: -113 when the raw length does not fit.
int segmentIntoBuffer(PieceRequests& rq, int seg, char* buffer, long size, long* length);
// One segment into a new array of its raw length, handed out only on success (*data null
// otherwise): -114 for a negative raw length, -10 when the array cannot be made.
int segmentIntoArray(PieceRequests& rq, int seg, char** data, long* length);

// The whole channel over the request's sub-shots into a caller buffer. segmented: the
// channel is stored as segments, dataLength its byte count. The first failure ends the
// read with its code; *length counts the bytes written, also after a failure.
int channelIntoBuffer(PieceRequests& rq, bool segmented, long dataLength, char* buffer, long size,
                      long* length);
// The same into a new array (segmented: dataLength bytes; otherwise made for max(dataLength,
// the first piece's raw length) and grown when later pieces need more, so that it holds all
// a large enough buffer would); handed out only on success, *data null otherwise.
int channelIntoArray(PieceRequests& rq, bool segmented, long dataLength, char** data, long* length);

}  // namespace vdz_pieces

#endif
