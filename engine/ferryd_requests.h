// One request layer for everything that talks to a data location: the descriptor and the
// pool's transfer clients call the same code, each with its own connection, address and
// error state. No retries here: those belong to the caller.
#ifndef VDZ_FERRYD_REQUESTS_H
#define VDZ_FERRYD_REQUESTS_H

#include <string>

class CFerrydComm;
class CParamSet;
class CquorixDataClient;

namespace vdz_ferryd {

// Steps of one line-protocol request: no connection, send, receive time-out, other receive
// failure, "OK", refusal.
struct Steps {
  int noConnection, send, timeout, receive, ok, refusal;
};

// The requester's error fields, borrowed for one call.
struct ErrorState {
  int& code;
  int& step;
  char*& ngMessage;

  int set(int newCode, int newStep);
  // A refusal body "NG,<code>[,<message>]" becomes the code; a malformed body -112.
  int refusal(const char* body, int newStep);
};

// Where a request goes: the connection of the location's protocol and the location's
// address (path, diagnostic, real shot and sub-shot).
struct Target {
  CFerrydComm* comm;
  CquorixDataClient* dataClient;
  bool v1;
  bool hasLocation;
  const char* path;
  const char* diag;
  unsigned realShot;
  unsigned realSub;

  bool connected() const;
};

enum ParamsKind { SHOT_PARAMS = 1, CH_PARAMS = 2, SIGNAL_PARAMS = 5 };

// Why a line connection failed, in words, from its error record (CFerrydComm's errorCode
// and errorStep): the resolver's message where the server's name did not resolve, the
// system's for an error number ("Connection refused"), the time-out or the closed
// connection of a reply; empty when the record holds none of these.
std::string connectionWords(int code, int step);

// Makes the line connection when there is none and opens it; closes the socket on failure.
int openV1(CFerrydComm*& comm, const char* host, int port, int timeout, ErrorState& err);

// Records a failed receive (time-out or other) and closes the socket; always false.
bool failedReceive(CFerrydComm& comm, const Steps& steps, ErrorState& err);

// One parameter request over the line connection for an explicit location.
CParamSet* paramsV1(CFerrydComm& comm, const char* path, const char* diag, unsigned realShot,
                    unsigned realSub, int kind, int ch, const char* signal, int* chOut,
                    const Steps& steps, ErrorState& err);

// One parameter request to the target in its protocol; -111 without connection or location.
CParamSet* params(const Target& t, int kind, int ch, const char* signal, int* chOut,
                  const Steps& v1, int v2NoClient, int v2Result, ErrorState& err);

// Room where the data of a stored piece are received straight away: they land there when
// the reply is "OK", the method is stored (none of "ZLIB", "GZIP", "JPEG-LS") and the
// byte count is the raw length and fits. landed then tells so, and no bytes are handed out.
//
// arrival (line protocol): where the data do not land, it is offered the body of an "OK"
// reply and the length of its data part, and may give an array of its own for the bytes
// (null: none); it then hears of the bytes as they arrive. The array stays its own whether
// the request succeeds or not; on success no bytes are handed out.
class Arrival {
 public:
  virtual char* roomFor(const char* body, long length) = 0;
  virtual void arrived(long count) = 0;

 protected:
  ~Arrival() = default;
};

struct Landing {
  char* room = nullptr;
  long size = 0;
  bool landed = false;
  Arrival* arrival = nullptr;
  // The most decoded bytes the piece may bring, -1 no bound: a reply announcing more, or a
  // data part longer than maxDataPart of it, is refused with -113 before its bytes are
  // received (the connection is closed then), on both roads.
  long maxData = -1;
};

// The most decoded bytes one piece of a channel may bring whose parameters describe
// `described` bytes (-1 none when they describe none): the sub-shots of a channel differ in
// length, so the bound is loose (16 times, at least 64 MiB); it stops announcements that
// have nothing to do with the channel.
long channelPieceBound(long described);

// The longest data part whose decoded bytes are at most raw: stored data hold raw bytes,
// compressed ones a little more where they do not compress; generous, saturating.
long maxDataPart(long raw);

// One whole-channel (segment false) or segment data request; the outputs are set only on
// success (null pointers are skipped, what they would receive is freed). A landing is
// offered on the line protocol only.
int data(const Target& t, bool segment, int ch, int seg, long* dataLength, long* compLength,
         char** method, char** bytesOut, long* recvLength, ErrorState& err,
         Landing* landing = nullptr);

// The answer of one frame request.
struct FrameReply {
  long dataLength = 0, compLength = 0, bytes = 0;
  int width = 0, height = 0;
  std::string method, imageType;
  char* data = nullptr;

  FrameReply() = default;
  FrameReply(const FrameReply&) = delete;
  FrameReply& operator=(const FrameReply&) = delete;
  ~FrameReply() { delete[] data; }

  void deliverAttributes(long* dataLengthOut, long* compLengthOut, char** imageTypeOut,
                         int* widthOut, int* heightOut, char** methodOut) const;
  // Hands the data over (or frees them when dataOut is null).
  void deliverData(char** dataOut, long* bytesOut);
};

// One frame request: with data (withData) or only its attributes.
int frame(const Target& t, bool withData, int ch, int frameInSub, FrameReply& reply,
          ErrorState& err);

}  // namespace vdz_ferryd

#endif
