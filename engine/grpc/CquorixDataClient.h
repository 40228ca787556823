// One connection to the archive's gRPC data service.
//
// Every operation returns 0 or a negative code: -|server code| for a refusal, -(500 + s)
// for a failed call with gRPC status s, -599 when there is no usable connection, -598 a
// bad meta piece, -597 a piece out of place or too few bytes, -595 more bytes than
// announced, -596 no memory, -590 / -589 for a key that cannot be read or cannot sign;
// -504 when the service does not answer within the reply time-out.
//
// Threads: every operation may run on several threads at once. Each call holds the
// connection it started on, so a reconnect or a release on another thread never pulls it
// away: the call ends on that connection, and the next call sees the new one.
#ifndef CQUORIXDATACLIENT_H
#define CQUORIXDATACLIENT_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "CquorixClient.h"

class Calias_arc_shot_data;

namespace grpc {
class Channel;
class ClientContext;
class Status;
}  // namespace grpc

class CquorixDataClient : public CquorixClient {
 public:
  // Port used when neither the host text nor the call names one.
  static constexpr int DEFAULT_TLS_PORT = 443;
  static constexpr int DEFAULT_PLAIN_PORT = 50051;
  // Reply time-out when neither setReplyTimeout nor the setting RetrieveTimeout gives one:
  // the time-out of a location that names none.
  static constexpr int DEFAULT_REPLY_SECONDS = 30;

  CquorixDataClient();
  ~CquorixDataClient() override;  // ends the connection
  CquorixDataClient(const CquorixDataClient&) = delete;
  CquorixDataClient& operator=(const CquorixDataClient&) = delete;

  // host may carry ":port", which wins over port; port 0 takes the default of the TLS
  // choice. Result: 0 connected (openSite follows), 1 already connected to the same host,
  // port and TLS choice, -599 not ready within the reply time-out.
  virtual int connect(const char* host, int port);
  // Shot parameters in their line text form; count: parameter lines of the text.
  virtual int getShotParams(const char* diag, unsigned shot, unsigned sub, const char* path,
                            std::string* text, int* count);
  // Channel parameters; count as above, length: bytes of the text.
  virtual int getChParams(const char* diag, unsigned shot, unsigned sub, int ch, const char* path,
                          std::string* text, int* count, int* length);
  // Parameters of the channel that carries the signal name; its number in ch.
  virtual int getSignalParams(const char* diag, unsigned shot, unsigned sub, const char* signal,
                              const char* path, int* ch, std::string* text, int* count,
                              int* length);
  // Compressed channel bytes in *data (array new, compLength bytes, caller frees with
  // delete[]); method "ZLIB", "GZIP", "JPEG-LS" or another text for stored bytes.
  virtual int getChData(const char* diag, unsigned shot, unsigned sub, int ch, const char* path,
                        long* dataLength, long* compLength, std::string* method, char** data);
  // One frame (numbered within the sub-shot), bytes as getChData.
  virtual int getFrameData(const char* diag, unsigned shot, unsigned sub, int ch, int frame,
                           const char* path, long* dataLength, long* compLength,
                           std::string* method, std::string* imageType, int* width, int* height,
                           char** data);
  virtual int getFrameAttr(const char* diag, unsigned shot, unsigned sub, int ch, int frame,
                           const char* path, long* dataLength, long* compLength,
                           std::string* method, std::string* imageType, int* width, int* height);
  virtual int getSegData(const char* diag, unsigned shot, unsigned sub, int ch, int seg,
                         const char* path, long* dataLength, long* compLength, std::string* method,
                         char** data);
  // Locations of the shot as a new array (array new; the caller owns it) and its length.
  // lastSub -1: all sub-shots from sub on; -9: every sub-shot (range requests).
  virtual int getLocations(const char* diag, unsigned shot, unsigned sub, int wait, int lastSub,
                           Calias_arc_shot_data** records, int* count);

  // Timing-system operations, in their slots between the locations and the site.
#include "CquorixDataClient_dts.inc"

  // Selects the site; with a key file set, signs the server's challenge first.
  virtual int openSite(const char* site, int mode);

  // TLS choice of the next connect. While tlsAuto is set the client decides by itself
  // (TLS on the default TLS port only); the engine sets tls and clears tlsAuto.
  std::atomic<bool> tls{false};
  std::atomic<bool> tlsAuto{true};

  // Reply time-out in seconds, as the line protocol's: the deadline of a connect and of a
  // unary call (a location request adds its wait), and the longest wait for the next
  // piece of a data stream, which has no limit while pieces keep coming. 0 or below: the
  // setting RetrieveTimeout when it is a positive decimal count within the int range (digits
  // only), else DEFAULT_REPLY_SECONDS.
  void setReplyTimeout(int seconds);
  // The time-out the next call uses, seconds (always positive).
  int replyTimeout() const;

  // The data calls that the calling thread makes next on this client (channel, segment and
  // frame data) end with -113 at their meta piece, before any chunk arrives, when it
  // announces more than maxData decoded or maxComp compressed bytes; -1 sets no bound. None
  // at first; other threads' calls keep their own.
  void setDataLimit(int64_t maxData, int64_t maxComp);

  // Message of the last refusal (empty when none).
  std::string lastMessage() const;

 protected:
  // The connection of the last successful connect, null when none.
  std::shared_ptr<grpc::Channel> grpcChannel() const;
  // Adds the user metadata and a deadline of the given seconds (none for 0) to a call.
  void prepareContext(grpc::ClientContext* context, int seconds) const;
  // The engine's code for a failed call.
  static int statusCode(const grpc::Status& status);
  // One unary call of a service of this connection whose reply carries the operation's
  // result (CquorixServiceCall.h): 0 with the reply filled, -599 without a connection,
  // statusCode for a failed call, else the result made negative.
  template <typename Stub, typename Request, typename Reply>
  int serviceCall(grpc::Status (Stub::*method)(grpc::ClientContext*, const Request&, Reply*),
                  const Request& request, Reply* reply);
  void setLastMessage(const std::string& message);
  // Ends the connection (calls in flight finish on it) and forgets the last message.
  void dropConnection();
  // The next call of this thread on this client uses the connection of now, even when
  // another thread reconnects or drops it before that call starts. For a client that
  // lives as long as the process (the shared instance).
  void holdForNextCall();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

#endif
