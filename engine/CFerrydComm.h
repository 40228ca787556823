// One TCP connection speaking the line protocol of the archive transfer servers.
//
// The client half connects, sends request lines and reads replies into new texts; the
// server half accepts or adopts a connection, reads command lines and writes replies.
// Every operation returns true when done; on failure it returns false and leaves
// (errorCode, errorStep) in the object: errorCode is errno, the resolver error after a
// failed name lookup, or one of the internal codes below. The object does no locking: one
// thread uses one connection at a time.
//
// Texts handed out (status, body, data, acknowledgement values, command fields) are new
// arrays the caller frees with delete[]. Every send passes MSG_NOSIGNAL. Waits use poll(),
// so any descriptor number works, and every wait is bounded except sendData's wait for a
// writable socket.
//
// The client half receives reply headers in blocks: bytes beyond a header feed the body
// read, and bytes beyond a reply wait in the object for the next read of the same socket,
// so a caller reads the client socket only through the object. The server half consumes
// exactly one command line per readCMD and leaves the rest in the socket, so a connection
// handed out with get_releaseServerSock loses nothing.
#ifndef CFERRYDCOMM_H
#define CFERRYDCOMM_H

#include <netinet/in.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "vdz_export.h"

// Helpers of the class that stay out of the library's export list.
#define CFERRYDCOMM_LOCAL __attribute__((visibility("hidden")))

class VDZ_EXPORT CFerrydComm {
 public:
  // Internal error codes (errorCode).
  enum {
    ERR_NO_CONNECTION = -99999,  // no socket for this operation, or too many fields
    ERR_MALFORMED = -99996,      // malformed reply/data header, a request field holding
                                 // a comma, CR or LF, or bytes no request asked for waiting
                                 // when a request is to be sent (the socket is closed then)
    ERR_NO_MEMORY = -99995,
    ERR_TOO_LONG = -99994,     // reply header, command line or request line too long
    ERR_WAIT_FAILED = -99993,  // the wait for data failed without an error number
    ERR_CLOSED_IN_HEADER = -99992,
    ERR_RECV_FAILED = -99991,  // receive failed without errno, or closed inside a body
    ERR_TIMEOUT = -99990,
    ERR_ACCEPT_TIMEOUT = -9,  // acceptWaitServer: no connection within 1 s
  };

  // When non-zero, replaces the port of every later Setup in both roles. Set from any
  // thread while others connect.
  static std::atomic<int> TEST_PORT;

  // Client role, all sockets closed, time-outs 10 s (command) and 30 s (reply), backlog 5.
  CFerrydComm();
  // Shuts down and closes whichever sockets are open; sends nothing.
  virtual ~CFerrydComm();

  // ---- client role ----
  // Stores port and a copy of host, selects the client role and connects (Setup()).
  bool Setup(int port, const char* host);
  // Server role with backlog max(backlog, 0); listens on any address at port.
  bool Setup(int port, int backlog);
  // Connects (client role) or listens (server role); TEST_PORT replaces port when set.
  bool Setup();
  bool isSetup();

  // Request senders: true when the whole line and its LF were sent. A field (path, diag,
  // signal) holding a comma, CR or LF, or a line longer than 1024 characters, sends
  // nothing and fails with ERR_MALFORMED or ERR_TOO_LONG.
  bool sendOPEN(int n);
  bool sendOPEN2(int n);
  bool sendCONFIG(int n);
  bool sendCLOSE();
  bool sendGET_SHOT_PRM(const char* path, const char* diag, unsigned shot, unsigned subShot);
  bool sendGET_CH_PRM(const char* path, const char* diag, unsigned shot, unsigned subShot, int ch);
  bool sendGET_SN_PRM(const char* path, const char* diag, unsigned shot, unsigned subShot,
                      const char* signal);
  bool sendGET_CH_DAT(const char* path, const char* diag, unsigned shot, unsigned subShot, int ch);
  bool sendGET_FRAME_DAT(const char* path, const char* diag, unsigned shot, unsigned subShot,
                         int ch, int frame);
  bool sendGET_SEGMENT_DAT(const char* path, const char* diag, unsigned shot, unsigned subShot,
                           int ch, int seg);
  bool sendGS_SHOT_PRM(const char* path, const char* diag, unsigned shot, unsigned subShot);
  bool sendGS_CH_PRM(const char* path, const char* diag, unsigned shot, unsigned subShot, int ch);
  bool sendGS_SN_PRM(const char* path, const char* diag, unsigned shot, unsigned subShot,
                     const char* signal);
  bool sendGS_CH_DAT(const char* path, const char* diag, unsigned shot, unsigned subShot, int ch);
  bool sendGS_FRAME_DAT(const char* path, const char* diag, unsigned shot, unsigned subShot, int ch,
                        int frame);
  bool sendGS_SEGMENT_DAT(const char* path, const char* diag, unsigned shot, unsigned subShot,
                          int ch, int seg);
  bool sendSEND();
  bool sendABORT();
  bool sendHELP();
  bool sendVERSION();
  bool sendGET_FILE(const char* path, const char* diag, unsigned shot, unsigned subShot);
  bool sendSEND_FILE();

