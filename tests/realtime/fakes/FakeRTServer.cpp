/*
 * Accept threads take in control and data connections, and each control connection gets a serve()
 * thread that cuts the bytes into lines, logs them and passes them to handle(). handle() sends a
 * scripted or default reply and, around it, records channel opens and starts or stops a stream()
 * thread for each channel with data. mu_ guards the shared lists and maps, and cv_ signals new
 * lines and data connections. Waits are short polls so that stop_ and streaming_ are noticed, and
 * threads are joined without holding mu_, which they need to finish. Replies and data must be set
 * before the line that uses them arrives.
 */
#include "FakeRTServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "RTBytes.h"
#include "RTTestWaits.h"

namespace rtfake {

namespace {

// Returns -1 if the address can't be bound. With port 0 the system picks a free port, which
// portOf() then reads back.
int listenOn(const char* addr, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, addr, &a.sin_addr);
  a.sin_port = htons(uint16_t(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
    std::perror("FakeRTServer listen");
    close(fd);
    return -1;
  }
  return fd;
}

// With peer set this gives the remote end's port, the key under which data connections are stored;
// otherwise the local one. -1 on failure.
int portOf(int fd, bool peer) {
  sockaddr_in a{};
  socklen_t l = sizeof a;
  int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &l)
                : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  return rc == 0 ? ntohs(a.sin_port) : -1;
}

// Also true when the peer has hung up, so that the following recv() sees the end of the
// connection. A timeout or a poll error gives false.
bool readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

// Writes everything unless `go` turns false or the peer goes away.
bool sendAll(int fd, const std::string& s, const std::atomic<bool>& go) {
  size_t off = 0;
  while (off < s.size()) {
    if (!go.load()) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the
    // test process. MSG_DONTWAIT keeps a full socket buffer from blocking the thread past the next
    // look at `go`.
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return false;
    }
    off += size_t(n);
  }
  return true;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

FakeRTServer::FakeRTServer(int ctrlPort) {
  ctrlListen_ = listenOn("127.0.0.1", ctrlPort);
  dataListen_ = listenOn("127.0.0.1", 0);
  ctrlPort_ = ctrlListen_ >= 0 ? portOf(ctrlListen_, false) : -1;
  dataPort_ = dataListen_ >= 0 ? portOf(dataListen_, false) : -1;
  announced_ = std::to_string(dataPort_);
  // The threads start last, since they use the listening sockets and the announced port set above.
  acceptThread_ = std::thread([this] { acceptLoop(); });
  dataAcceptThread_ = std::thread([this] { dataAcceptLoop(); });
}

FakeRTServer::~FakeRTServer() {
  stop_ = true;
  streaming_ = false;
  // The accept threads go first so that no client thread is added after the lists are swapped out.
  acceptThread_.join();
  dataAcceptThread_.join();
  std::vector<std::thread> clients, streams;
  {
    std::lock_guard<std::mutex> l(mu_);
    clients.swap(clientThreads_);
    streams.swap(streamThreads_);
  }
  for (auto& t : clients) t.join();
  for (auto& t : streams) t.join();
  // Descriptors are closed after the joins, because a closed number could be reused while a thread
  // still polls it.
  for (int fd : clientFds_) close(fd);
  for (auto& [port, fd] : dataConns_) close(fd);
  if (ctrlListen_ >= 0) close(ctrlListen_);
  if (dataListen_ >= 0) close(dataListen_);
}

void FakeRTServer::setAnnouncedDataPort(const std::string& text) {
  std::lock_guard<std::mutex> l(mu_);
  announced_ = text;
}

// Rules are tried in the order they were added and the first match wins, so an unlimited rule
// hides later ones with the same prefix. A rule with times 1 answers one line and then lets later
// rules or the default through.
void FakeRTServer::script(const std::string& prefix, Reply reply, int times) {
  std::lock_guard<std::mutex> l(mu_);
  rules_.push_back(Rule{prefix, std::move(reply), times});
}

void FakeRTServer::setData(int channel, std::vector<Item> items) {
  std::lock_guard<std::mutex> l(mu_);
  data_[channel] = std::move(items);
}

void FakeRTServer::setNonstop(int channel, size_t dataBytes) {
  std::lock_guard<std::mutex> l(mu_);
  nonstop_[channel] = dataBytes;
}

std::vector<std::string> FakeRTServer::lines() const {
  std::lock_guard<std::mutex> l(mu_);
  return lines_;
}

bool FakeRTServer::waitLines(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> l(mu_);
  return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return lines_.size() >= n; });
}

// Counts only the blocks of setNonstop(); scripted items leave it at 0.
int FakeRTServer::blocksSent(int channel) const {
  std::lock_guard<std::mutex> l(mu_);
  auto it = sent_.find(channel);
  return it == sent_.end() ? 0 : it->second;
}

