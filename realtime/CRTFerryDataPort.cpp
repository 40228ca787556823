#include "CRTFerryDataPort.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>
#include <unistd.h>

#include "CSleep.h"
#include "RTBlock.h"
#include "RTUdpAssembler.h"

namespace {
constexpr uint32_t kSysError = 0xf0000000u;
constexpr uint32_t kAlreadySetUp = 0x80000102u;
constexpr uint32_t kNotSetUp = 0x80000202u;
constexpr uint32_t kBadPacketSize = 0x80000302u;
constexpr uint32_t kNotConnected = 0x80000502u;
constexpr uint32_t kNothingYet = 0x8000ff02u;
constexpr uint32_t kFormatError = 0x800fff02u;

constexpr uint32_t kPosOpen = 0x80008000u;
constexpr uint32_t kPosSocket = 0x80008100u;
constexpr uint32_t kPosBind = 0x80008200u;
constexpr uint32_t kPosRcvBuf = 0x80008400u;
constexpr uint32_t kPosResolve = 0x80008500u;
constexpr uint32_t kPosGetFlags = 0x80008800u;
constexpr uint32_t kPosSetFlags = 0x80008900u;
constexpr uint32_t kPosConnect = 0x80008a00u;
constexpr uint32_t kPosNotEstablished = 0x80008b00u;
constexpr uint32_t kPosNoSocket = 0x80009000u;
constexpr uint32_t kPosWait = 0x80009200u;
constexpr uint32_t kPosNoMemory = 0x80009300u;
constexpr uint32_t kPosTimeout = 0x80009400u;
constexpr uint32_t kPosRecv = 0x80009500u;
constexpr uint32_t kPosBroken = 0x80009600u;
constexpr uint32_t kPosHeaderPart = 0x80009700u;
constexpr uint32_t kPosTooLong = 0x80009800u;

constexpr int kReaderWaitMs = 500;

constexpr int kStreamCapacity = 524288;
constexpr int kLargestDatagram = 65507;
// Blocks from this size on are received in place, with a small window behind them.
constexpr int32_t kLargeBlock = 16384;
constexpr size_t kWindowAfterLarge = 1024;

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* addrText(uint32_t a, char* buf) {
  in_addr in{};
  in.s_addr = a;
  return inet_ntop(AF_INET, &in, buf, INET_ADDRSTRLEN) ? buf : "?";
}
}  // namespace

std::atomic<int> CRTFerryDataPort::SockRCVBUFsize{1048576};
std::atomic<int> CRTFerryDataPort::FreePortStart{40000};
std::atomic<int> CRTFerryDataPort::FreePortEnd{42000};

CRTFerryDataPort::CRTFerryDataPort()
    : verbose(false),
      tcpKind(false),
      nonBlockingRead(true),
      dgramBuffer(nullptr),
      blockPool(nullptr),
      streamBuffer(nullptr),
      streamCapacity(0),
      streamBytes(0),
      streamPos(0),
      lastBlockSize(0) {
  init();
  resetNonBlockingReadSet(true);
  serverAddr = 0xffffffffu;
  localBindAddr = 0;
}

CRTFerryDataPort::~CRTFerryDataPort() {
  Release();
  delete[] streamBuffer;
}

void CRTFerryDataPort::init() {
  sock = -1;
  packetSize = 0;
  dgramBuffer = nullptr;
  connected = false;
  channel = 0;
  framer.setChannel(0);
  errorCode = errorPos = 0;
  errnoSys = 0;
  localPort = 0;
  lastSerial = 0;
}

void CRTFerryDataPort::Release() {
  rtsock::closeFd(sock);
  delete[] dgramBuffer;
  dgramBuffer = nullptr;
  framer.reset();
  allocRetry.clear();
  streamBytes = streamPos = 0;
  init();
}

bool CRTFerryDataPort::fail(uint32_t code, uint32_t pos, int32_t sysErr) {
  errorCode = code;
  errorPos = pos;
  errnoSys = sysErr;
  return false;
}

bool CRTFerryDataPort::failSys(uint32_t pos) {
  int e = errno;
  rtsock::closeFd(sock);
  return fail(kSysError, pos, e);
}