  // Reads one reply "N,status," + body. Each wait for data lasts at most
  // replyTimeout + extraSeconds. On success *status and *body are new NUL-terminated texts
  // and *bodyLength the body's byte count; on failure they are null and 0. A body announced
  // beyond ferryd_wire::kMaxTextBytes is refused (ERR_TOO_LONG) before any of it is read.
  bool recvAck(char** status, char** body, long* bodyLength, int extraSeconds);
  // recvAck, then, when the status is "ok" in any case, the data part ",L," + L bytes into
  // a new array *data (NUL-terminated) of *dataLength bytes. Other statuses: true, no data
  // part (*data null, 0). On any failure all outputs are null and 0. After a parameter
  // request (the last "GS" one) the data part is bounded as the body of recvAck.
  bool recvParamsAndData(char** status, char** body, unsigned* bodyLength, char** data,
                         long* dataLength, int extraSeconds);
  // Reads one reply whose body goes to file; hands out the status and the body length.
  bool recvAck(char** status, FILE* file, long* bodyLength);
  // Whole-file mode: the reply header only; the body stays on the connection.
  bool recvAckToSendFile(char** status, long* bodyLength);
  // One receive of at most size bytes within replyTimeout; *received 0 when the wait ran
  // out or the stream ended.
  bool recvDataToSendFile(char* buffer, int size, int* received);

  // Acknowledgement values: the first occurrence of key (plain substring search), then
  // the first "=" after it. Numbers: decimal, 0 when missing. Text: up to the first comma,
  // LF or CR; a new text, null when missing.
  static unsigned getAckParameterUInt(const char* key, const char* ack);
  static long getAckParameterInt64(const char* key, const char* ack);
  static char* getAckParameterString(const char* key, const char* ack);

  bool isSequenceFrameDat();
  // Shuts the client socket down and closes it; the close result, 0 when none was open.
  int closeClient();
  // Sends all bytes, repeating interrupted sends: the byte count, or -1 (errno set).
  static long sendWithOutINTR(int socket, const void* data, unsigned long length, int flags);
  // Connects socket non-blocking within 20 s and switches it back to blocking; 0 or -1.
  int Connect(int socket, const struct sockaddr* address, int length);

  // ---- server role ----
  // Waits at most 1 s for a connection on the listening socket.
  bool acceptWaitServer();
  bool isAcceptWaitTimeout();
  bool acceptServer();
  // Adopts a connection accepted elsewhere (server role).
  void setServerSock(int socket);
  int get_releaseServerSock();
  // Dotted address of the adopted peer, "" when none was recorded.
  const char* getConnectedHost();
  int closeServer();

  // Reads one command line within commandTimeout (per wait) and splits it at commas.
  // *count comes in as the capacity of fields and goes out as the number of fields; each
  // field is a new text. Nothing is written past the capacity.
  bool readCMD(int* count, char** fields);
  bool sendACK(const char* status, long length, const char* data);
  bool sendOK(long length, const char* data);
  bool sendOK(const char* ack, long length, const char* data);
  bool sendOKmsg(const char* text);
  bool sendOKmsg(int count, const char** lines);
  bool sendData(long length, const char* data);
  static int lf_check(const char* text);
  bool send_msg_on_server(const char* head, const char* text);

  int getErrorCode() const { return errorCode; }
  int getErrorStep() const { return errorStep; }

  // Fields, in this order.
  bool serverMode;
  int port;
  int errorCode;
  int errorStep;
  int listenSock;
  int serverSock;
  struct sockaddr_in peerAddress;
  char* hostName;
  int clientSock;
  bool crMode;
  int lastGtKind;
  int lastGsKind;
  int recvBufferSize;
  int sendBufferSize;
  int commandTimeout;  // seconds
  int replyTimeout;    // seconds
  char* connectedHost;
  int backlog;

  // Received bytes not yet used by a read of the client socket sock.
  struct ReadAhead {
    int sock = -1;
    unsigned begin = 0;
    unsigned end = 0;
    char bytes[8192];
  };

 private:
  ReadAhead readAhead;

  CFerrydComm(const CFerrydComm&) = delete;
  CFerrydComm& operator=(const CFerrydComm&) = delete;

  void setError(int code, int step) {
    errorCode = code;
    errorStep = step;
  }
  CFERRYDCOMM_LOCAL bool setupClient();
  CFERRYDCOMM_LOCAL bool setupServer();
  CFERRYDCOMM_LOCAL bool sendLine(const char* line, int lineLength, int sendStep);
  CFERRYDCOMM_LOCAL bool bytesWaiting();
  CFERRYDCOMM_LOCAL bool sendSimple(const char* text, int noConnectionStep, int sendStep);
  CFERRYDCOMM_LOCAL bool sendDataRequest(const char* kind, const char* path, const char* diag,
                                         unsigned shot, unsigned subShot, const char* tail,
                                         int noConnectionStep, int sendStep);
  CFERRYDCOMM_LOCAL bool sendKindRequest(bool withData, int kind, const char* path,
                                         const char* diag, unsigned shot, unsigned subShot,
                                         const std::string& tail, int firstStep);
  CFERRYDCOMM_LOCAL bool sendSignalRequest(bool withData, const char* path, const char* diag,
                                           unsigned shot, unsigned subShot, const char* signal,
                                           int firstStep);
  CFERRYDCOMM_LOCAL bool recvHeader(char** status, long* bodyLength, int limitSeconds, int base);

  // The library's own request layer reaches the form below through CFerrydCommData.
  friend class CFerrydCommData;
  using DataRoom = char* (*)(void* context, const char* status, const char* body, long length);
  using DataArrived = void (*)(void* context, long count);
  CFERRYDCOMM_LOCAL static char* refusedRoom();
  CFERRYDCOMM_LOCAL bool recvParamsAndData(char** status, char** body, unsigned* bodyLength,
                                           char** data, long* dataLength, int extraSeconds,
                                           DataRoom room, DataArrived arrived, void* context);
  CFERRYDCOMM_LOCAL bool sendServer(const char* data, unsigned long length, int step);
};

#endif
