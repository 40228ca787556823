/*
 * Speaks the client side of a line-based control protocol over one TCP connection. setupCtrl
 * connects and allocates the command and reply buffers; after that each ctrl call formats one
 * line, sends it, waits for one reply line and checks that it is an OK reply. Calls that return
 * values then parse them from the text after the reply's comma. All calls share the two buffers,
 * so a reply must be read out before the next command. Failures return false and leave a code, a
 * position and a system error number in the object.
 */
#include "CRTFerryCtrlPort.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "RTCtrlReply.h"
#include "RTSocket.h"

namespace {
constexpr uint32_t kSysError = 0xf0000000u;
constexpr uint32_t kAlreadySetUp = 0x80000101u;
constexpr uint32_t kNoReplyInTime = 0x8000ff01u;
constexpr uint32_t kNoReplyBuffer = 0x8fff0002u;
constexpr uint32_t kNoCommandBuffer = 0x8fff0003u;
constexpr int kDefaultPort = 9831;
constexpr int kDefaultDataPort = 9833;
constexpr int kReplyWaitMs = 5000;

char* copyText(const char* s) {
  size_t n = std::strlen(s) + 1;
  char* c = new (std::nothrow) char[n];
  if (c) std::memcpy(c, s, n);
  return c;
}
}  // namespace

CRTFerryCtrlPort::CRTFerryCtrlPort()
    : verbose(false), serverText(nullptr), commandBuffer(nullptr), replyBuffer(nullptr) {
  init();
}

CRTFerryCtrlPort::~CRTFerryCtrlPort() { Release(); }

// Overwrites the pointers without freeing them, so the buffers must be gone already, as in
// Release. The verbose switch is not touched and survives a Release.
void CRTFerryCtrlPort::init() {
  sock = -1;
  errorCode = errorPos = 0;
  errnoSys = 0;
  serverPort = 0;
  localPort = 0;
  portArgument = 0;
  serverText = nullptr;
  commandBuffer = nullptr;
  replyBuffer = nullptr;
}

// Also clears the error record and the remembered port, so read the error first. No Close command
// is sent to the server.
void CRTFerryCtrlPort::Release() {
  dropConnection();
  delete[] serverText;
  init();
}

// Returns false so that callers can record and leave in one statement. A later success does not
// clear the record.
bool CRTFerryCtrlPort::fail(uint32_t code, uint32_t pos, int32_t sysErr) {
  errorCode = code;
  errorPos = pos;
  errnoSys = sysErr;
  return false;
}

bool CRTFerryCtrlPort::failSys(uint32_t pos) {
  // Saved before the close, which may change errno.
  int e = errno;
  rtsock::closeFd(sock);
  return fail(kSysError, pos, e);
}