void CRTFerryDataPort::setDataPacketSize(int size) {
  if (size == 0 || size == 2147483647) size = kLargestDatagram;
  packetSize = size;
  if (size == -1) return;
  delete[] dgramBuffer;
  dgramBuffer = nullptr;
  if (size < -1) return;  // refused by the setup
  dgramBuffer = rtblock::allocBlock(size_t(size));
  if (!dgramBuffer)
    std::fprintf(stderr, "Error memory allocate %d in %s\n", size, "setDataPacketSize");
}

bool CRTFerryDataPort::setupDataPort(int ch, int lport, const char* server,
                                     const char* localAddress, int serverPort) {
  channel = ch;
  framer.setChannel(ch);
  if (sock >= 0) return fail(kAlreadySetUp, kPosOpen, 0);
  if (packetSize == -1) return setupTCPport(lport, server, serverPort);
  if (packetSize < -1 || !dgramBuffer) return fail(kBadPacketSize, kPosOpen, 0);
  return setupUDPport(lport, server, localAddress);
}

void CRTFerryDataPort::applyRcvBuf(const char* who, bool half, bool sizeMessage) {
  int before = 0;
  socklen_t l = sizeof before;
  if (getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &before, &l) != 0) {
    if (verbose) std::printf("%s getsockopt: SO_RCVBUF: %s\n", who, std::strerror(errno));
    before = 0;
  }
  const int wanted = SockRCVBUFsize;
  if (before < wanted) {
    int value = half ? wanted / 2 : wanted;
    if (setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &value, sizeof value) != 0) {
      int e = errno;
      if (verbose) std::printf("%s setsockopt: SO_RCVBUF %d: %s\n", who, value, std::strerror(e));
      errno = e;
      errorPos = kPosRcvBuf;
      errorCode = kSysError;
      errnoSys = e;
      return;
    }
  }
  if (verbose && sizeMessage) {
    int after = 0;
    l = sizeof after;
    getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &after, &l);
    if (half)
      std::printf("%s getsockopt: SO_RCVBUF(SIZE): %d/%d\n", who, before, after);
    else
      std::printf("%s getsockopt: SO_RCVBUF(SIZE): %d\n", who, after);
  }
}

