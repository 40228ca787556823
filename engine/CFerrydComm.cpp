#include "CFerrydComm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "CFerrydCommData.h"
#include "LargeBuffers.h"
#include "ferryd_wire.h"

std::atomic<int> CFerrydComm::TEST_PORT{0};

namespace {

using Clock = std::chrono::steady_clock;
using ferryd_wire::Scan;

constexpr std::size_t kRecvPiece = 131072;  // bodies and data parts arrive in these
constexpr long kSendPiece = 10485760;       // the server half sends data in these
constexpr int kConnectSeconds = 20;
constexpr std::size_t kLineBuffer = ferryd_wire::kMaxCommandChars + 2;

enum class Got { Data, End, Failed, TimedOut };

// A wait limit in milliseconds from a count of seconds; negative counts wait not at all.
long long limitMs(long long seconds) { return seconds > 0 ? seconds * 1000 : 0; }

// Waits until fd is ready for events. An interrupted wait goes on with the time left, so
// a stream of signals cannot stretch it. limit < 0 waits without limit.
// 1 ready, 0 time-out, -1 failure (errno, possibly 0).
int waitReady(int fd, short events, long long limit) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(limit < 0 ? 0 : limit);
  for (;;) {
    int timeout = -1;
    if (limit >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - Clock::now() + std::chrono::microseconds(999))
                            .count();
      if (left <= 0 && limit > 0) return 0;
      timeout = left > INT_MAX ? INT_MAX : static_cast<int>(left < 0 ? 0 : left);
    }
    pollfd p{fd, events, 0};
    errno = 0;
    const int r = poll(&p, 1, timeout);
    if (r > 0) return 1;
    if (r == 0) {
      if (limit == 0) return 0;
      continue;  // the clamp to INT_MAX or rounding ended it early: look at the clock again
    }
    if (errno == EINTR) continue;
    return -1;
  }
}

// One receive of at most length bytes, waiting at most limit ms for the first of them;
// flags MSG_PEEK leaves them in the socket. errno is cleared before each receive so that
// an end of stream never reports a stale error number.
Got recvWithin(int fd, char* buffer, std::size_t length, long long limit, std::size_t* got,
               int* error, int flags = 0) {
  *got = 0;
  *error = 0;
  const Clock::time_point start = Clock::now();
  for (;;) {
    errno = 0;
    const ssize_t r = recv(fd, buffer, length, MSG_DONTWAIT | flags);
    if (r > 0) {
      *got = static_cast<std::size_t>(r);
      return Got::Data;
    }
    if (r == 0) {
      *error = errno;
      return Got::End;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      *error = errno;
      return Got::Failed;
    }
    const long long spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    const long long left = limit - spent;
    if (left <= 0) return Got::TimedOut;
    const int w = waitReady(fd, POLLIN, left);
    if (w == 0) return Got::TimedOut;
    if (w < 0) {
      *error = errno;
      return Got::Failed;
    }
  }
}

void setReceiveTimeout(int fd, long long ms) {
  timeval tv{};
  if (ms > 0) {
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  }
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Receives exactly length bytes in pieces; *error as in recvWithin. Each piece is one
// blocking receive that waits for the whole piece, so a steady stream costs one call per
// piece. The time-out counts from the last byte that arrived (the call's start counts as
// one): a receive that returns some bytes after a long wait does not start a new full wait.
// A receive that returns short tells only that its bytes came while it waited, so each
// receive waits at most kArrivalSlice ms: the last byte is then known to that precision,
// and the time-out is never shortened by it. An interrupted wait goes on with the time left.
// Where arrived is given, it hears after each receive how many bytes of the buffer are
// there (from its base count on).
struct Arrived {
  void (*tell)(void* context, long count) = nullptr;
  void* context = nullptr;
  long base = 0;
  void operator()(long done) const {
    if (tell != nullptr) tell(context, base + done);
  }
};

constexpr long long kArrivalSlice = 50;

Got recvExactly(int fd, char* buffer, long length, long long limit, int* error,
                const Arrived& arrived = Arrived()) {
  *error = 0;
  if (length <= 0) return Got::Data;
  if (limit < 1) limit = 1;  // a zero receive time-out would mean no limit at all
  // What already waits in the socket is taken without a receive time-out: a short reply
  // that has arrived whole then costs one call instead of three.
  long done = 0;
  {
    const std::size_t first =
        length > static_cast<long>(kRecvPiece) ? kRecvPiece : static_cast<std::size_t>(length);
    errno = 0;
    const ssize_t r = recv(fd, buffer, first, MSG_DONTWAIT);
    if (r > 0) {
      done = static_cast<long>(r);
      arrived(done);
      if (done == length) return Got::Data;
    } else if (r == 0) {
      *error = errno;
      return Got::End;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      *error = errno;
      return Got::Failed;
    }
  }
  Clock::time_point lastByte = Clock::now();
  const auto leftMs = [&] {
    return limit -
           std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastByte).count();
  };
  long long slice = 0;  // the receive time-out the socket has, 0 none
  Got result = Got::Data;
  while (done < length) {
    const long long left = leftMs();
    if (left <= 0) {
      result = Got::TimedOut;
      break;
    }
    const long long wanted = left < kArrivalSlice ? left : kArrivalSlice;
    if (wanted != slice) {
      setReceiveTimeout(fd, wanted);
      slice = wanted;
    }
    const long rest = length - done;
    const std::size_t piece =
        rest > static_cast<long>(kRecvPiece) ? kRecvPiece : static_cast<std::size_t>(rest);
    errno = 0;
    const ssize_t r = recv(fd, buffer + done, piece, MSG_WAITALL);
    if (r > 0) {
      done += static_cast<long>(r);
      arrived(done);
      lastByte = Clock::now();
      continue;
    }
    if (r == 0) {
      *error = errno;
      result = Got::End;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // No byte within the slice, or the descriptor is non-blocking: the first byte after
      // a silence is seen as it comes, so the wait goes on in poll for the time left.
      const long long still = leftMs();
      const int w = still > 0 ? waitReady(fd, POLLIN, still) : 0;
      if (w > 0) continue;
      if (w < 0) {
        *error = errno;
        result = Got::Failed;
      } else {
        result = Got::TimedOut;
      }
      break;
    }
    *error = errno;
    result = Got::Failed;
    break;
  }
  if (slice != 0) setReceiveTimeout(fd, 0);
  return result;
}

