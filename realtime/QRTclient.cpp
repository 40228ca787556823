// The QRT interface: process-wide line buffers and switches, the command exchange, opening
// and closing a handle, and the parameter calls.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CRTCdescriptor.h"
#include "QRTinternal.h"
#include "QRTwire.h"
#include "RTCguard.h"
#include "RTCtrlReply.h"
#include "RTSocket.h"

extern "C" {
QRT_EXPORT int msgdsp = 0;
// formatCommand writes this buffer and exchange sends it, so nothing may format a second command
// between the two steps.
QRT_EXPORT char command[4096];
// Overwritten by the next exchange: a parameter call has to parse it before another command goes
// out.
QRT_EXPORT char reply[4096];
// Filled by exchange for users of the interface; the parsers below go back to `reply` itself.
QRT_EXPORT char tmp[4096];
}

namespace {

constexpr int kOk = 0, kHostNameUnreadable = 1, kNoIndexServer = 4, kNoAddress = 6;
constexpr int kNoConnection = 7, kSendFailed = 8, kReceiveFailed = 9, kClosedHandle = 10;
constexpr int kGetChValues = 16, kCamGetChValues = 17, kNoHandle = 18, kIndexNotOpen = 24;
constexpr int kNotInIndex = 55;
constexpr int kServicePort = 9831;
constexpr int kReplyWaitMs = 5000;
constexpr size_t kServerNameMax = 127;

// Step numbers: 1 is the address lookup and 2 the connection; after that a command has an odd
// number for sending and the next even one for its reply, such as 3 and 4 for "Open" or 19 and 20
// for "EndTran". Passing 0 as a position means the failure is not recorded.
int g_lastError = 0;
// Governs just the stderr message about a name missing from the index; the progress messages
// depend on msgdsp instead.
bool g_verbose = true;
// The control port open2 connects to, 9831 until qrtSetServicePort replaces it.
int g_servicePort = kServicePort;
std::atomic<int> g_dataPortCounter{9832};

// Null becomes an empty string, not a null pointer. open2 depends on this, because a null diag
// would mark the new handle as closed. The copy is released with delete[] in QRTClose.
char* copyText(const char* s) {
  size_t n = s ? std::strlen(s) : 0;
  char* c = new char[n + 1];
  if (n) std::memcpy(c, s, n);
  c[n] = '\0';
  return c;
}

// diag doubles as the open marker. A null handle counts as closed too, so the calls that test this
// answer 10 for it.
bool isClosed(const RT_FerryClient_HANDLE* h) { return !h || !h->diag; }

int closedHandle(const char* function) {
  qrtSay("In %s : this handle has already been closed.\n", function);
  return kClosedHandle;
}

// Writes one command line into `command`. A line that would not fit, or a text argument with a
// line break of its own (a second command on the wire), is not sent: result 8.
bool formatCommand(int sendPos, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool formatCommand(int sendPos, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(command, sizeof command, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the whole line needs, so 4095 characters still fit with their
  // terminator and 4096 do not. qxSendCommand adds the one line break that ends a command, which
  // is why none may be present yet.
  if (n < 0 || size_t(n) >= sizeof command || std::strpbrk(command, "\r\n")) {
    // Clears the cut or split line so that it can't be sent or read later as the last command.
    command[0] = '\0';
    qrtSay("\nError in Sending Command.\n");
    if (sendPos) qrtSetLastError(sendPos);
    return false;
  }
  return true;
}

// What the command exchanges print while they wait for the reply; the open has its own.
constexpr const char* kReceivingReply = "OK.\nReceiving Replay...";
constexpr const char* kReceivingOpenReply = "OK.\nReceiving Reply...";

// Sends `command`, reads `reply`, splits it into its code and `tmp`. 0 and *code, or 8 / 9
// with the send or receive position.
int exchange(int sock, int sendPos, int recvPos, int* code,
             const char* receiving = kReceivingReply) {
  qrtSay("Sending Command [%s]...", command);
  if (qxSendCommand(sock, command) != 0) {
    qrtSay("\nError in Sending Command.\n");
    if (sendPos) qrtSetLastError(sendPos);
    return kSendFailed;
  }
  qrtSay("%s", receiving);
  if (qxReceiveReply(sock, reply) != 0) {
    qrtSay("\nServer unexpectedly closed the connection.\n");
    if (recvPos) qrtSetLastError(recvPos);
    return kReceiveFailed;
  }
  qrtSay("received - %s\n", reply);
  *code = qrtwire::replyCode(reply);
  // Works on a copy in `tmp`, leaving `reply` whole for the callers that parse its integers or
  // quoted texts.
  qrtwire::afterComma(reply, tmp, sizeof tmp);
  return kOk;
}

// One command with one expected reply code (or two); the reply code itself otherwise.
int simpleCommand(int sock, int sendPos, int recvPos, int expected, int alsoOk,
                  const char* receiving = kReceivingReply) {
  int code = 0;
  int rc = exchange(sock, sendPos, recvPos, &code, receiving);
  if (rc != kOk) return rc;
  // An unexpected reply code is passed on as the result. "EndTran" accepts 100 and 102, so 102
  // gives 0 while 200 would come back as 200. Callers with one good code pass it twice.
  return code == expected || code == alsoOk ? kOk : code;
}

}  // namespace

void qrtSetLastError(int position) { g_lastError = position; }
int qrtServicePort() { return g_servicePort; }
void qrtSetServicePort(int port) { g_servicePort = port; }

void qrtSay(const char* fmt, ...) {
  if (!msgdsp) return;
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  // Messages such as "Sending Command [...]..." end without a line break, so without the flush
  // they could stay buffered while the reply is awaited for up to 5 s.
  std::fflush(stdout);
}

// `server` must hold 128 bytes: up to 127 characters and the terminator. It is written only on
// success.
int qxGetRTFerryServerName(const char* diag, char* server) {
  qrtSay("getting RTFerryServerName for %s...\n", diag ? diag : "");
  // Hands the lookup this interface's own result numbers, so its rc can be returned unchanged.
  const RTLookupCodes codes{kNoIndexServer, kIndexNotOpen, kNotInIndex, kHostNameUnreadable, false};
  std::string site;
  char host[kServerNameMax + 1];
  int rc = rtLookupServerHost(diag, host, sizeof host, codes, &site);
  if (rc == kNotInIndex && g_verbose)
    std::fprintf(stderr, "No diag name in database [%s] site[%s]\n", diag ? diag : "",
                 site.c_str());
  if (rc != kOk) return rc;
  std::memcpy(server, host, std::strlen(host) + 1);
  qrtSay("Looking up address for [%s]...\n", server);
  return kOk;
}

int qxOpenRTFerryd(const char* server, int channel, int port, int udpPort, int packetSize,
                   int* ctrlSocket) {
  qrtSetLastError(0);
  *ctrlSocket = -1;
  qrtSay("Looking up address for [%s]...", server);
  uint32_t addr = qxLookupAddress(server);
  if (addr == 0xffffffffu) {
    qrtSay("\nCan't Find Server Address for [%s]\n", server);
    qrtSetLastError(1);
    return kNoAddress;
  }
  in_addr ia{};
  ia.s_addr = addr;
  qrtSay("%s\n", inet_ntoa(ia));
  qrtSay("Connecting to remote host...");
  // The address is already in network byte order, so the port is converted to match.
  int sock = qxEstablishConnection(addr, htons(uint16_t(port)), true);
  if (sock < 0) {
    qrtSay("\nCan't Connect to Server\n");
    qrtSetLastError(2);
    return kNoConnection;
  }
  qrtSay("connected, socket %d.\n", sock);
  *ctrlSocket = sock;
  // *ctrlSocket is set before this command, so when "Open" fails or is refused the caller can
  // still close the connection. The command carries the local UDP port, which therefore has to be
  // known by now.
  if (!formatCommand(3, "Open,%d,%d,%d", channel, udpPort, packetSize)) return kSendFailed;
  return simpleCommand(sock, 3, 4, 100, 100, kReceivingOpenReply);
}

int qxSetInfRTFerryd(RT_FerryClient_HANDLE* h, int inf) {
  if (!formatCommand(11, "SetCh,%d,%d", h->channel, inf)) return kSendFailed;
  int rc = simpleCommand(h->ctrlSocket, 11, 12, 100, 100);
  // Recorded after the server accepts it, so the handle keeps the old interval when the command
  // fails.
  if (rc == kOk) h->thinning = inf;
  return rc;
}

int qxGetChannelParamRTFerryd(RT_FerryClient_HANDLE* h, int* first, qrtparam* param) {
  if (!formatCommand(13, "GetCh,%d", h->channel)) return kSendFailed;
  int code = 0;
  int rc = exchange(h->ctrlSocket, 13, 14, &code);
  if (rc != kOk) return rc;
  if (code != 101) return code;
  int v[5];
  // Checked before anything is stored: a short reply leaves the handle and the outputs as they
  // were.
  if (qrtwire::replyInts(reply, v, 5) != 5) return kGetChValues;
  if (first) *first = v[0];
  // With reply integers 7, 1, 2, 1024, 1400, first is 7 and getch becomes 1, 2, 1024, 1400;
  // getch[2] is the block data size.
  for (int i = 0; i < 4; ++i) h->getch[i] = v[i + 1];
  if (param) *param = qrtparam{v[1], v[2], v[3], v[4]};
  return kOk;
}

int qxCameraGetChannelParamRTFerryd(RT_FerryClient_HANDLE* h, int* first, qrtcameraparam* param) {
  if (!formatCommand(15, "GetCh,%d", h->channel)) return kSendFailed;
  int code = 0;
  int rc = exchange(h->ctrlSocket, 15, 16, &code);
  if (rc != kOk) return rc;
  if (code != 101) return code;
  int v[7];
  if (qrtwire::replyInts(reply, v, 7) != 7) return kCamGetChValues;
  if (first) *first = v[0];
  // With integers 7, 1, 2, 1024, 1400, 640, 480, getch[0] is 2, getch[2] is 1024, getch[3] is 1400
  // and camera is 1, 640, 480. The block data size thus sits in getch[2] as for an ordinary
  // channel; getch[1] keeps its earlier value.
  h->getch[0] = v[2];
  h->getch[2] = v[3];
  h->getch[3] = v[4];
  h->camera[0] = v[1];
  h->camera[1] = v[5];
  h->camera[2] = v[6];
  if (param) *param = qrtcameraparam{v[2], v[1], v[5], v[6], v[3], v[4]};
  return kOk;
}

int qxStartTrans(RT_FerryClient_HANDLE* h) {
  // The flag makes repeated calls free of traffic, so a caller can ask for the start before each
  // block.
  if (h->started) return kOk;
  if (!formatCommand(17, "StartTran,%d", h->channel)) return kSendFailed;
  int rc = simpleCommand(h->ctrlSocket, 17, 18, 100, 100);
  if (rc == kOk) h->started = 1;
  return rc;
}

int qxEndTrans(RT_FerryClient_HANDLE* h) {
  if (!h->started) return kOk;
  if (!formatCommand(19, "EndTran,%d", h->channel)) return kSendFailed;
  // Both 100 and 102 count as ended. After another result started stays 1, and a later call sends
  // the command again.
  int rc = simpleCommand(h->ctrlSocket, 19, 20, 100, 102);
  if (rc == kOk) h->started = 0;
  return rc;
}

int qxGetChParamsNum(RT_FerryClient_HANDLE* h, int* count) {
  if (!formatCommand(5, "GetParamsNum,%d", h->channel)) return kSendFailed;
  int code = 0;
  int rc = exchange(h->ctrlSocket, 5, 6, &code);
  if (rc != kOk) return rc;
  if (code != 103) return code;
  int n = rtctrl::toInt(rtctrl::afterComma(reply));
  if (count) *count = n;
  // Remembered for "GetAllParams": the caller sizes its arrays by this count.
  h->reserved[0] = 1;
  // reserved[0] tells a known count from one never asked for, as the open zeroes the handle; a
  // known count of 0 is therefore still a limit.
  h->reserved[1] = n;
  return kOk;
}

int qxGetChAllParams(RT_FerryClient_HANDLE* h, char** keys, char** values) {
  if (!formatCommand(7, "GetAllParams,%d", h->channel)) return kSendFailed;
  int code = 0;
  int rc = exchange(h->ctrlSocket, 7, 8, &code);
  if (rc != kOk) return rc;
  if (code != 104) return code;
  const char* p = rtctrl::afterComma(reply);
  // -1 means no count was asked for on this handle, and the loop then runs until the reply has no
  // more pairs.
  const int limit = h->reserved[0] == 1 ? h->reserved[1] : -1;
  char key[qrtwire::kPairTextSize], value[qrtwire::kPairTextSize];
  for (int i = 0; p && (limit < 0 || i < limit); ++i) {
    // quoted returns how far to advance in the reply, or 0 when there is no further text.
    size_t k = qrtwire::quoted(p, key, sizeof key);
    if (k == 0) break;
    p += k;
    size_t v = qrtwire::quoted(p, value, sizeof value);
    // A key without a value ends the loop before either array is touched, so pairs are stored
    // whole.
    if (v == 0) break;
    p += v;
    // A null array or null entry skips that copy alone, which lets a caller fetch just the keys or
    // just the values.
    if (keys && keys[i]) std::memcpy(keys[i], key, std::strlen(key) + 1);
    if (values && values[i]) std::memcpy(values[i], value, std::strlen(value) + 1);
    qrtSay("%d : [%s], [%s]\n", i, key, value);
  }
  return kOk;
}

int qxGetChParam(RT_FerryClient_HANDLE* h, const char* key, char* value) {
  // The key travels between single quotes; a null key is sent as an empty one.
  if (!formatCommand(9, "GetParam,%d,'%s'", h->channel, key ? key : "")) return kSendFailed;
  int code = 0;
  int rc = exchange(h->ctrlSocket, 9, 10, &code);
  if (rc != kOk) return rc;
  if (code != 105) return code;
  // The value is part of one reply line, so a buffer of line size is enough for it.
  char v[qrtwire::kLineSize];
  qrtwire::quoted(rtctrl::afterComma(reply), v, sizeof v);
  if (value) std::memcpy(value, v, std::strlen(v) + 1);
  return kOk;
}

int qxCloseRTFerryd(RT_FerryClient_HANDLE* h) {
  // The transfer is ended while the control connection still exists. Its result is dropped, since
  // the channel is closed either way.
  if (h->started) qxEndTrans(h);
  // Stays the result when there is no control connection to send "Close" on.
  int rc = kSendFailed;
  // Position 0 keeps a failing "Close" from replacing the step number that a failed open has just
  // recorded.
  if (h->ctrlSocket >= 0 && formatCommand(0, "Close,%d", h->channel))
    rc = simpleCommand(h->ctrlSocket, 0, 0, 100, 100);
  int s = h->ctrlSocket, u = h->udpSocket;
  rtsock::closeFd(s);
  rtsock::closeFd(u);
  // With -1 in place, a later close can't hit a descriptor number that the process has since
  // reused.
  h->ctrlSocket = -1;
  h->udpSocket = -1;
  h->started = 0;
  return rc;
}

namespace {

int open2(char* diag, int channel, int thinning, RT_FerryClient_HANDLE* handle, int udpPort,
          int packetSize, char* server) {
  qrtSetLastError(0);
  qrtSay("QRTOpen...\n");
  char name[kServerNameMax + 1] = {};
  if (server && *server) {
    // name starts zeroed and at most 127 characters are copied, so the last byte remains the
    // terminator.
    std::strncpy(name, server, kServerNameMax);  // a longer text is cut
  } else {
    int rc = qxGetRTFerryServerName(diag, name);
    if (rc != kOk) return rc;
  }
  qrtSay("Got Servername [%s] for Diag [%s]...\n", name, diag ? diag : "");
  // Tested after the lookup, so a failed lookup decides the result even when the handle is null.
  if (!handle) return kNoHandle;
  // Overwrites whatever the handle held without freeing it, so an open handle must be closed
  // before it is opened again.
  std::memset(handle, 0, sizeof *handle);
  // From here on the handle counts as open, even if a later step fails. QRTClose is then still
  // needed to free the two names.
  handle->diag = copyText(diag);
  handle->server = copyText(name);
  handle->ctrlSocket = -1;
  handle->udpSocket = -1;
  handle->channel = channel;
  handle->thinning = thinning;
  handle->getch[3] = packetSize;
  handle->ctrlPort = kServicePort;
  handle->udpPort = udpPort;
  // The UDP socket comes before the control connection because "Open" has to name its port; the
  // call receives udpPort by address, so a requested 0 can be replaced by the port really bound.
  int rc = qxGetRTFerrydDataPortAndSocket(&handle->udpPort, &handle->udpSocket);
  if (rc != kOk) return rc;
  rc = qxOpenRTFerryd(name, channel, qrtServicePort(), handle->udpPort, packetSize,
                      &handle->ctrlSocket);
  // A thinning below 2 sends no "SetCh" at all.
  if (rc == kOk && thinning >= 2) rc = qxSetInfRTFerryd(handle, thinning);
  // Cleans up but keeps the rc of the step that failed, not the result of the close.
  if (rc != kOk) qxCloseRTFerryd(handle);
  return rc;
}

// Runs the body of an exported call through rtcGuarded, with 9 as the result it is given for
// failure. The bodies allocate with new and std::string, and an exception must not reach C
// callers.
template <typename F>
int guardedQrt(F&& f) {
  return rtcGuarded<int>(kReceiveFailed, std::forward<F>(f));
}

}  // namespace

extern "C" {

QRT_EXPORT void QRTset_verbose(int on) { g_verbose = on != 0; }
QRT_EXPORT int QRTget_last_error(void) { return g_lastError; }
// The interface needs no process-wide setup or teardown, so the four start and end calls just
// report success.
QRT_EXPORT int QRTStart(void) { return 0; }
QRT_EXPORT int QRTEnd(void) { return 0; }
QRT_EXPORT int QRTCameraStart(void) { return 0; }
QRT_EXPORT int QRTCameraEnd(void) { return 0; }

QRT_EXPORT int QRTOpen2(char* diag, int channel, int thinning, RT_FerryClient_HANDLE* handle,
                        int udpPort, int packetSize, char* server) {
  return guardedQrt(
      [&] { return open2(diag, channel, thinning, handle, udpPort, packetSize, server); });
}

QRT_EXPORT int QRTOpen(char* diag, int channel, int thinning, RT_FerryClient_HANDLE* handle,
                       int udpPort, int packetSize) {
  return QRTOpen2(diag, channel, thinning, handle, udpPort, packetSize, nullptr);
}

// Camera channels open with the same commands as ordinary ones; the difference begins at "GetCh",
// whose camera reply has seven integers instead of five.
QRT_EXPORT int QRTCameraOpen(char* diag, int channel, int thinning, RT_FerryClient_HANDLE* handle,
                             int udpPort, int packetSize) {
  return QRTOpen2(diag, channel, thinning, handle, udpPort, packetSize, nullptr);
}

QRT_EXPORT int QRTCameraOpen2(char* diag, int channel, int thinning, RT_FerryClient_HANDLE* handle,
                              int udpPort, int packetSize, char* server) {
  return QRTOpen2(diag, channel, thinning, handle, udpPort, packetSize, server);
}

QRT_EXPORT int QRTClose(RT_FerryClient_HANDLE* handle) {
  return guardedQrt([&] {
    if (isClosed(handle)) return closedHandle("QRTClose");
    int rc = qxCloseRTFerryd(handle);
    // The names are freed and diag cleared whatever the server answered, so the handle is closed
    // even when rc is not 0, and a second call returns 10 instead of freeing twice.
    delete[] handle->diag;
    delete[] handle->server;
    handle->diag = nullptr;
    handle->server = nullptr;
    qrtSay("In QRTClose : connection closed.\n");
    return rc;
  });
}

QRT_EXPORT int QRTCameraClose(RT_FerryClient_HANDLE* handle) { return QRTClose(handle); }

QRT_EXPORT int QRTSetInf(RT_FerryClient_HANDLE* handle, int inf) {
  return guardedQrt(
      [&] { return isClosed(handle) ? closedHandle("QRTSetInf") : qxSetInfRTFerryd(handle, inf); });
}

QRT_EXPORT int QRTCameraSetInf(RT_FerryClient_HANDLE* handle, int inf) {
  return QRTSetInf(handle, inf);
}

QRT_EXPORT int QRTGetChannelParam(RT_FerryClient_HANDLE* handle, int* first, qrtparam* param) {
  return guardedQrt([&] {
    return isClosed(handle) ? closedHandle("QRTGetChannelParam")
                            : qxGetChannelParamRTFerryd(handle, first, param);
  });
}

QRT_EXPORT int QRTGetChannelParam2(RT_FerryClient_HANDLE* handle, int* first, int* a, int* b,
                                   int* c, int* d) {
  int f = 0;
  qrtparam p{};
  int rc = QRTGetChannelParam(handle, &f, &p);
  // Outputs are touched on success alone, and a null pointer skips its value.
  if (rc == kOk) {
    int* outs[5] = {first, a, b, c, d};
    const int vals[5] = {f, p.value2, p.value3, p.blockSize, p.packetSize};
    for (int i = 0; i < 5; ++i)
      if (outs[i]) *outs[i] = vals[i];
  }
  return rc;
}

QRT_EXPORT int QRTCameraGetChannelParam(RT_FerryClient_HANDLE* handle, int* first,
                                        qrtcameraparam* param) {
  return guardedQrt([&] {
    return isClosed(handle) ? closedHandle("QRTGetChannelParam")
                            : qxCameraGetChannelParamRTFerryd(handle, first, param);
  });
}

QRT_EXPORT int QRTCameraGetChannelParam2(RT_FerryClient_HANDLE* handle, int* first, int* p1,
                                         int* p2, int* p3, int* p4, int* p5, int* p6) {
  int f = 0;
  qrtcameraparam p{};
  int rc = QRTCameraGetChannelParam(handle, &f, &p);
  if (rc == kOk) {
    int* outs[7] = {first, p1, p2, p3, p4, p5, p6};
    // Same order as qrtcameraparam, with value3 ahead of value2, so p1 receives the third integer
    // of the reply and p2 the second.
    const int vals[7] = {f, p.value3, p.value2, p.width, p.height, p.blockSize, p.packetSize};
    for (int i = 0; i < 7; ++i)
      if (outs[i]) *outs[i] = vals[i];
  }
  return rc;
}

QRT_EXPORT int QRTGetChParamsNum(RT_FerryClient_HANDLE* handle, int* count) {
  return guardedQrt([&] {
    return isClosed(handle) ? closedHandle("QRTGetChParamsNum") : qxGetChParamsNum(handle, count);
  });
}

QRT_EXPORT int QRTGetChAllParams(RT_FerryClient_HANDLE* handle, char** keys, char** values) {
  return guardedQrt([&] {
    return isClosed(handle) ? closedHandle("QRTGetChAllParams")
                            : qxGetChAllParams(handle, keys, values);
  });
}

QRT_EXPORT int QRTGetChParam(RT_FerryClient_HANDLE* handle, const char* key, char* value) {
  return guardedQrt([&] {
    return isClosed(handle) ? closedHandle("QRTGetChParam") : qxGetChParam(handle, key, value);
  });
}

QRT_EXPORT int qxSendCommand(int socket, const char* line) {
  if (!line) return -1;
  std::string out(line);
  // The line break that ends a command is added here; callers pass the line without it.
  out.push_back('\n');
  size_t off = 0;
  while (off < out.size()) {
    // MSG_NOSIGNAL: a server that went away gives an error, not the end of the process.
    ssize_t n = send(socket, out.data() + off, out.size() - off, MSG_NOSIGNAL);
    // An interrupted send took nothing, so the loop retries from the same offset; a partial send
    // moves the offset on instead.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    off += size_t(n);
  }
  return 0;
}

QRT_EXPORT int qxReceiveReply(int socket, char* replyOut) {
  if (!replyOut) return kReceiveFailed;
  rtctrl::ReplyLine line(replyOut, qrtwire::kLineSize);
  // A closed connection and a wait that ran out both become 9; the caller can't tell them apart.
  return rtsock::receiveLine(socket, line, kReplyWaitMs) == rtsock::LineResult::Ok ? kOk
                                                                                   : kReceiveFailed;
}

QRT_EXPORT int qxGetParamString(char* src, char* dst) {
  if (!src || !dst) return 0;
  // dst has no size of its own: it must hold strlen(src) + 1 bytes, which suffices because the
  // text is a part of src. The result is the length used up in src, 0 when there is none.
  return int(qrtwire::quoted(src, dst, std::strlen(src) + 1));
}

QRT_EXPORT uint32_t qxLookupAddress(const char* host) {
  if (!host) return 0xffffffffu;
  in_addr a{};
  // A dotted address is converted directly, without a name lookup; the result is in network byte
  // order.
  if (inet_pton(AF_INET, host, &a) == 1) return a.s_addr;
  return host2ipaddr(host);
}

QRT_EXPORT int qxGetRTFerrydServicePort(void) { return kServicePort; }
// Counts up before returning, so the first call gives 9833. No socket is bound here, and the
// number may already be in use.
QRT_EXPORT int qxGetRTFerrydDataPort(void) { return ++g_dataPortCounter; }

// Overload for a bare socket. Unlike the handle form it sends no "EndTran", and it closes the
// socket whatever became of the "Close" command.
QRT_EXPORT int qxCloseRTFerryd(int* socket, int channel) {
  return guardedQrt([&] {
    if (!socket) return kSendFailed;
    int rc = kSendFailed;
    if (formatCommand(0, "Close,%d", channel)) rc = simpleCommand(*socket, 0, 0, 100, 100);
    rtsock::closeFd(*socket);
    return rc;
  });
}

}  // extern "C"