bool CRTFerryDataPort::bindUDP(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = localBindAddr;
  a.sin_port = htons(uint16_t(port));
  return bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool CRTFerryDataPort::setupUDPport(int lport, const char* server, const char* localAddress) {
  tcpKind = false;
  if (!server) {
    rtsock::closeFd(sock);
    return false;
  }
  int herr = 0;
  uint32_t addr = rtsock::resolve(server, &herr);
  if (addr == 0xffffffffu) {
    rtsock::closeFd(sock);
    return fail(kSysError, kPosResolve, herr);
  }
  serverAddr = addr;
  localBindAddr = 0;
  if (localAddress && *localAddress) {
    uint32_t la = rtsock::resolve(localAddress, nullptr);
    localBindAddr = la == 0xffffffffu ? 0 : la;
  }
  sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return failSys(kPosSocket);
  bool bound = false;
  if (lport == 0) {
    for (int p = FreePortStart; p <= FreePortEnd && !bound; ++p) bound = bindUDP(p);
    if (!bound) bound = bindUDP(0);
  } else {
    bound = bindUDP(lport);
  }
  if (!bound) return failSys(kPosBind);
  int got = rtsock::localPort(sock);
  if (got < 0) return failSys(kPosBind);
  localPort = got;
  lastSerial = 0;
  errorCode = 0;
  applyRcvBuf("CRTFerryDataPort::setupUDPport", true, true);
  if (errorCode != 0) {
    rtsock::closeFd(sock);
    return false;
  }
  return true;
}

bool CRTFerryDataPort::setupTCPport(int lport, const char* server, int serverPort) {
  connected = false;
  tcpKind = true;
  framer.reset();
  allocRetry.clear();
  streamBytes = streamPos = 0;
  int herr = 0;
  uint32_t addr = rtsock::resolve(server, &herr);
  if (addr == 0xffffffffu) {
    rtsock::closeFd(sock);
    return fail(kSysError, kPosResolve, herr);
  }
  serverAddr = addr;
  sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return failSys(kPosSocket);
  errorCode = 0;
  applyRcvBuf("CRTFerryDataPort::setupTCPport", false, true);
  if (errorCode != 0) {
    rtsock::closeFd(sock);
    return false;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = INADDR_ANY;
  a.sin_port = htons(uint16_t(lport));
  if (bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return failSys(kPosBind);
  int got = rtsock::localPort(sock);
  if (got < 0) return failSys(kPosBind);
  localPort = got;
  if (!setNonBlockingSock()) {
    rtsock::closeFd(sock);
    return false;
  }
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_addr.s_addr = serverAddr;
  s.sin_port = htons(uint16_t(serverPort));
  if (connect(sock, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0 && errno != EINPROGRESS &&
      errno != EAGAIN)
    return failSys(kPosConnect);
  return true;
}

bool CRTFerryDataPort::checkTCPport() {
  if (!tcpKind || connected) return true;
  if (sock < 0) return fail(kNotConnected, kPosNotEstablished, 0);
  int rc = rtsock::waitFor(sock, POLLOUT, 1100);
  if (rc <= 0) return fail(kNotConnected, kPosNotEstablished, rc < 0 ? errno : 0);
  // A refused connection is writable too: only SO_ERROR tells them apart.
  int soErr = 0;
  socklen_t l = sizeof soErr;
  if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &soErr, &l) != 0) soErr = errno;
  if (soErr != 0) return fail(kNotConnected, kPosNotEstablished, soErr);
  if (!(nonBlockingRead ? setNonBlockingSock() : setBlockingSock())) return false;
  connected = true;
  return true;
}

bool CRTFerryDataPort::setBlockingMode(bool nonBlocking) {
  int fl = fcntl(sock, F_GETFL, 0);
  if (fl < 0) return fail(kSysError, kPosGetFlags, errno);
  int want = nonBlocking ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
  if (fcntl(sock, F_SETFL, want) != 0) return fail(kSysError, kPosSetFlags, errno);
  return true;
}

bool CRTFerryDataPort::setNonBlockingSock() { return setBlockingMode(true); }

bool CRTFerryDataPort::setBlockingSock() { return setBlockingMode(false); }

bool CRTFerryDataPort::readData(char** block, bool& loss) {
  loss = false;
  *block = nullptr;
  if (sock < 0) return fail(kNotSetUp, kPosNoSocket, errnoSys);
  if (!tcpKind) return readDataUDP(block, loss);
  return nonBlockingRead ? readDataNonBlockingTCP(block) : readDataTCP(block);
}

bool CRTFerryDataPort::readDataUDP(char** block, bool& loss) {
  using namespace rtudp;
  const int port = localPort;
  errorCode = errorPos = 0;
  Assembly a(blockPool);  // freed, with any partial block, on every ending without a block
  char from[INET_ADDRSTRLEN];
  auto printGap = [&](const Step& s) {
    if (verbose && s.gap)
      std::printf("R-PORT(%d) occured_loss: lastSerial %u:%u last_division %d/%d\n", port,
                  s.previousSerial, s.serial, s.previousDivision, s.flag);
  };
  bool shortDropped = false;  // a datagram too short to be part of any block was dropped
  for (;;) {
    loss = a.loss() || shortDropped;
    sockaddr_in sender{};
    socklen_t sl = sizeof sender;
    // The wait for the next datagram comes only when none is there.
    ssize_t n = recvfrom(sock, dgramBuffer, size_t(packetSize), MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&sender), &sl);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (awaitReadable(kReaderWaitMs)) continue;
      if (verbose && errorPos == kPosWait)
        std::printf("R-PORT(%d) socket error, lastSerial: %d\n", port, int(lastSerial));
      return false;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      errorCode = uint32_t(errno);
      errorPos = kPosRecv;
      return false;
    }
    Step s = step(a, lastSerial, serverAddr, sender.sin_addr.s_addr,
                  reinterpret_cast<const unsigned char*>(dgramBuffer), size_t(n));
    loss = a.loss() || shortDropped;
    switch (s.action) {
      case Action::Foreign:
        if (verbose)
          std::printf("Warn: R-PORT(%d) recv %dbyte packet from %s (incorrect host)\n", port,
                      int(n), addrText(sender.sin_addr.s_addr, from));
        continue;
      case Action::TooShort:
        // It carries no serial, so it cannot be placed: dropped and counted as a loss, and
        // the read goes on. One stray datagram must not end the channel's reception.
        if (verbose)
          std::printf("Warn: R-PORT(%d) recv %dbyte packet from %s (too short), dropped\n", port,
                      int(n), addrText(sender.sin_addr.s_addr, from));
        shortDropped = true;
        loss = true;
        continue;
      case Action::Old:
        if (verbose)
          std::printf("Warn: R-PORT(%d) recv old packet len:%d serial:%u division:%d from %s\n",
                      port, int(n), s.serial, s.flag, addrText(sender.sin_addr.s_addr, from));
        continue;
      case Action::Complete:
        printGap(s);
        *block = a.take();
        return true;
      case Action::Taken: printGap(s); continue;
      case Action::Dropped: break;
    }
    // Dropped: say why, then that reassembly starts over.
    if (s.reason == Reason::AllocFailed)
      std::fprintf(stderr, "Error memory allocate %d in %s\n", int(s.total), "readDataUDP");
    if (verbose) {
      printGap(s);
      const char* withLoss = s.lossBefore ? "with LOSS" : "";
      int ld = s.previousDivision;
      int total = int(s.total);
      switch (s.reason) {
        case Reason::LastDivisionStartEnd:
          std::printf("R-PORT(%d) Illegal last_division %d at UDP_DIVISION_START_END\n", port, ld);
          break;
        case Reason::SizeStartEnd:
          std::printf("R-PORT(%d) Illegal data_buffer_size %d == %d at UDP_DIVISION_START_END\n",
                      port, s.payload, total);
          break;
        case Reason::LastDivisionStart:
          std::printf("R-PORT(%d) Illegal last_division %d at UDP_DIVISION_START\n", port, ld);
          break;
        case Reason::SizeStart:
          std::printf("R-PORT(%d) Illegal data_buffer_size %d <= %d at UDP_DIVISION_START\n", port,
                      s.payload, total);
          break;
        case Reason::LastDivisionContinue:
          std::printf("R-PORT(%d) Illegal last_division %d at UDP_DIVISION_CONTINUE %s\n", port, ld,
                      withLoss);
          break;
        case Reason::SizeContinue:
          std::printf("R-PORT(%d) Illegal data_buffer_size %d/%d at UDP_DIVISION_CONTINUE\n", port,
                      s.payload, total);
          break;
        case Reason::LastDivisionEnd:
          std::printf("R-PORT(%d) Illegal last_division %d at UDP_DIVISION_END %s\n", port, ld,
                      withLoss);
          break;
        case Reason::SizeEnd:
          std::printf("R-PORT(%d) Illegal data_buffer_size %d/%d at UDP_DIVISION_END\n", port,
                      s.payload, total);
          break;
        case Reason::IllegalFlag:
          std::printf("R-PORT(%d) Illegal dataPacket->division_flag %d %s\n", port, s.flag,
                      withLoss);
          break;
        default: break;
      }
      std::printf("R-PORT(%d) occured_loss: last_division is UDP_DIVISION_INITIAL\n", port);
    }
  }
}