// The object's read-ahead bytes as one client socket sees them: bytes that belong to
// another (closed or replaced) socket are dropped first.
class Ahead {
 public:
  Ahead(CFerrydComm::ReadAhead& ra, int fd) : ra_(ra) {
    if (ra_.sock != fd) {
      ra_.sock = fd;
      ra_.begin = ra_.end = 0;
    }
  }
  std::size_t size() const { return ra_.end - ra_.begin; }

  // Moves up to n buffered bytes to to; the count moved.
  std::size_t take(char* to, std::size_t n) {
    if (n > size()) n = size();
    if (n) std::memcpy(to, ra_.bytes + ra_.begin, n);
    consume(n);
    return n;
  }

  // Feeds buffered, then received bytes to the scanner until it stops asking for more;
  // each receive waits at most limit ms. Bytes the scanner did not take stay buffered.
  template <typename Scanner>
  Got scan(Scanner& scanner, long long limit, int* error) {
    *error = 0;
    while (scanner.state == Scan::NeedMore) {
      if (size() == 0) {
        std::size_t got = 0;
        const Got r = recvWithin(ra_.sock, ra_.bytes, sizeof ra_.bytes, limit, &got, error);
        if (r != Got::Data) return r;
        ra_.begin = 0;
        ra_.end = static_cast<unsigned>(got);
      }
      consume(scanner.feed(ra_.bytes + ra_.begin, size()));
    }
    return Got::Data;
  }

  // At most n bytes: the buffered ones when there are any, else one receive that waits at
  // most limit ms for the first byte.
  Got receiveSome(char* to, std::size_t n, long long limit, std::size_t* got, int* error) {
    *error = 0;
    *got = take(to, n);
    if (*got > 0) return Got::Data;
    return recvWithin(ra_.sock, to, n, limit, got, error);
  }

  // Exactly length bytes: the buffered ones first, the rest straight from the socket;
  // arrived as for recvExactly, counting from to.
  Got receive(char* to, long length, long long limit, int* error, Arrived arrived = Arrived()) {
    *error = 0;
    if (length <= 0) return Got::Data;
    const long done = static_cast<long>(take(to, static_cast<std::size_t>(length)));
    if (done > 0) arrived(done);
    arrived.base += done;
    return recvExactly(ra_.sock, to + done, length - done, limit, error, arrived);
  }

 private:
  void consume(std::size_t n) {
    ra_.begin += static_cast<unsigned>(n);
    if (ra_.begin == ra_.end) ra_.begin = ra_.end = 0;
  }

  CFerrydComm::ReadAhead& ra_;
};

// The error of a receive that delivered nothing: fail is the step without an error number
// (fail + 1 with one; time-outs take fail too), end the step of an end of stream, which in a
// header reports an error number at end + 1.
struct RecvSteps {
  int fail;
  int end;
  bool inHeader;
};

void receiveError(Got r, int error, RecvSteps steps, int* code, int* step) {
  switch (r) {
    case Got::End:
      if (steps.inHeader && error) {
        *code = error;
        *step = steps.end + 1;
      } else {
        *code = steps.inHeader ? CFerrydComm::ERR_CLOSED_IN_HEADER : CFerrydComm::ERR_RECV_FAILED;
        *step = steps.end;
      }
      return;
    case Got::Failed:
      *code = error ? error : CFerrydComm::ERR_RECV_FAILED;
      *step = error ? steps.fail + 1 : steps.fail;
      return;
    default:
      *code = CFerrydComm::ERR_TIMEOUT;
      *step = steps.fail;
      return;
  }
}

char* copyText(const char* text, std::size_t length) {
  char* copy = new (std::nothrow) char[length + 1];
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

char* copyText(const char* text) { return text ? copyText(text, std::strlen(text)) : nullptr; }

// errno of a failed send or write; a short count without one still counts as a failure.
int errnoOr(int fallback) { return errno ? errno : fallback; }

// Resolver failures reported as the resolver error numbers of netdb.h.
int resolverError(int eai) {
  switch (eai) {
    case EAI_NONAME: return HOST_NOT_FOUND;
    case EAI_AGAIN: return TRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA: return NO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return NO_DATA;
#endif
    default: return NO_RECOVERY;
  }
}

void closeSocket(int* fd) {
  if (*fd < 0) return;
  shutdown(*fd, SHUT_RDWR);
  close(*fd);
  *fd = -1;
}

}  // namespace

CFerrydComm::CFerrydComm()
    : serverMode(false),
      port(0),
      errorCode(0),
      errorStep(0),
      listenSock(-1),
      serverSock(-1),
      peerAddress(),
      hostName(nullptr),
      clientSock(-1),
      crMode(false),
      lastGtKind(0),
      lastGsKind(0),
      recvBufferSize(0),
      sendBufferSize(0),
      commandTimeout(10),
      replyTimeout(30),
      connectedHost(nullptr),
      backlog(5),
      readAhead() {}

CFerrydComm::~CFerrydComm() {
  closeSocket(&listenSock);
  closeSocket(&serverSock);
  closeSocket(&clientSock);
  delete[] hostName;
  delete[] connectedHost;
}

// ---------------------------------------------------------------- setup

bool CFerrydComm::Setup(int newPort, const char* host) {
  port = newPort;
  char* copy = copyText(host);
  if (host && !copy) {
    setError(ERR_NO_MEMORY, 1000);
    return false;
  }
  delete[] hostName;
  hostName = copy;
  serverMode = false;
  return Setup();
}