void FakeRTServer::acceptLoop() {
  while (!stop_) {
    if (ctrlListen_ < 0 || !readable(ctrlListen_, 20)) {
      // Without a listening socket there is nothing to poll, so the sleep keeps the loop from
      // spinning until stop_.
      if (ctrlListen_ < 0) sleepMs(20);
      continue;
    }
    int fd = accept4(ctrlListen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    std::lock_guard<std::mutex> l(mu_);
    clientFds_.push_back(fd);
    clientThreads_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeRTServer::dataAcceptLoop() {
  while (!stop_) {
    if (dataListen_ < 0 || !readable(dataListen_, 20)) {
      if (dataListen_ < 0) sleepMs(20);
      continue;
    }
    int fd = accept4(dataListen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> l(mu_);
    // The client's source port ties this connection to a channel: it must equal the receive port
    // named in the channel's Open line. The notify wakes a stream waiting in dataConnectionFor().
    dataConns_[portOf(fd, true)] = fd;
    cv_.notify_all();
  }
}

void FakeRTServer::serve(int fd) {
  std::string pending;
  char buf[4096];
  while (!stop_) {
    if (!readable(fd, 20)) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    pending.append(buf, size_t(n));
    size_t lf;
    // TCP keeps no line boundaries: one recv() may bring several lines or part of one, and an
    // unfinished rest stays in pending.
    while ((lf = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, lf);
      pending.erase(0, lf + 1);
      {
        // Logged before it is answered, so a test that has seen the reply also finds the line in
        // lines().
        std::lock_guard<std::mutex> l(mu_);
        lines_.push_back(line);
        cv_.notify_all();
      }
      handle(fd, line);
    }
  }
  // Only shut down here; the destructor closes the descriptor through clientFds_.
  shutdown(fd, SHUT_RDWR);
}

Reply FakeRTServer::replyFor(const std::string& line, bool& matched) {
  std::lock_guard<std::mutex> l(mu_);
  for (Rule& r : rules_) {
    // times 0 marks a used-up rule, while a negative count is never reduced and so never runs out.
    if (r.times == 0 || line.compare(0, r.prefix.size(), r.prefix) != 0) continue;
    if (r.times > 0) --r.times;
    matched = true;
    return r.reply;
  }
  matched = false;
  if (line.rfind("Open,Control", 0) == 0) return Reply::text("100," + announced_ + "\n");
  // Ready, with a block size above every block the tests send.
  if (line.rfind("GetCh,", 0) == 0) return Reply::text("100,1,2,3,16777216,5,6,7\n");
  if (line.rfind("GetParamsNum,", 0) == 0) return Reply::text("100,0\n");
  if (line.rfind("GetAllParams,", 0) == 0) return Reply::text("100,\n");
  if (line.rfind("GetParam,", 0) == 0) return Reply::text("100,''\n");
  // Confirms the requested size by returning the text after the last comma: a line ending in
  // ",8192" is answered with "100,8192".
  if (line.rfind("ResetPacketSize,", 0) == 0)
    return Reply::text("100," + line.substr(line.rfind(',') + 1) + "\n");
  return Reply::text("100\n");
}

void FakeRTServer::handle(int fd, const std::string& line) {
  bool matched = false;
  Reply r = replyFor(line, matched);
  bool positive = !r.silent && !r.closeControl && !r.pieces.empty() && r.pieces[0][0] == '1';
  int ch = 0, port = 0, size = 0;
  // "Open,Control" fails at the first number, so only channel opens are recorded, and they are
  // recorded whatever the reply says.
  if (std::sscanf(line.c_str(), "Open,%d,%d,%d", &ch, &port, &size) == 3) {
    std::lock_guard<std::mutex> l(mu_);
    channels_[ch] = Channel{port, size};
  }
  // The streams are joined before the reply goes out, so no stream started earlier sends data
  // after the client has read the answer to EndTran.
  if (positive && line.rfind("EndTran", 0) == 0) stopStreams();
  if (r.closeControl) {
    shutdown(fd, SHUT_RDWR);
    return;
  }
  if (!r.silent) {
    std::atomic<bool> go{true};
    for (size_t i = 0; i < r.pieces.size(); ++i) {
      if (i > 0 && r.pauseMs > 0) sleepMs(r.pauseMs);
      if (!sendAll(fd, r.pieces[i], go)) break;
    }
  }
  // "StartTran,ALL" (descriptors) or "StartTran,<channel>" (single-channel handles).
  if (positive && line.rfind("StartTran,", 0) == 0) startStreams();
  // A scripted reply to this line leaves the connection open unless it asks for closeControl
  // itself.
  if (line == "Close,Control" && !matched) shutdown(fd, SHUT_RDWR);
}

void FakeRTServer::startStreams() {
  std::lock_guard<std::mutex> l(mu_);
  // Set before the threads start, since stream() gives up as soon as it finds this false.
  streaming_ = true;
  for (auto& [ch, info] : channels_) {
    if (!data_.count(ch) && !nonstop_.count(ch)) continue;
    // The init-captures copy the values for the thread; structured bindings can't be captured by
    // name in C++17.
    streamThreads_.emplace_back([this, c = ch, i = info] { stream(c, i); });
  }
}

void FakeRTServer::stopStreams() {
  // A stream notices this between items and, in a blocked TCP send, within about 50 ms; a scripted
  // pause runs to its end first.
  streaming_ = false;
  std::vector<std::thread> streams;
  {
    std::lock_guard<std::mutex> l(mu_);
    streams.swap(streamThreads_);
  }
  for (auto& t : streams) t.join();
}

// The data connection may arrive later than StartTran, so this waits for it and returns -1 if the
// time runs out.
int FakeRTServer::dataConnectionFor(int port, int waitMs) {
  std::unique_lock<std::mutex> l(mu_);
  cv_.wait_for(l, std::chrono::milliseconds(waitMs), [&] { return dataConns_.count(port) > 0; });
  auto it = dataConns_.find(port);
  return it == dataConns_.end() ? -1 : it->second;
}

void FakeRTServer::stream(int channel, Channel info) {
  std::vector<Item> items;
  size_t nonstop = 0;
  bool hasNonstop = false;
  {
    // Works on copies, so the lock isn't held while sending and later setData() calls don't affect
    // a running stream.
    std::lock_guard<std::mutex> l(mu_);
    if (data_.count(channel)) items = data_[channel];
    if (nonstop_.count(channel)) {
      hasNonstop = true;
      nonstop = nonstop_[channel];
    }
  }
  // A packet size of -1 in the Open line selects TCP. For UDP, 0 and INT32_MAX select the largest
  // IPv4 payload: 65535 - 20 (IP header) - 8 (UDP header) = 65507.
  bool tcp = info.packetSize == -1;
  int packet = info.packetSize == 0 || info.packetSize == INT32_MAX ? 65507 : info.packetSize;
  int fd = -1, udp = -1, foreign = -1;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  to.sin_port = htons(uint16_t(info.recvPort));
  if (tcp) {
    fd = dataConnectionFor(info.recvPort, kLongWaitMs);
    if (fd < 0) return;
  } else {
    udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &from.sin_addr);
    bind(udp, reinterpret_cast<sockaddr*>(&from), sizeof from);
  }
  auto sendDatagram = [&](int s, const std::string& d) {
    sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  };
  for (const Item& it : items) {
    if (!streaming_) break;
    switch (it.kind) {
      case Item::Bytes:
        if (tcp) {
          if (!sendAll(fd, it.bytes, streaming_)) goto done;
        } else {
          sendDatagram(udp, it.bytes);
        }
        break;
      case Item::Pause: sleepMs(it.ms); break;
      case Item::Foreign:
        // Opened at the first foreign item and kept for later ones. Binding it to a second
        // loopback address gives its datagrams a different sender from udp.
        if (foreign < 0) {
          foreign = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
          sockaddr_in from{};
          from.sin_family = AF_INET;
          inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
          bind(foreign, reinterpret_cast<sockaddr*>(&from), sizeof from);
        }
        sendDatagram(foreign, it.bytes);
        break;
      case Item::CloseData:
        // fd belongs to dataConns_, so it is shut down but not closed. The jump also skips any
        // nonstop blocks.
        if (tcp) shutdown(fd, SHUT_RDWR);
        goto done;
    }
  }
  if (hasNonstop) {
    // Serials run on across blocks: with 1000 data bytes and a packet size of 300, block 0 takes
    // serials 1 to 4 and block 1 takes 5 to 8.
    uint32_t serial = 1;
    for (int blk = 0; streaming_ && !stop_; ++blk) {
      std::string b = dataBlock(channel, blk, nonstop);
      if (tcp) {
        if (!sendAll(fd, b, streaming_)) break;
      } else {
        for (auto& d : splitBlock(b, packet, serial)) sendDatagram(udp, d);
        // UDP has no back-pressure as sendAll() has for TCP, so a short rest per block gives the
        // receiver time to empty its buffer.
        sleepMs(1);
      }
      std::lock_guard<std::mutex> l(mu_);
      ++sent_[channel];
    }
  }
done:
  if (udp >= 0) close(udp);
  if (foreign >= 0) close(foreign);
}

bool capSysNiceFromStatus(const std::string& statusText) {
  std::istringstream in(statusText);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    const char* p = line.c_str() + 7;
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    // strtoull() sets errno on overflow but doesn't clear it, so an old ERANGE would spoil the
    // check below.
    errno = 0;
    unsigned long long caps = std::strtoull(p, &end, 16);
    if (end == p || errno == ERANGE) return false;
    // The mask is hexadecimal and bit 23 is wanted: 0000000000800000 shifted right by 23 leaves 1,
    // and 00000000007fffff leaves 0. A text without a CapEff line, or without digits in it, counts
    // as not having the capability.
    return (caps >> 23) & 1u;  // CAP_SYS_NICE
  }
  return false;
}

}  // namespace rtfake