// Waits up to `ms` for data. False with the reader's code when the wait fails (the system
// error number itself) or nothing comes (nothing yet).
bool CRTFerryDataPort::awaitReadable(int ms) {
  int rc = rtsock::waitFor(sock, POLLIN, ms);
  if (rc > 0) return true;
  errorCode = rc < 0 ? uint32_t(errno) : kNothingYet;
  errorPos = rc < 0 ? kPosWait : kPosTimeout;
  return false;
}

// A kept header whose block could not be allocated tries again only when its wait is over;
// meanwhile the reader sleeps towards that moment for at most one of its waits, so a peer
// announcing blocks that do not fit costs neither a core nor the log.
bool CRTFerryDataPort::allocTryDue() {
  int64_t left = allocRetry.leftMs(nowMs());
  if (left > 0) {
    CSleep::sleep_ms(unsigned(left < kReaderWaitMs ? left : kReaderWaitMs));
    if (allocRetry.leftMs(nowMs()) > 0) {
      errorCode = kNothingYet;
      errorPos = kPosNoMemory;
      return false;
    }
  }
  return true;
}

// A header kept after a failed allocation (it can only be there when a read begins) tries
// its block again once its wait is over. None: go on reading (nothing was kept, or the block
// now waits for its data); Block: the block, which carries no data, is in *block;
// AllocFailed: the read ends here, nothing yet.
rttcp::Event CRTFerryDataPort::retryKeptHeader(char** block, const char* who) {
  if (!framer.inHeader() || framer.need() != 0) return rttcp::Event::None;
  if (!allocTryDue()) return rttcp::Event::AllocFailed;
  rttcp::Event ev = framer.advance(0, block);
  if (ev == rttcp::Event::AllocFailed)
    allocFailed(who);
  else
    allocRetry.clear();
  return ev;
}