bool CFerrydComm::Setup(int newPort, int newBacklog) {
  serverMode = true;
  port = newPort;
  backlog = newBacklog > 0 ? newBacklog : 0;
  return Setup();
}

bool CFerrydComm::Setup() {
  int testPort = TEST_PORT.load();
  if (testPort != 0) port = testPort;
  return serverMode ? setupServer() : setupClient();
}

bool CFerrydComm::isSetup() { return serverMode ? listenSock >= 0 : clientSock >= 0; }

bool CFerrydComm::setupClient() {
  closeClient();
  setError(0, 0);
  std::vector<sockaddr_in> candidates;
  in_addr dotted{};
  if (hostName && inet_pton(AF_INET, hostName, &dotted) == 1 && dotted.s_addr != INADDR_NONE) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = dotted;
    candidates.push_back(a);
  } else {
    // getaddrinfo is reentrant: pooled connections resolve in parallel.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int rc = hostName ? getaddrinfo(hostName, nullptr, &hints, &list) : EAI_NONAME;
    if (rc != 0) {
      setError(resolverError(rc), 1001);
      return false;
    }
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
      if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in))
        candidates.push_back(*reinterpret_cast<const sockaddr_in*>(ai->ai_addr));
    }
    freeaddrinfo(list);
    if (candidates.empty()) {
      setError(HOST_NOT_FOUND, 1001);
      return false;
    }
  }

  for (sockaddr_in& candidate : candidates) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      setError(errno, 1002);
      return false;
    }
    // The bind picks no port of its own: connect chooses it per peer, so many connections to
    // few servers do not use up the ephemeral ports while closed ones wait out TIME_WAIT.
    const int noPort = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &noPort, sizeof noPort);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      setError(errno, 1003);
      close(fd);
      return false;
    }
    candidate.sin_port = htons(static_cast<uint16_t>(port));
    peerAddress = candidate;
    setError(0, 0);
    if (Connect(fd, reinterpret_cast<sockaddr*>(&candidate), sizeof candidate) != 0) {
      close(fd);
      continue;
    }
    clientSock = fd;
    int size = 262144;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    size = 131072;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    socklen_t len = sizeof recvBufferSize;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recvBufferSize, &len);
    len = sizeof sendBufferSize;
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBufferSize, &len);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return true;
  }
  return false;
}

int CFerrydComm::Connect(int fd, const struct sockaddr* address, int length) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) {
    setError(errno, 1100);
    return -1;
  }
  if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    setError(errno, 1101);
    return -1;
  }
  if (connect(fd, address, static_cast<socklen_t>(length)) != 0) {
    if (errno != EINPROGRESS) {
      setError(errno, 1102);
      return -1;
    }
    const int w = waitReady(fd, POLLOUT, limitMs(kConnectSeconds));
    if (w == 0) {
      setError(ETIMEDOUT, 1103);
      return -1;
    }
    if (w < 0) {
      setError(errnoOr(EIO), 1103);
      return -1;
    }
    int pending = 0;
    socklen_t len = sizeof pending;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
      setError(errno, 1104);
      return -1;
    }
    if (pending != 0) {
      setError(pending, 1105);
      return -1;
    }
  }
  flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) {
    setError(errno, 1106);
    return -1;
  }
  if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    setError(errno, 1107);
    return -1;
  }
  return 0;
}

int CFerrydComm::closeClient() {
  readAhead.sock = -1;
  readAhead.begin = readAhead.end = 0;
  if (clientSock < 0) return 0;
  shutdown(clientSock, SHUT_RDWR);
  const int r = close(clientSock);
  clientSock = -1;
  return r;
}

long CFerrydComm::sendWithOutINTR(int fd, const void* data, unsigned long length, int flags) {
  const char* p = static_cast<const char*>(data);
  unsigned long done = 0;
  while (done < length) {
    const ssize_t r = send(fd, p + done, length - done, flags);
    if (r > 0) {
      done += static_cast<unsigned long>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) errno = EPIPE;
    return -1;
  }
  return static_cast<long>(done);
}

// ---------------------------------------------------------------- request lines