bool CRTFerryCtrlPort::setupCtrl(const char* server, int port) {
  // Port -1 keeps the port of an earlier setup, or takes 9831 when there is none; any other value
  // replaces it.
  if (port != -1)
    serverPort = port;
  else if (serverPort == 0)
    serverPort = kDefaultPort;
  if (sock >= 0) {
    rtsock::closeFd(sock);
    return fail(kAlreadySetUp, 0x80000100u, 0);
  }
  int herr = 0;
  uint32_t addr = rtsock::resolve(server, &herr);
  // The resolver's own error number goes into errnoSys here, not an errno value.
  if (addr == 0xffffffffu) return fail(kSysError, 0x80000200u, herr);
  sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return failSys(0x80000300u);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = INADDR_ANY;
  // The address has port 0, so the system picks a free local port, which is read back after the
  // connect.
  if (bind(sock, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return failSys(0x80000400u);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = addr;
  to.sin_port = htons(uint16_t(serverPort));
  // The reply time-out bounds the connection too: a server whose accept queue is full would
  // otherwise hold the open for the system's whole SYN retry time (minutes).
  int err = rtsock::connectWithin(sock, to, kReplyWaitMs);
  if (err != 0) {
    // connectWithin hands back its error as a result, while failSys reads errno.
    errno = err;
    return failSys(0x80000500u);
  }
  int lp = rtsock::localPort(sock);
  if (lp < 0) return failSys(0x80000600u);
  localPort = lp;
  delete[] commandBuffer;
  delete[] replyBuffer;
  delete[] serverText;
  // A failed allocation does not fail the setup: the pointer stays null and the first command
  // reports the missing buffer.
  commandBuffer = new (std::nothrow) char[rtctrl::kCommandBufferSize];
  replyBuffer = new (std::nothrow) char[rtctrl::kReplyBufferSize];
  serverText = server ? copyText(server) : nullptr;
  if (commandBuffer) commandBuffer[0] = '\0';
  if (replyBuffer) replyBuffer[0] = '\0';
  // Keeps the argument as given, -1 included, while serverPort holds the port really used.
  portArgument = port;
  return true;
}

// Keeps the error record, server text and port. With the buffers null, later commands fail in
// sendCommand before they reach the socket.
void CRTFerryCtrlPort::dropConnection() {
  rtsock::closeFd(sock);
  delete[] commandBuffer;
  delete[] replyBuffer;
  commandBuffer = nullptr;
  replyBuffer = nullptr;
}

bool CRTFerryCtrlPort::sendCommand() {
  if (!commandBuffer) return fail(kNoCommandBuffer, 0x80000001u, 0);
  if (verbose) std::printf("send  :%s", commandBuffer);
  // MSG_NOSIGNAL: a server that went away must give an error, not end the process.
  if (send(sock, commandBuffer, std::strlen(commandBuffer), MSG_NOSIGNAL) < 0)
    return fail(kSysError, 0x80000002u, errno);
  return true;
}

bool CRTFerryCtrlPort::receiveReply(int* length) {
  if (!replyBuffer) return fail(kNoReplyBuffer, 0x80000003u, 0);
  rtctrl::ReplyLine line(replyBuffer);
  // The limit is for the whole line, so a server that drips it cannot hold the caller longer.
  switch (rtsock::receiveLine(sock, line, kReplyWaitMs)) {
    case rtsock::LineResult::Ok: break;
    case rtsock::LineResult::WaitFailed: {
      int e = errno;
      dropConnection();
      return fail(kSysError, 0x80009200u, e);
    }
    // After a time-out the connection cannot be used further: a late reply would be taken for the
    // answer to the next command.
    case rtsock::LineResult::Timeout: dropConnection(); return fail(kNoReplyInTime, 0x80009400u, 0);
    case rtsock::LineResult::RecvFailed: return fail(kSysError, 0x80000004u, errno);
    case rtsock::LineResult::Closed: return fail(kSysError, 0x80000005u, 0);
  }
  if (length) *length = int(line.length());
  return true;
}

bool CRTFerryCtrlPort::isOkReplay() {
  if (!replyBuffer) {
    if (verbose) std::printf("REPLAY:no message(NULL)\n");
    return false;
  }
  if (rtctrl::isOkReply(replyBuffer)) return true;
  if (verbose) std::printf("REPLAY:[%s]\n", replyBuffer);
  return false;
}

bool CRTFerryCtrlPort::exchange(uint32_t refusalCode, uint32_t refusalPos, uint32_t step) {
  // Cleared first, so a failed exchange does not leave the previous command's reply to be read as
  // its own.
  if (replyBuffer) replyBuffer[0] = '\0';
  if (!sendCommand() || !receiveReply(nullptr)) {
    // Merges the command's step into the transport position: a time-out at 0x80009400 during step
    // 0x80000d00 gives 0x80009d00. A refusal gets refusalPos unmerged instead.
    errorPos |= step;
    return false;
  }
  if (!isOkReplay()) return fail(refusalCode, refusalPos, 0);
  return true;
}

bool CRTFerryCtrlPort::command(uint32_t refusalCode, uint32_t refusalPos, uint32_t step,
                               const char* fmt, ...) {
  if (commandBuffer) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(commandBuffer, rtctrl::kCommandBufferSize, fmt, ap);
    va_end(ap);
    // One command is one line: a text argument with a line break of its own would put a
    // second command on the wire and the replies out of step.
    const char* lf = std::strchr(commandBuffer, '\n');
    // Text too long for the buffer is caught here too, because truncation cuts off the final line
    // feed. Nothing has been sent at this point, so the connection stays in step.
    if (n < 0 || !lf || lf[1] != '\0' || std::strchr(commandBuffer, '\r')) {
      commandBuffer[0] = '\0';
      errorCode = kNoCommandBuffer;
      errorPos = 0x80000001u | step;
      errnoSys = 0;
      return false;
    }
  }
  return exchange(refusalCode, refusalPos, step);
}

bool CRTFerryCtrlPort::ctrlOpen(const char* diag, int* dataPort) {
  bool ok = diag && *diag
                ? command(0x80010101u, 0x80000c00u, 0x80000d00u, "Open,Control,%s\n", diag)
                : command(0x80010101u, 0x80000c00u, 0x80000d00u, "Open,Control\n");
  if (!ok) return false;
  const char* v = rtctrl::afterComma(replyBuffer);
  if (!v) return fail(0x80010101u, 0x80000b00u, 0);
  int port = rtctrl::toInt(v);
  // A port of 0 or less in the reply means the default 9833.
  if (dataPort) *dataPort = port <= 0 ? kDefaultDataPort : port;
  return true;
}

bool CRTFerryCtrlPort::ctrlOpen(int channel, int recvPort, int packetSize) {
  return command(0x80010201u, 0x80000900u, 0x80000a00u, "Open,%d,%d,%d\n", channel, recvPort,
                 packetSize);
}

bool CRTFerryCtrlPort::ctrlClose() {
  return command(0x80010301u, 0x80001200u, 0x80001300u, "Close,Control\n");
}

bool CRTFerryCtrlPort::ctrlClose(int channel) {
  return command(0x80010401u, 0x80000f00u, 0x80001000u, "Close,%d\n", channel);
}

bool CRTFerryCtrlPort::ctrlSetCh(int channel, int thinning, int thinType, int pickup) {
  // The pickup field is sent only from 2 upwards: channel 3, thinning 10, type 0 gives
  // "SetCh,3,10,0" with pickup 1 and "SetCh,3,10,0,4" with pickup 4.
  if (pickup < 2)
    return command(0x80010501u, 0x80002100u, 0x80002200u, "SetCh,%d,%d,%d\n", channel, thinning,
                   thinType);
  return command(0x80010501u, 0x80002100u, 0x80002200u, "SetCh,%d,%d,%d,%d\n", channel, thinning,
                 thinType, pickup);
}

bool CRTFerryCtrlPort::ctrlResetPacketSize(int channel, int size, int* result) {
  if (!command(0x80010f01u, 0x80002600u, 0x80002700u, "ResetPacketSize,%d,%d\n", channel, size))
    return false;
  const char* v = rtctrl::afterComma(replyBuffer);
  // An OK reply without a value has a code of its own, distinct from a refusal.
  if (!v) return fail(0x80002501u, 0x80002500u, 0);
  if (result) *result = rtctrl::toInt(v);
  return true;
}

bool CRTFerryCtrlPort::ctrlGetCh(int channel, getch_params* params) {
  if (!command(0x80010601u, 0x80003200u, 0x80003300u, "GetCh,%d\n", channel)) return false;
  // Parsed into a local array, so the caller's params stay unchanged when the reply has fewer than
  // five integers.
  int v[5];
  if (rtctrl::commaInts(replyBuffer, v, 5) < 5) return fail(0x80002101u, 0x80003100u, 0);
  if (params) std::memcpy(params->v, v, sizeof v);
  return true;
}

// Sends the same command as the other overload but needs seven integers; a five-integer reply
// fails here. A first value of 0 still returns true, and the caller judges it.
bool CRTFerryCtrlPort::ctrlGetCh(int channel, getimage_params* params) {
  if (!command(0x80010601u, 0x80003200u, 0x80003300u, "GetCh,%d\n", channel)) return false;
  int v[7];
  if (rtctrl::commaInts(replyBuffer, v, 7) < 7) return fail(0x80002101u, 0x80003100u, 0);
  if (params) std::memcpy(params->v, v, sizeof v);
  return true;
}

bool CRTFerryCtrlPort::ctrlStartTransfer(int channel) {
  return command(0x80010701u, 0x80005100u, 0x80005200u, "StartTran,%d\n", channel);
}

bool CRTFerryCtrlPort::ctrlStartTransfer() {
  return command(0x80010801u, 0x80005400u, 0x80005500u, "StartTran,ALL\n");
}

bool CRTFerryCtrlPort::ctrlEndTransfer(int channel) {
  return command(0x80010901u, 0x80005700u, 0x80005800u, "EndTran,%d\n", channel);
}

bool CRTFerryCtrlPort::ctrlEndTransfer() {
  return command(0x80010a01u, 0x80005a00u, 0x80005b00u, "EndTran,ALL\n");
}

bool CRTFerryCtrlPort::ctrlGetParamsNum(int channel, int* count) {
  if (!command(0x80010c01u, 0x80003600u, 0x80003700u, "GetParamsNum,%d\n", channel)) return false;
  const char* v = rtctrl::afterComma(replyBuffer);
  if (!v) return fail(0x80002401u, 0x80003500u, 0);
  if (count) *count = rtctrl::toInt(v);
  return true;
}

bool CRTFerryCtrlPort::ctrlGetAllParams(int channel, char** text) {
  // Without a place for the result nothing is sent and the call counts as done.
  if (!text) return true;
  *text = nullptr;
  if (!command(0x80010d01u, 0x80003a00u, 0x80003b00u, "GetAllParams,%d\n", channel)) return false;
  const char* v = rtctrl::afterComma(replyBuffer);
  if (!v) return fail(0x80002301u, 0x80003900u, 0);
  *text = copyText(v);
  // On success the caller owns the copy and frees it with delete[].
  if (!*text) return fail(kSysError, 0x80003b00u, ENOMEM);
  return true;
}

bool CRTFerryCtrlPort::ctrlGetParam(int channel, const char* key, char** value) {
  if (!value) return true;
  *value = nullptr;
  // A null key is sent as ''. A key with a line break is rejected by command before sending.
  if (!command(0x80010e01u, 0x80003e00u, 0x80003f00u, "GetParam,%d,'%s'\n", channel,
               key ? key : ""))
    return false;
  const char* v = rtctrl::afterComma(replyBuffer);
  if (!v) return fail(0x80002201u, 0x80003d00u, 0);
  // Sized for the raw value text, so parsing must not lengthen it. The caller frees the result
  // with delete[].
  char* out = new (std::nothrow) char[std::strlen(v) + 1];
  if (!out) return fail(kSysError, 0x80003f00u, ENOMEM);
  rtctrl::parseParamString(v, out);
  *value = out;
  return true;
}

void CRTFerryCtrlPort::parseParamString(char* src, char* dst) {
  rtctrl::parseParamString(src, dst);
}