bool CRTFerryDataPort::allocFailed(const char* who) {
  if (allocRetry.failed(nowMs()))
    std::fprintf(stderr, "Error memory allocate %d in %s\n",
                 int(framer.lastHeader().dataLen + rtblock::kHeaderSize), who);
  errorCode = kNothingYet;
  errorPos = kPosNoMemory;
  return false;
}

bool CRTFerryDataPort::readDataTCP(char** block) {
  errorCode = errorPos = 0;
  rttcp::Event kept = retryKeptHeader(block, "readDataTCP");
  if (kept != rttcp::Event::None) return kept == rttcp::Event::Block;
  for (;;) {
    // Header and data go straight into the framer; the wait comes only when nothing is
    // there (what arrived so far stays in the framer).
    ssize_t n = recv(sock, framer.writePtr(), framer.need(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!awaitReadable(framer.inHeader() ? kReaderWaitMs : 50)) return false;
      n = recv(sock, framer.writePtr(), framer.need(), MSG_DONTWAIT);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      errorCode = errno == EAGAIN || errno == EWOULDBLOCK ? kNothingYet : uint32_t(errno);
      errorPos = kPosRecv;
      return false;
    }
    if (n == 0) return fail(kNotConnected, kPosRecv, errnoSys);
    switch (framer.advance(size_t(n), block)) {
      case rttcp::Event::None: continue;
      case rttcp::Event::Block: return true;
      case rttcp::Event::Broken: {
        const rtblock::Header& h = framer.lastHeader();
        int cleaned = dataPortClean(0);
        if (verbose)
          std::printf("ERROR CH %d Broken FORMAT clean=%d ch=%d status=%d data_len=%d\n",
                      int(channel), cleaned, int(h.channel), int(h.status), int(h.dataLen));
        continue;
      }
      case rttcp::Event::AllocFailed: return allocFailed("readDataTCP");
      case rttcp::Event::TooLong: return fail(kFormatError, kPosTooLong, errnoSys);
    }
  }
}