bool CFerrydComm::bytesWaiting() {
  if (readAhead.sock == clientSock && readAhead.end > readAhead.begin) return true;
  char c = 0;
  return recv(clientSock, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

bool CFerrydComm::sendLine(const char* line, int lineLength, int sendStep) {
  // Every reply was read whole before this request: a byte still waiting is one that no
  // request asked for (a reply sent twice, or longer than it announced), and it would be
  // taken for the answer to this one. The connection is unusable: it is closed, so that
  // the next request connects afresh.
  if (bytesWaiting()) {
    closeClient();
    setError(ERR_MALFORMED, sendStep);
    return false;
  }
  // A line the server half cannot store whole would be cut and joined with the next one.
  if (lineLength < 0 || static_cast<std::size_t>(lineLength) > ferryd_wire::kMaxCommandChars) {
    setError(ERR_TOO_LONG, sendStep);
    return false;
  }
  char buffer[kLineBuffer];
  std::memcpy(buffer, line, static_cast<std::size_t>(lineLength));
  buffer[lineLength] = '\n';
  const unsigned long total = static_cast<unsigned long>(lineLength) + 1;
  errno = 0;
  if (sendWithOutINTR(clientSock, buffer, total, MSG_NOSIGNAL) != static_cast<long>(total)) {
    setError(errnoOr(EIO), sendStep);
    return false;
  }
  setError(0, 0);
  return true;
}

bool CFerrydComm::sendSimple(const char* text, int noConnectionStep, int sendStep) {
  if (clientSock < 0) {
    setError(ERR_NO_CONNECTION, noConnectionStep);
    return false;
  }
  return sendLine(text, static_cast<int>(std::strlen(text)), sendStep);
}

bool CFerrydComm::sendDataRequest(const char* kind, const char* path, const char* diag,
                                  unsigned shot, unsigned subShot, const char* tail,
                                  int noConnectionStep, int sendStep) {
  if (clientSock < 0) {
    setError(ERR_NO_CONNECTION, noConnectionStep);
    return false;
  }
  // A comma, CR or LF inside a field would shift the fields or start another request
  // whose reply would then answer the next one.
  const char* host = hostName ? hostName : "";
  if (!path || !diag || ferryd_wire::fieldBreaksLine(path) || ferryd_wire::fieldBreaksLine(diag) ||
      ferryd_wire::fieldBreaksLine(host)) {
    setError(ERR_MALFORMED, sendStep);
    return false;
  }
  char line[kLineBuffer];
  const int n = std::snprintf(line, sizeof line, "%s,\\\\%s\\%s,%s,%u,%u%s", kind, host, path, diag,
                              shot, subShot, tail);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof line) {
    setError(ERR_TOO_LONG, sendStep);
    return false;
  }
  return sendLine(line, n, sendStep);
}

bool CFerrydComm::sendOPEN(int n) {
  char line[64];
  std::snprintf(line, sizeof line, "OP,1.0.0,%d", n);
  if (!sendSimple(line, 10000, 10001)) return false;
  lastGtKind = 0;
  return true;
}

bool CFerrydComm::sendOPEN2(int n) {
  char line[64];
  std::snprintf(line, sizeof line, "OP,2.0.0,%d", n);
  if (!sendSimple(line, 10002, 10003)) return false;
  lastGtKind = 0;
  return true;
}

bool CFerrydComm::sendCONFIG(int n) {
  char line[64];
  std::snprintf(line, sizeof line, "CF,%s,%d", "ADDTIMEOUT", n);
  if (!sendSimple(line, 10004, 10005)) return false;
  lastGtKind = 0;
  return true;
}

bool CFerrydComm::sendCLOSE() {
  if (!sendSimple("CL", 11000, 11001)) return false;
  lastGtKind = 0;
  return true;
}

bool CFerrydComm::sendSEND() {
  if (!sendSimple("SD", 13000, 13001)) return false;
  lastGtKind = 0;
  return true;
}

bool CFerrydComm::sendABORT() {
  if (!sendSimple("AB", 14000, 14001)) return false;
  lastGtKind = 0;
  return true;
}

bool CFerrydComm::sendHELP() { return sendSimple("??", 15000, 15001); }

bool CFerrydComm::sendVERSION() { return sendSimple("VN", 15002, 15003); }

bool CFerrydComm::sendSEND_FILE() { return sendSimple("SF", 22002, 22002); }

bool CFerrydComm::sendGET_FILE(const char* path, const char* diag, unsigned shot,
                               unsigned subShot) {
  return sendDataRequest("GF", path, diag, shot, subShot, "", 22000, 22001);
}

namespace {

// Request kinds recorded in lastGtKind / lastGsKind, and their names in the request line.
enum {
  KIND_NONE = 0,
  KIND_STPR = 1,
  KIND_CHPR = 2,
  KIND_CHDT = 3,
  KIND_FRDT = 4,
  KIND_SNPR = 5,
  KIND_SGDT = 6
};
const char* const kKindNames[] = {"", "STPR", "CHPR", "CHDT", "FRDT", "SNPR", "SGDT"};

// The trailing ",%d" or ",%d,%d" of a data request.
std::string numberTail(int a) { return "," + std::to_string(a); }
std::string numberTail(int a, int b) { return numberTail(a) + numberTail(b); }

}  // namespace

// A "GT" (withData false) or "GS" request of one kind; the kind field of its family is 0
// until the line is out. steps: no connection, and that number + 1 for every other failure.
bool CFerrydComm::sendKindRequest(bool withData, int kind, const char* path, const char* diag,
                                  unsigned shot, unsigned subShot, const std::string& tail,
                                  int firstStep) {
  int& kindField = withData ? lastGsKind : lastGtKind;
  kindField = KIND_NONE;
  const std::string prefix = std::string(withData ? "GS," : "GT,") + kKindNames[kind];
  if (!sendDataRequest(prefix.c_str(), path, diag, shot, subShot, tail.c_str(), firstStep,
                       firstStep + 1))
    return false;
  kindField = kind;
  return true;
}

// A signal name is a field like the path: it may not end the line or shift the fields.
bool CFerrydComm::sendSignalRequest(bool withData, const char* path, const char* diag,
                                    unsigned shot, unsigned subShot, const char* signal,
                                    int firstStep) {
  (withData ? lastGsKind : lastGtKind) = KIND_NONE;
  if (clientSock >= 0 && (!signal || ferryd_wire::fieldBreaksLine(signal))) {
    setError(ERR_MALFORMED, firstStep + 1);
    return false;
  }
  return sendKindRequest(withData, KIND_SNPR, path, diag, shot, subShot,
                         std::string(",") + (signal ? signal : ""), firstStep);
}

bool CFerrydComm::sendGET_SHOT_PRM(const char* path, const char* diag, unsigned shot,
                                   unsigned subShot) {
  return sendKindRequest(false, KIND_STPR, path, diag, shot, subShot, "", 12000);
}

bool CFerrydComm::sendGET_CH_PRM(const char* path, const char* diag, unsigned shot,
                                 unsigned subShot, int ch) {
  return sendKindRequest(false, KIND_CHPR, path, diag, shot, subShot, numberTail(ch), 12002);
}

bool CFerrydComm::sendGET_SN_PRM(const char* path, const char* diag, unsigned shot,
                                 unsigned subShot, const char* signal) {
  return sendSignalRequest(false, path, diag, shot, subShot, signal, 12004);
}

bool CFerrydComm::sendGET_CH_DAT(const char* path, const char* diag, unsigned shot,
                                 unsigned subShot, int ch) {
  return sendKindRequest(false, KIND_CHDT, path, diag, shot, subShot, numberTail(ch), 12006);
}

bool CFerrydComm::sendGET_FRAME_DAT(const char* path, const char* diag, unsigned shot,
                                    unsigned subShot, int ch, int frame) {
  return sendKindRequest(false, KIND_FRDT, path, diag, shot, subShot, numberTail(ch, frame), 12008);
}

bool CFerrydComm::sendGET_SEGMENT_DAT(const char* path, const char* diag, unsigned shot,
                                      unsigned subShot, int ch, int seg) {
  return sendKindRequest(false, KIND_SGDT, path, diag, shot, subShot, numberTail(ch, seg), 12010);
}

bool CFerrydComm::sendGS_SHOT_PRM(const char* path, const char* diag, unsigned shot,
                                  unsigned subShot) {
  return sendKindRequest(true, KIND_STPR, path, diag, shot, subShot, "", 16000);
}

bool CFerrydComm::sendGS_CH_PRM(const char* path, const char* diag, unsigned shot, unsigned subShot,
                                int ch) {
  return sendKindRequest(true, KIND_CHPR, path, diag, shot, subShot, numberTail(ch), 16002);
}

bool CFerrydComm::sendGS_SN_PRM(const char* path, const char* diag, unsigned shot, unsigned subShot,
                                const char* signal) {
  return sendSignalRequest(true, path, diag, shot, subShot, signal, 16004);
}

bool CFerrydComm::sendGS_CH_DAT(const char* path, const char* diag, unsigned shot, unsigned subShot,
                                int ch) {
  return sendKindRequest(true, KIND_CHDT, path, diag, shot, subShot, numberTail(ch), 16006);
}

bool CFerrydComm::sendGS_FRAME_DAT(const char* path, const char* diag, unsigned shot,
                                   unsigned subShot, int ch, int frame) {
  return sendKindRequest(true, KIND_FRDT, path, diag, shot, subShot, numberTail(ch, frame), 16008);
}

bool CFerrydComm::sendGS_SEGMENT_DAT(const char* path, const char* diag, unsigned shot,
                                     unsigned subShot, int ch, int seg) {
  return sendKindRequest(true, KIND_SGDT, path, diag, shot, subShot, numberTail(ch, seg), 16010);
}

bool CFerrydComm::isSequenceFrameDat() { return lastGtKind == KIND_FRDT; }

// ---------------------------------------------------------------- replies

// Reads "N,status," and hands out a new status text and the body length. Steps are
// base + 1 .. base + 9 (time-out, wait failure, too long or malformed, receive failure,
// end of stream, no memory).
bool CFerrydComm::recvHeader(char** status, long* bodyLength, int limitSeconds, int base) {
  *status = nullptr;
  *bodyLength = 0;
  setError(0, base);
  if (clientSock < 0) {
    setError(ERR_NO_CONNECTION, base);
    return false;
  }
  const long long limit = limitMs(limitSeconds);
  Ahead ahead(readAhead, clientSock);
  // Bytes left by the last read are the start of this reply: no wait for the first one.
  if (ahead.size() == 0) {
    const int w = waitReady(clientSock, POLLIN, limit);
    if (w == 0) {
      setError(ERR_TIMEOUT, base + 1);
      return false;
    }
    if (w < 0) {
      if (errno)
        setError(errno, base + 3);
      else
        setError(ERR_WAIT_FAILED, base + 2);
      return false;
    }
  }
  ferryd_wire::ReplyHeader header;
  int error = 0;
  const Got r = ahead.scan(header, limit, &error);
  if (r != Got::Data) {
    receiveError(r, error, {base + 5, base + 7, true}, &errorCode, &errorStep);
    return false;
  }
  if (header.state != Scan::Done) {
    setError(header.state == Scan::TooLong ? ERR_TOO_LONG : ERR_MALFORMED, base + 4);
    return false;
  }
  char* s = copyText(header.status, header.statusLength);
  if (!s) {
    setError(ERR_NO_MEMORY, base + 9);
    return false;
  }
  *status = s;
  *bodyLength = header.bodyLength;
  return true;
}

bool CFerrydComm::recvAck(char** status, char** body, long* bodyLength, int extraSeconds) {
  if (status) *status = nullptr;
  if (body) *body = nullptr;
  if (bodyLength) *bodyLength = 0;
  char* s = nullptr;
  long length = 0;
  const long long seconds = static_cast<long long>(replyTimeout) + extraSeconds;
  const int limitSeconds = seconds > INT_MAX ? INT_MAX
                           : seconds < 0     ? 0
                                             : static_cast<int>(seconds);
  if (!recvHeader(&s, &length, limitSeconds, 30000)) return false;
  if (length > ferryd_wire::kMaxTextBytes) {
    delete[] s;
    setError(ERR_TOO_LONG, 30014);
    return false;
  }
  char* b = new (std::nothrow) char[static_cast<std::size_t>(length) + 1];
  if (!b) {
    delete[] s;
    setError(ERR_NO_MEMORY, 30010);
    return false;
  }
  int error = 0;
  const Got r = Ahead(readAhead, clientSock).receive(b, length, limitMs(limitSeconds), &error);
  if (r != Got::Data) receiveError(r, error, {30011, 30013, false}, &errorCode, &errorStep);
  if (errorCode != 0) {
    delete[] s;
    delete[] b;
    return false;
  }
  b[length] = '\0';
  if (status)
    *status = s;
  else
    delete[] s;
  if (body)
    *body = b;
  else
    delete[] b;
  if (bodyLength) *bodyLength = length;
  return true;
}

char* CFerrydComm::refusedRoom() {
  static char mark;
  return &mark;
}

bool CFerrydComm::recvParamsAndData(char** status, char** body, unsigned* bodyLength, char** data,
                                    long* dataLength, int extraSeconds) {
  return recvParamsAndData(status, body, bodyLength, data, dataLength, extraSeconds, nullptr,
                           nullptr, nullptr);
}

bool CFerrydComm::recvParamsAndData(char** status, char** body, unsigned* bodyLength, char** data,
                                    long* dataLength, int extraSeconds, DataRoom room,
                                    DataArrived arrived, void* context) {
  if (status) *status = nullptr;
  if (body) *body = nullptr;
  if (bodyLength) *bodyLength = 0;
  if (data) *data = nullptr;
  if (dataLength) *dataLength = 0;
  char* s = nullptr;
  char* b = nullptr;
  long length = 0;
  if (!recvAck(&s, &b, &length, extraSeconds)) return false;
  auto handOutReply = [&]() {
    if (status)
      *status = s;
    else
      delete[] s;
    if (body)
      *body = b;
    else
      delete[] b;
    if (bodyLength) *bodyLength = static_cast<unsigned>(length);
  };
  if (strcasecmp(s, "ok") != 0) {
    handOutReply();
    return true;
  }
  setError(0, 32000);
  const long long seconds = static_cast<long long>(replyTimeout) + extraSeconds;
  const long long limit = limitMs(seconds);
  Ahead ahead(readAhead, clientSock);
  ferryd_wire::DataHeader header;
  {
    int error = 0;
    const Got r = ahead.scan(header, limit, &error);
    if (r != Got::Data) receiveError(r, error, {32002, 32004, true}, &errorCode, &errorStep);
  }
  if (errorCode == 0 && header.state != Scan::Done)
    setError(header.state == Scan::TooLong ? ERR_TOO_LONG : ERR_MALFORMED, 32001);
  // The data part of a parameter request is the parameter set's text.
  const bool text = lastGsKind == KIND_STPR || lastGsKind == KIND_CHPR || lastGsKind == KIND_SNPR;
  if (errorCode == 0 && text && header.length > ferryd_wire::kMaxTextBytes)
    setError(ERR_TOO_LONG, 32011);
  char* d = nullptr;
  char* to = errorCode == 0 && room != nullptr ? room(context, s, b, header.length) : nullptr;
  if (to == refusedRoom()) {
    setError(ERR_TOO_LONG, CFerrydCommData::kRefusedStep);
    to = nullptr;
  }
  if (errorCode == 0 && to == nullptr) {
    // A data part of 32 KiB or more may land in an array of about its size handed back
    // before, whose pages need no fault again.
    d = vdz::newReceived(static_cast<std::size_t>(header.length));
    if (!d) setError(ERR_NO_MEMORY, 32006);
    to = d;
  }
  if (errorCode == 0) {
    int error = 0;
    const Got r = ahead.receive(to, header.length, limit, &error,
                                Arrived{d == nullptr ? arrived : nullptr, context, 0});
    if (r != Got::Data) receiveError(r, error, {32007, 32009, false}, &errorCode, &errorStep);
  }
  if (errorCode != 0) {
    delete[] s;
    delete[] b;
    vdz::releaseReceived(d, static_cast<std::size_t>(header.length));
    return false;
  }
  if (d) d[header.length] = '\0';
  handOutReply();
  if (data)
    *data = d;
  else
    delete[] d;
  if (dataLength) *dataLength = header.length;
  return true;
}

bool CFerrydComm::recvAck(char** status, FILE* file, long* bodyLength) {
  if (status) *status = nullptr;
  if (bodyLength) *bodyLength = 0;
  if (!file) {
    setError(EINVAL, 31000);
    return false;
  }
  char* s = nullptr;
  long length = 0;
  if (!recvHeader(&s, &length, replyTimeout, 31000)) return false;
  char* piece = new (std::nothrow) char[kRecvPiece + 1];
  if (!piece) {
    delete[] s;
    setError(ERR_NO_MEMORY, 31010);
    return false;
  }
  const long long limit = limitMs(replyTimeout);
  Ahead ahead(readAhead, clientSock);
  long left = length;
  while (left > 0 && errorCode == 0) {
    const std::size_t want =
        left > static_cast<long>(kRecvPiece) ? kRecvPiece : static_cast<std::size_t>(left);
    std::size_t got = 0;
    int error = 0;
    const Got r = ahead.receiveSome(piece, want, limit, &got, &error);
    if (r != Got::Data) {
      receiveError(r, error, {31011, 31013, false}, &errorCode, &errorStep);
      break;
    }
    errno = 0;
    if (std::fwrite(piece, 1, got, file) != got) setError(errnoOr(EIO), 31014);
    left -= static_cast<long>(got);
  }
  delete[] piece;
  // A buffered write that fails only when flushed is still a short write.
  errno = 0;
  if (errorCode == 0 && std::fflush(file) != 0) setError(errnoOr(EIO), 31014);
  if (errorCode != 0) {
    delete[] s;
    return false;
  }
  if (status)
    *status = s;
  else
    delete[] s;
  if (bodyLength) *bodyLength = length;
  return true;
}

bool CFerrydComm::recvAckToSendFile(char** status, long* bodyLength) {
  if (status) *status = nullptr;
  if (bodyLength) *bodyLength = 0;
  char* s = nullptr;
  long length = 0;
  if (!recvHeader(&s, &length, replyTimeout, 31000)) return false;
  if (status)
    *status = s;
  else
    delete[] s;
  if (bodyLength) *bodyLength = length;
  return true;
}

bool CFerrydComm::recvDataToSendFile(char* buffer, int size, int* received) {
  if (received) *received = 0;
  // A size below 1 would turn into a huge receive length.
  if (!buffer || size < 1) {
    setError(EINVAL, 31010);
    return false;
  }
  setError(0, 31000);
  if (clientSock < 0) {
    setError(ERR_NO_CONNECTION, 31009);
    return false;
  }
  // Body bytes that came with the header are handed out before the socket is asked again.
  Ahead ahead(readAhead, clientSock);
  std::size_t got = 0;
  int error = 0;
  switch (ahead.receiveSome(buffer, static_cast<std::size_t>(size), limitMs(replyTimeout), &got,
                            &error)) {
    case Got::Data:
      if (received) *received = static_cast<int>(got);
      return true;
    case Got::End:
    case Got::TimedOut: return true;
    case Got::Failed: break;
  }
  if (error)
    setError(error, 31010);
  else
    setError(ERR_RECV_FAILED, 31009);
  return false;
}

unsigned CFerrydComm::getAckParameterUInt(const char* key, const char* ack) {
  if (!ack) return 0;
  return static_cast<unsigned>(
      static_cast<uint64_t>(ferryd_wire::ackInt64(ack, std::strlen(ack), key)));
}

long CFerrydComm::getAckParameterInt64(const char* key, const char* ack) {
  if (!ack) return 0;
  return static_cast<long>(ferryd_wire::ackInt64(ack, std::strlen(ack), key));
}

char* CFerrydComm::getAckParameterString(const char* key, const char* ack) {
  if (!ack) return nullptr;
  const char* value = nullptr;
  std::size_t length = 0;
  if (!ferryd_wire::ackString(ack, std::strlen(ack), key, &value, &length)) return nullptr;
  return copyText(value, length);
}

// ---------------------------------------------------------------- server role

bool CFerrydComm::setupServer() {
  closeSocket(&listenSock);
  setError(0, 0);
  listenSock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenSock < 0) {
    setError(errno, 2001);
    return false;
  }
  const int on = 1;
  if (setsockopt(listenSock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    setError(errno, 2002);
    closeSocket(&listenSock);
    return false;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(listenSock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    setError(errno, 2003);
    closeSocket(&listenSock);
    return false;
  }
  if (listen(listenSock, backlog) != 0) {
    setError(errno, 2004);
    closeSocket(&listenSock);
    return false;
  }
  return true;
}

bool CFerrydComm::acceptWaitServer() {
  setError(0, 3000);
  if (listenSock < 0) {
    setError(ERR_NO_CONNECTION, 3001);
    return false;
  }
  const int w = waitReady(listenSock, POLLIN, 1000);
  if (w > 0) return true;
  if (w == 0)
    setError(ERR_ACCEPT_TIMEOUT, 3000);
  else
    setError(errnoOr(EIO), 3001);
  return false;
}

bool CFerrydComm::isAcceptWaitTimeout() {
  return errorCode == ERR_ACCEPT_TIMEOUT && errorStep == 3000;
}

bool CFerrydComm::acceptServer() {
  setError(0, 0);
  if (listenSock < 0) {
    setError(ERR_NO_CONNECTION, 3002);
    return false;
  }
  int fd;
  do {
    fd = accept4(listenSock, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    setError(errno, 3002);
    return false;
  }
  closeSocket(&serverSock);
  serverSock = fd;
  return true;
}

void CFerrydComm::setServerSock(int fd) {
  serverMode = true;
  serverSock = fd;
  delete[] connectedHost;
  connectedHost = nullptr;
  if (fd < 0) return;
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
      peer.sin_family == AF_INET) {
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text)) connectedHost = copyText(text);
  }
  int size = 131072;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  len = sizeof sendBufferSize;
  getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBufferSize, &len);
  len = sizeof recvBufferSize;
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &recvBufferSize, &len);
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int CFerrydComm::get_releaseServerSock() {
  const int fd = serverSock;
  serverSock = -1;
  return fd;
}

