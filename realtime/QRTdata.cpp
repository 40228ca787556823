// Block reception of the QRT interface: the socket helpers and one block per data call,
// joined from its datagrams on the caller's thread.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "QRTinternal.h"
#include "QRTwire.h"
#include "RTBlock.h"
#include "RTCdataCalls.h"
#include "RTCguard.h"
#include "RTFerryImage.h"
#include "RTSocket.h"

namespace {

constexpr int kOk = 0, kNoUdpSocket = 7, kClosedHandle = 10, kReception = 11, kNoBind = 12;
constexpr int kWaitFailed = 13, kNoData = 14;
constexpr int kConnectWaitMs = 5000, kDataWaitMs = 5000;
constexpr int kLargestDatagram = 65507;

// Zeroed on allocation without touching the pages: a block size announced by the server may
// be large, and only what arrives is written.
using BlockBuf = std::unique_ptr<uint8_t, decltype(&std::free)>;

// Bundles the caller's output pointers so that receiveBlock and translate can pass them on
// together; putHeader is the place where they are filled, and only for an accepted block.
struct HeaderOut {
  int* status;
  int* shot;
  int* subshot;
  int* block;
  int64_t* first;
  int64_t* second;
};

// The status -1 lies outside the range 0..10 that acceptBlock allows, so a caller can tell a
// failure from any block's own status. The other header outputs keep what they held before.
void failOutputs(int* status, int* length) {
  if (status) *status = -1;
  if (length) *length = 0;
}

// Header values of an accepted block (whose buffer holds at least the header) to the outputs.
void putHeader(const uint8_t* buf, const HeaderOut& o) {
  RTCBlockOut out;
  out.status = o.status;
  out.shot = o.shot;
  out.subshot = o.subshot;
  out.block = o.block;
  out.first = o.first;
  out.second = o.second;
  rtcdata::deliver(reinterpret_cast<const char*>(buf), out);
}

// Checks a received block and hands out its header values, and its data when `data` is
// given: 0, or 11 with position 21 and the failure outputs. The block's values are in `b`.
int translate(const char* block, size_t received, const HeaderOut& out, char* data, int* length,
              qrtwire::Block& b) {
  b = qrtwire::Block{};
  bool good = block && qrtwire::acceptBlock(reinterpret_cast<const uint8_t*>(block), received, b);
  // Logged before the check, so that the values of a rejected block show up too. With fewer than
  // 44 bytes received, acceptBlock reports status -1 and zeros here.
  qrtSay("status = %d, shotno = %d, subshot = %d, blkno = %d, len = %d, srcBufLen = %ld\n",
         b.status, b.shot, b.subshot, b.block, b.dataLen, long(received));
  if (!good) {
    qrtSay("Error : Illeagal Data Format\n");
    qrtSetLastError(21);
    failOutputs(out.status, length);
    return kReception;
  }
  putHeader(reinterpret_cast<const uint8_t*>(block), out);
  // acceptBlock has already bounded dataLen by the received bytes after the header, so the read
  // stays inside the block. No capacity is passed in: `data` must have room for dataLen bytes.
  if (data && b.dataLen > 0) std::memcpy(data, block + rtblock::kHeaderSize, size_t(b.dataLen));
  if (length) *length = b.dataLen;
  return kOk;
}

// The message of a reception error, by its position.
const char* receptionError(int position) {
  // The positions are the ones qrtwire::take returns. Lost packets (33) read as a warning but end
  // the call with kReception like the others.
  switch (position) {
    case 28: return "Error in Receiving Data : Multiple First Packets.\n";
    case 30:
    case 32: return "Error in Receiving Data : Misordered Packets.\n";
    case 33: return "Warning : Lost Some Packets.\n";
    case 27:
    case 29:
    case 31:
    case 34: return "Error in Receiving Data. Buffer Overflow.\n";
    default: return "Error in Receiving Data.\n";
  }
}

// Receives one block of the handle's channel into `buf` (allocated here) and hands it out
// through translate(): kOk with the block's values in `b`, or the failure result (position
// set).
int receiveBlock(RT_FerryClient_HANDLE* h, BlockBuf& buf, const HeaderOut& out, char* data,
                 int* length, qrtwire::Block& b) {
  // The socket is bound on the first data call and kept in the handle, so later calls go on
  // reading from the same queue.
  if (h->udpSocket < 0) {
    qrtSay("Binding UDP Socket(%d)...", h->udpPort);
    h->udpSocket = qxEstablishConnection(0, htons(uint16_t(h->udpPort)), false);
    if (h->udpSocket < 0) {
      qrtSay("\nCan't Bind UDP Socket\n");
      qrtSetLastError(22);
      return kNoUdpSocket;
    }
    qrtSay("Binded UDP socket %d.\n", h->udpSocket);
  }
  // The server's sizes come from its "GetCh" reply: keep them within what a datagram and an
  // int32 block can be.
  const int32_t packet = h->getch[3];
  // A usable packet size is taken as it is, for example 1400 gives a 1400-byte buffer. A size of 8
  // or less leaves no room for a piece, and one above 65507 fits no IPv4 UDP datagram; both fall
  // back to 65507.
  const size_t dgSize = packet > rtblock::kDatagramHeaderSize && packet <= kLargestDatagram
                            ? size_t(packet)
                            : size_t(kLargestDatagram);
  const int32_t dataSize = h->getch[2] < 0 ? 0 : h->getch[2];
  // Room for header and data: 1000 data bytes give 1044, and a negative size, taken as 0, still
  // gives the 44 header bytes. The comparison subtracts rather than adds, and sizes above
  // 2147483603 are held at INT32_MAX.
  const size_t bufSize = size_t(dataSize) > size_t(INT32_MAX) - rtblock::kHeaderSize
                             ? size_t(INT32_MAX)
                             : size_t(dataSize) + rtblock::kHeaderSize;
  qrtSay("packetSize = %u\n", unsigned(dgSize));
  qrtSay("bufferSize = %u\n", unsigned(bufSize));
  std::unique_ptr<uint8_t[]> dg(new (std::nothrow) uint8_t[dgSize]);
  buf.reset(static_cast<uint8_t*>(std::calloc(bufSize, 1)));
  if (!dg || !buf) {
    qrtSetLastError(25);
    return kReception;
  }
  // The transfer is started only after the socket is bound and both buffers exist. Datagrams sent
  // to a port that nobody has bound yet would be lost.
  if (!h->started) {
    int rc = qxStartTrans(h);
    if (rc != kOk) return rc;
  }
  // Fresh for each call, so pieces of a block that an earlier call gave up on are not counted into
  // this one.
  qrtwire::Assembly a;
  // Preset to the reception failure: the branches below that just set a position and leave the
  // loop rely on it. Timeout and wait failure replace it with their own codes.
  int rc = kReception;
  for (;;) {
    // The wait applies to each datagram, not to the whole block, so a block arriving in many slow
    // pieces may take far longer than 5000 ms. A timeout returns kNoData without setting a
    // last-error position.
    int ready = rtsock::waitFor(h->udpSocket, POLLIN, kDataWaitMs);
    qrtSay("selret = %d\n", ready);
    if (ready == 0) {
      rc = kNoData;
      break;
    }
    if (ready < 0) {
      qrtSay("Error in select() : SOCKET_ERROR\n");
      qrtSetLastError(23);
      rc = kWaitFailed;
      break;
    }
    ssize_t n = recvfrom(h->udpSocket, dg.get(), dgSize, 0, nullptr, nullptr);
    if (n < 0) {
      // An interrupted read is no failure: the loop waits again with a full timeout, and the
      // assembly keeps its state.
      if (errno == EINTR) continue;
      qrtSay("Error in Receiving Data (RecvFrom).\n");
      qrtSetLastError(25);
      break;
    }
    qrtSay("Receiving Data. RecvSize is %ld.\n", long(n));
    // Must come before the log line and take(), as both read the serial and flag from the first 8
    // bytes. An empty datagram, which UDP permits, also ends here.
    if (n < rtblock::kDatagramHeaderSize) {
      qrtSay("Error in Receiving Size (%ld).\n", long(n));
      qrtSetLastError(26);
      break;
    }
    qrtSay("serialNo = %ld, flag = %ld, recved = %ld\n", long(rtblock::getU32(dg.get())),
           long(int32_t(rtblock::getU32(dg.get() + 4))), long(n));
    qrtwire::StepResult s = qrtwire::take(a, dg.get(), size_t(n), buf.get(), bufSize, packet - 8);
    if (s.step == qrtwire::Step::More) continue;
    if (s.step == qrtwire::Step::Error) {
      qrtSay("%s", receptionError(s.position));
      qrtSetLastError(s.position);
      break;
    }
    // Reassembly only proves that the pieces fit together; the header is judged here. The result
    // may therefore still be kReception, with position 21.
    rc = translate(reinterpret_cast<const char*>(buf.get()), s.received, out, data, length, b);
    break;
  }
  qrtSay("Total Received Block Length is %ld\n", long(a.payloadBytes));
  return rc;
}

}  // namespace