bool CRTFerryDataPort::readDataNonBlockingTCP(char** block) {
  errorCode = errorPos = 0;
  if (!streamBuffer) {
    resetNonBlockingReadSet(true);
    if (!streamBuffer) {
      errorCode = kNothingYet;
      errorPos = kPosNoMemory;
      return false;
    }
  }
  rttcp::Event kept = retryKeptHeader(block, "readDataNonBlockingTCP");
  if (kept != rttcp::Event::None) return kept == rttcp::Event::Block;
  bool waited = false;
  for (;;) {
    // Bytes already buffered go first: complete blocks among them are handed out at once.
    rttcp::FeedResult r =
        rttcp::feed(framer, reinterpret_cast<const unsigned char*>(streamBuffer) + streamPos,
                    size_t(streamBytes - streamPos), block);
    streamPos += int32_t(r.used);
    switch (r.event) {
      case rttcp::Event::Block:
        lastBlockSize = framer.lastHeader().dataLen + rtblock::kHeaderSize;
        return true;
      case rttcp::Event::Broken: {
        const rtblock::Header& h = framer.lastHeader();
        if (verbose)
          std::printf("ERROR CH %d Broken FORMAT ch=%d status=%d data_len=%d\n", int(channel),
                      int(h.channel), int(h.status), int(h.dataLen));
        resetNonBlockingReadSet(false);
        errorCode = kNothingYet;
        errorPos = kPosBroken;
        return false;
      }
      case rttcp::Event::AllocFailed: return allocFailed("readDataNonBlockingTCP");
      case rttcp::Event::TooLong: return fail(kFormatError, kPosTooLong, errnoSys);
      case rttcp::Event::None: break;
    }
    // The buffer is used up. The rest of a block under assembly is received straight into
    // it; only what lies beyond it lands in the stream buffer, and while blocks are large
    // that is a small window (the next header and a little), so their data are not copied.
    streamPos = streamBytes = 0;
    const bool large = (framer.inHeader() ? lastBlockSize : framer.total()) >= kLargeBlock;
    const size_t window = large ? kWindowAfterLarge : size_t(streamCapacity);
    iovec iov[2];
    int parts = 0;
    const size_t direct = framer.inHeader() ? 0 : framer.need();
    if (direct > 0) iov[parts++] = {framer.writePtr(), direct};
    iov[parts++] = {streamBuffer, window};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = size_t(parts);
    ssize_t n = recvmsg(sock, &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && !waited) {
        // Nothing there: wait once per call, then receive again.
        waited = true;
        if (awaitReadable(kReaderWaitMs)) continue;
        return false;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        errorCode = kNothingYet;
        errorPos = framer.inHeader() && framer.headerFill() > 0 ? kPosHeaderPart : kPosRecv;
      } else {
        errorCode = uint32_t(errno);
        errorPos = kPosRecv;
      }
      return false;
    }
    if (n == 0) return fail(kNotConnected, kPosRecv, errnoSys);
    const size_t intoBlock = size_t(n) < direct ? size_t(n) : direct;
    streamBytes = int32_t(size_t(n) - intoBlock);
    if (intoBlock > 0 && framer.advance(intoBlock, block) == rttcp::Event::Block) {
      lastBlockSize = framer.lastHeader().dataLen + rtblock::kHeaderSize;
      return true;
    }
  }
}

int CRTFerryDataPort::dataPortClean(int retries) {
  if (sock < 0) return 0;
  rtsock::setNonBlocking(sock, true);
  int total = 0;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(sock, buf, sizeof buf, 0);
    if (n > 0) {
      total += int(n);
      continue;
    }
    if (retries <= 0) break;
    CSleep::sleep_ms(1);
    --retries;
  }
  rtsock::setNonBlocking(sock, false);
  return total;
}

bool CRTFerryDataPort::cleanData() {
  char buf[1024];
  while (sock >= 0 && rtsock::waitFor(sock, POLLIN, 1) > 0 &&
         recv(sock, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
  return true;
}

void CRTFerryDataPort::dropWaitingDatagrams() {
  // Datagrams that keep coming while this runs must not hold it: at most what the receive
  // buffer can hold at once (each queued datagram costs far more than 64 bytes of it).
  int rcv = 0;
  socklen_t l = sizeof rcv;
  if (getsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcv, &l) != 0 || rcv < 0) rcv = 0;
  const int most = rcv / 64 + 64;
  char byte;
  for (int i = 0; i < most; ++i) {
    // A pending error (an ICMP refusal) is taken as well, as a new socket would not have it.
    if (recv(sock, &byte, 1, MSG_DONTWAIT | MSG_TRUNC) < 0 &&
        (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
  }
}

bool CRTFerryDataPort::resetUDPport() {
  if (tcpKind) return true;
  if (serverAddr == 0xffffffffu || localPort == 0 || sock < 0) return false;
  // The socket keeps its port and loses what waits on it, as a new socket on that port would.
  // Closing it and binding again leaves a moment in which another client scanning the free
  // port range takes the port, and the server's datagrams then go to that client.
  dropWaitingDatagrams();
  lastSerial = 0;
  errorCode = 0;
  applyRcvBuf("CRTFerryDataPort::resetUDPport", true, false);
  if (errorCode != 0) {
    rtsock::closeFd(sock);
    return false;
  }
  return true;
}

void CRTFerryDataPort::resetNonBlockingReadSet(bool allocate) {
  if (allocate) {
    delete[] streamBuffer;
    streamCapacity = kStreamCapacity;
    streamBuffer = rtblock::allocBlock(size_t(streamCapacity));
    if (!streamBuffer) {
      std::fprintf(stderr, "Error memory allocate %d in %s\n", kStreamCapacity,
                   "resetNonBlockingReadSet");
      streamCapacity = 0;
    }
  }
  framer.reset();
  allocRetry.clear();
  streamBytes = streamPos = 0;
}