const char* CFerrydComm::getConnectedHost() { return connectedHost ? connectedHost : ""; }

int CFerrydComm::closeServer() {
  if (serverSock < 0) return 0;
  shutdown(serverSock, SHUT_RDWR);
  const int r = close(serverSock);
  serverSock = -1;
  return r;
}

bool CFerrydComm::readCMD(int* count, char** fields) {
  crMode = false;
  setError(0, 4000);
  if (serverSock < 0) {
    setError(ERR_NO_CONNECTION, 4000);
    return false;
  }
  const long long limit = limitMs(commandTimeout);
  const int w = waitReady(serverSock, POLLIN | POLLPRI, limit);
  if (w == 0) {
    setError(ERR_TIMEOUT, 4001);
    return false;
  }
  if (w < 0) {
    if (errno)
      setError(errno, 4003);
    else
      setError(ERR_WAIT_FAILED, 4002);
    return false;
  }
  auto line = std::make_unique<ferryd_wire::CommandLine>();
  char peeked[2048];
  while (line->state == Scan::NeedMore) {
    // Look at what has arrived, then take from the socket only the bytes of this line:
    // a command sent behind it stays in the socket for the next read, whoever makes it.
    std::size_t got = 0;
    int error = 0;
    Got r = recvWithin(serverSock, peeked, sizeof peeked, limit, &got, &error, MSG_PEEK);
    if (r == Got::Data)
      r = recvExactly(serverSock, peeked, static_cast<long>(line->feed(peeked, got)), limit,
                      &error);
    if (r == Got::Data) continue;
    crMode = line->sawCR;
    if (r == Got::End)
      setError(error, error ? 4008 : 4007);
    else if (r == Got::TimedOut)
      setError(ERR_TIMEOUT, 4001);
    else if (error)
      setError(error, 4006);
    else
      setError(ERR_RECV_FAILED, 4005);
    return false;
  }
  crMode = line->sawCR;
  if (line->state == Scan::TooLong) {
    setError(ERR_TOO_LONG, 4004);
    return false;
  }
  if (line->state == Scan::Malformed) {
    setError(ERR_NO_CONNECTION,
             line->fault == ferryd_wire::CommandLine::Fault::TooManyAtComma ? 4010 : 4009);
    return false;
  }
  if (!count || !fields || line->fieldCount > *count) {
    setError(ERR_NO_CONNECTION, 4011);
    return false;
  }
  for (int i = 0; i < line->fieldCount; ++i) {
    fields[i] = copyText(line->text + line->fieldStart[i], line->fieldLength[i]);
    if (!fields[i]) {
      for (int j = 0; j < i; ++j) {
        delete[] fields[j];
        fields[j] = nullptr;
      }
      setError(ERR_NO_MEMORY, 4012);
      return false;
    }
  }
  *count = line->fieldCount;
  return true;
}