extern "C" {

// Connects with a time limit: the socket is made non-blocking, the attempt is awaited for up to
// 5000 ms, and the socket is set back to blocking. Returns 0, or -1 with the reason in errno. The
// socket is not closed on failure; that is left to the caller.
QRT_EXPORT int Connect(int socket, const struct sockaddr* address, int length) {
  if (!rtsock::setNonBlocking(socket, true)) return -1;
  int rc = connect(socket, address, socklen_t(length));
  if (rc != 0 && errno == EINPROGRESS) {
    int ready = rtsock::waitFor(socket, POLLOUT, kConnectWaitMs);
    if (ready == 0) errno = ETIMEDOUT;
    int err = 0;
    socklen_t l = sizeof err;
    // Writable only means that the attempt has ended, not that it succeeded. SO_ERROR holds the
    // outcome: 0 for a connection, otherwise the error that becomes errno.
    if (ready == 1 && getsockopt(socket, SOL_SOCKET, SO_ERROR, &err, &l) == 0) {
      if (err == 0)
        rc = 0;
      else
        errno = err;
    }
  }
  // Restoring the blocking mode makes system calls that may overwrite errno, so the reason of a
  // failed connect is kept across them.
  int saved = errno;
  if (!rtsock::setNonBlocking(socket, false)) return -1;
  errno = saved;
  return rc == 0 ? 0 : -1;
}

// Address and port must be in network byte order, as they go into the socket address unchanged.
// With `tcp` they name the peer to connect to, otherwise the local end to bind. The caller owns
// the returned descriptor; -1 means failure, with nothing left open.
QRT_EXPORT int qxEstablishConnection(uint32_t address, uint16_t port, bool tcp) {
  int s = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = port;
  int rc = tcp ? Connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a)
               : bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (rc != 0) {
    rtsock::closeFd(s);
    return -1;
  }
  return s;
}