bool CFerrydComm::sendServer(const char* data, unsigned long length, int step) {
  errno = 0;
  if (sendWithOutINTR(serverSock, data, length, MSG_NOSIGNAL) != static_cast<long>(length)) {
    setError(errnoOr(EIO), step);
    return false;
  }
  return true;
}

bool CFerrydComm::sendACK(const char* status, long length, const char* data) {
  setError(0, 0);
  if (serverSock < 0) {
    setError(ERR_NO_CONNECTION, 5000);
    return false;
  }
  if (!status) status = "";
  const std::size_t statusLength = std::strlen(status);
  const std::size_t size = statusLength + 32;
  char* header = new (std::nothrow) char[size];
  if (!header) {
    setError(ERR_NO_MEMORY, 5001);
    return false;
  }
  // N counts the status, its comma and the body.
  const long n = static_cast<long>(static_cast<unsigned long>(length) + statusLength + 1);
  const int printed = std::snprintf(header, size, "%ld,%s,", n, status);
  const bool sent = sendServer(header, static_cast<unsigned long>(printed), 5002);
  delete[] header;
  if (!sent) return false;
  if (data) return sendData(length, data);
  return true;
}

bool CFerrydComm::sendOK(long length, const char* data) { return sendACK("OK", length, data); }

bool CFerrydComm::sendOK(const char* ack, long length, const char* data) {
  setError(0, 0);
  if (serverSock < 0) {
    setError(ERR_NO_CONNECTION, 5020);
    return false;
  }
  if (!ack) ack = "";
  const std::size_t ackLength = std::strlen(ack);
  const std::size_t size = ackLength + 32;
  char* header = new (std::nothrow) char[size];
  if (!header) {
    setError(ERR_NO_MEMORY, 5021);
    return false;
  }
  const int printed =
      std::snprintf(header, size, "%u,OK,%s", static_cast<unsigned>(ackLength + 3), ack);
  const bool sent = sendServer(header, static_cast<unsigned long>(printed), 5022);
  delete[] header;
  if (!sent) return false;
  char dataHeader[32];
  const int dataPrinted = std::snprintf(dataHeader, sizeof dataHeader, ",%ld,", length);
  if (!sendServer(dataHeader, static_cast<unsigned long>(dataPrinted), 5023)) return false;
  if (data) return sendData(length, data);
  return length == 0;
}

int CFerrydComm::lf_check(const char* text) {
  int n = 0;
  if (text)
    for (const char* p = text; *p; ++p) n += *p == '\n';
  return n;
}

bool CFerrydComm::sendOKmsg(const char* text) {
  setError(0, 0);
  if (serverSock < 0) {
    setError(ERR_NO_CONNECTION, 5010);
    return false;
  }
  if (!text) text = "";
  const std::size_t length = std::strlen(text);
  // In CR mode every line, the last one too, ends with CR LF instead of LF.
  const unsigned n = static_cast<unsigned>(crMode ? length + lf_check(text) + 5 : length + 4);
  char header[32];
  std::snprintf(header, sizeof header, "%u,OK,", n);
  return send_msg_on_server(header, text);
}

bool CFerrydComm::sendOKmsg(int count, const char** lines) {
  setError(0, 0);
  if (serverSock < 0) {
    setError(ERR_NO_CONNECTION, 5050);
    return false;
  }
  if (!lines || count < 0) count = 0;
  unsigned long n = 3;
  for (int i = 0; i < count; ++i) {
    const char* line = lines[i] ? lines[i] : "";
    const std::size_t length = std::strlen(line);
    n += crMode ? length + lf_check(line) + 2 : length + 1;
  }
  char header[32];
  const int printed = std::snprintf(header, sizeof header, "%u,OK,", static_cast<unsigned>(n));
  if (!sendServer(header, static_cast<unsigned long>(printed), 5052)) return false;
  for (int i = 0; i < count; ++i)
    if (!send_msg_on_server(nullptr, lines[i] ? lines[i] : "")) return false;
  return true;
}