// `port` is both input and output: it names the port to bind and receives the one actually bound.
// With 0 the system picks a free port, and the caller learns it this way.
QRT_EXPORT int qxGetRTFerrydDataPortAndSocket(int* port, int* socketOut) {
  if (!port || !socketOut) return kNoBind;
  qrtSay("Binding UDP port %d.\n", *port);
  *socketOut = qxEstablishConnection(INADDR_ANY, htons(uint16_t(*port)), false);
  int bound = *socketOut >= 0 ? rtsock::localPort(*socketOut) : -1;
  if (bound < 0) {
    rtsock::closeFd(*socketOut);
    qrtSay("\nCan't Bind UDP Socket\n");
    return kNoBind;
  }
  *port = bound;
  qrtSay("Binded UDP port %d.\n", *port);
  return kOk;
}

// Checks and unpacks a block the caller already holds, by the same rules as a received one.
// `received` counts the header too, so 144 bytes can carry at most 100 bytes of data.
QRT_EXPORT int qxTranslateBuffers(const char* block, size_t received, int* status, int* shot,
                                  int* subshot, int* blockNo, int64_t* first, int64_t* second,
                                  char* data, int* length) {
  qrtwire::Block b{};
  return translate(block, received, HeaderOut{status, shot, subshot, blockNo, first, second}, data,
                   length, b);
}