bool CFerrydComm::send_msg_on_server(const char* head, const char* text) {
  if (serverSock < 0) {
    setError(ERR_NO_CONNECTION, 8000);
    return false;
  }
  if (!text) text = "";
  const std::size_t headLength = head ? std::strlen(head) : 0;
  const std::size_t textLength = std::strlen(text);
  if (!crMode) {
    char* buffer = new (std::nothrow) char[headLength + textLength + 1];
    if (!buffer) {
      setError(ERR_NO_MEMORY, head ? 8004 : 8005);
      return false;
    }
    if (headLength) std::memcpy(buffer, head, headLength);
    if (textLength) std::memcpy(buffer + headLength, text, textLength);
    buffer[headLength + textLength] = '\n';
    const bool sent = sendServer(buffer, headLength + textLength + 1, 8006);
    delete[] buffer;
    return sent;
  }
  if (headLength && !sendServer(head, headLength, 8001)) return false;
  const char* line = text;
  for (;;) {
    const char* lf = std::strchr(line, '\n');
    const std::size_t length = lf ? static_cast<std::size_t>(lf - line) : std::strlen(line);
    if (length && !sendServer(line, length, 8002)) return false;
    if (!sendServer("\r\n", 2, 8003)) return false;
    if (!lf) return true;
    line = lf + 1;
  }
}

bool CFerrydComm::sendData(long length, const char* data) {
  if (serverSock < 0) {
    setError(ERR_NO_CONNECTION, 5003);
    return false;
  }
  if (length < 1 || !data) return true;
  long done = 0;
  while (done < length) {
    const long piece = length - done > kSendPiece ? kSendPiece : length - done;
    if (waitReady(serverSock, POLLOUT, -1) < 0) {
      setError(errnoOr(EIO), 5004);
      return false;
    }
    if (!sendServer(data + done, static_cast<unsigned long>(piece), 5004)) return false;
    done += piece;
  }
  return true;
}