QRT_EXPORT int qxGetChannelData(RT_FerryClient_HANDLE* h, int* status, int* shot, int* subshot,
                                int* block, int64_t* first, int64_t* second, char* data,
                                int* length) {
  return rtcGuarded<int>(kReception, [&] {
    if (!h) return kClosedHandle;
    BlockBuf buf(nullptr, &std::free);
    qrtwire::Block b{};
    int rc = receiveBlock(h, buf, HeaderOut{status, shot, subshot, block, first, second}, data,
                          length, b);
    // Covers the failures that occur before translate runs, such as a timeout. After a rejected
    // block it only writes the same values again.
    if (rc != kOk) failOutputs(status, length);
    return rc;
  });
}

QRT_EXPORT int QRTGetChannelData(RT_FerryClient_HANDLE* handle, int* status, int* shot,
                                 int* subshot, int* block, int64_t* first, int64_t* second,
                                 char* data, int* length) {
  // A null `diag` marks a closed handle. This return, like the one for a null handle, comes before
  // any output is touched.
  if (!handle || !handle->diag) {
    qrtSay("In QRTGetChannelData : this handle has already been closed.\n");
    return kClosedHandle;
  }
  return qxGetChannelData(handle, status, shot, subshot, block, first, second, data, length);
}

QRT_EXPORT int QRTCameraGetChannelData(RT_FerryClient_HANDLE* handle, int* status, int* shot,
                                       int* subshot, int* block, int64_t* first, int64_t* second,
                                       char* data, int* length) {
  return QRTGetChannelData(handle, status, shot, subshot, block, first, second, data, length);
}

QRT_EXPORT int QRTYUVCameraGetChannelData(void* handle, int* status, int* shot, int* subshot,
                                          int* block, int64_t* first, int64_t* second, void* rgb,
                                          int* rgbLength, int mode) {
  return rtcGuarded<int>(kReception, [&] {
    auto* h = static_cast<RT_FerryClient_HANDLE*>(handle);
    if (!h || !h->diag) {
      qrtSay("In QRTGetChannelData : this handle has already been closed.\n");
      return kClosedHandle;
    }
    const short width = short(h->camera[1]), height = short(h->camera[2]);
    // Two bytes per pixel in, three out: 640 x 480 gives 614400 bytes of YUV and 921600 of RGB,
    // which is yuvBytes / 2 * 3. The product is formed in long long so that it cannot overflow.
    const long long yuvBytes = (long long)width * height * 2;
    BlockBuf buf(nullptr, &std::free);
    qrtwire::Block b{};
    // No data or length pointer is given, so translate delivers just the header values and the
    // image stays in `buf` for the conversion.
    int rc = receiveBlock(h, buf, HeaderOut{status, shot, subshot, block, first, second}, nullptr,
                          nullptr, b);
    if (rc != kOk) {
      failOutputs(status, nullptr);
      return rc;
    }
    // Converted straight from the block buffer, and only at exactly the image's size.
    if (b.dataLen == yuvBytes && yuvBytes / 2 * 3 <= INT_MAX && rgb) {
      // When the size does not match or `rgb` is null, the call still returns kOk with the header
      // values, and `rgb` and `rgbLength` stay as they were.
      qxConvertYUVtoRGB(reinterpret_cast<char*>(buf.get()) + rtblock::kHeaderSize,
                        static_cast<char*>(rgb), width, height, mode);
      if (rgbLength) *rgbLength = int(yuvBytes / 2 * 3);
    }
    return kOk;
  });
}

// Each byte is taken as signed before it is weighted, so FF 00 00 00 gives -1 and FF 01 00 00
// gives 255. This differs from getU32, which joins the bytes as unsigned.
QRT_EXPORT long get4bytesNo(const char* bytes) {
  if (!bytes) return 0;
  return long(int8_t(bytes[0])) + long(int8_t(bytes[1])) * 256 + long(int8_t(bytes[2])) * 65536 +
         long(int8_t(bytes[3])) * 16777216;
}

}  // extern "C"
