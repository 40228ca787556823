/*
 * Plays the server side of a comma-separated line protocol over loopback TCP, with replies
 * scripted by a test. One thread accepts connections and starts a detached thread for each; serve
 * cuts the input into lines and answer turns each line into a reply. answer looks at the scripts
 * first and then at the stored contents, which setters and requests address through the same key
 * strings. m_ guards contents, scripts and the line log. stop must run before the object goes
 * away, because the connection threads use it.
 */
#include "line_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>

namespace {

// Keeps empty fields and always returns at least one, so f[0] exists even for an empty line:
// "GF,a,,1" gives four fields.
std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  for (char c : line) {
    if (c == ',') {
      out.push_back(field);
      field.clear();
    } else {
      field.push_back(c);
    }
  }
  out.push_back(field);
  return out;
}

// extra holds the numbers after the sub-shot just as they appear in a request, so frame 7 of
// channel 3 ends in "|3,7". A request must write them as plain decimals to match.
std::string key(const std::string& path, const std::string& diag, unsigned shot, unsigned sub,
                const std::string& kind, const std::string& extra = "") {
  std::ostringstream s;
  s << kind << '|' << path << '|' << diag << '|' << shot << '|' << sub << '|' << extra;
  return s.str();
}

// send may take only part of the data, so it is repeated from where it stopped. MSG_NOSIGNAL turns
// a vanished client into an error instead of a SIGPIPE that would end the process.
bool sendAll(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += size_t(n);
  }
  return true;
}

// Sends n zero bytes; false once the client has gone (or the peer stops).
bool sendZeros(int fd, long n, const std::atomic<bool>& stop) {
  static const std::string piece(64 << 10, '\0');
  while (n > 0 && !stop) {
    // Waiting at most 20 ms at a time lets the loop notice stop even when the client has ceased
    // reading.
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const size_t want = size_t(n < long(piece.size()) ? n : long(piece.size()));
    // MSG_DONTWAIT matters because a writable socket may have room for less than a full piece, and
    // a blocking send would then hang.
    ssize_t sent = send(fd, piece.data(), want, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (sent <= 0) return false;
    n -= long(sent);
  }
  // Leaving the loop because of stop with bytes still owed counts as failure.
  return n == 0;
}

// CompLength is the real size of the stored bytes, while DataLength is whatever the test set. The
// image fields are added for frames only.
std::string blobAck(const LinePeer::Blob& b, bool frame) {
  std::ostringstream s;
  s << "DataLength=" << b.dataLength << ",CompLength=" << b.bytes.size()
    << ",CompressionMethod=" << b.method;
  if (frame) s << ",ImageType=" << b.imageType << ",Frame_X=" << b.width << ",Frame_Y=" << b.height;
  return s.str();
}

}  // namespace

// The leading number counts everything after its comma, and "OK," makes up 3 of it: "A=1" gives
// "6,OK,A=1" and an empty ack gives "3,OK,".
std::string okReply(const std::string& ack) {
  return std::to_string(3 + ack.size()) + ",OK," + ack;
}

// The data has a length of its own and is not part of the first one: an empty ack with "abc" gives
// "3,OK,,3,abc".
std::string okReplyWithData(const std::string& ack, const std::string& data) {
  return okReply(ack) + "," + std::to_string(data.size()) + "," + data;
}

// The 1 stands for the comma between status and body: "NG" with "x,1,no" gives "9,NG,x,1,no".
std::string refusalReply(const std::string& status, const std::string& body) {
  return std::to_string(status.size() + 1 + body.size()) + "," + status + "," + body;
}

LinePeer::~LinePeer() { stop(); }

// Returns the port, or 0 on failure with the socket closed again. The socket is listening before
// the thread starts, so a client may connect as soon as this returns.
int LinePeer::start() {
  listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
  if (listenFd_ < 0) return 0;
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listenFd_, 16) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(listenFd_);
    listenFd_ = -1;
    return 0;
  }
  port_ = ntohs(a.sin_port);
  // Must be cleared before the thread starts, or acceptLoop could end at once.
  stop_ = false;
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return port_;
}

// The accept thread goes first, so no new connections appear while the running ones are waited
// for. The listening socket is closed last, when nothing polls it any more.
void LinePeer::stop() {
  stop_ = true;
  if (acceptThread_.joinable()) acceptThread_.join();
  // Connection threads see the flag within one poll interval (waited for up to 30 s, a hang
  // guard for a loaded machine).
  for (int i = 0; i < 3000 && active_ > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (listenFd_ >= 0) {
    close(listenFd_);
    listenFd_ = -1;
  }
}

void LinePeer::acceptLoop() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    // accept alone would block without ever seeing stop_, so it is called only once a connection
    // is waiting.
    if (poll(&p, 1, 20) <= 0) continue;
    int fd = accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ++connections_;
    // Counted before the thread starts; otherwise stop or linesWhenIdle could see zero while a
    // connection is just being set up.
    ++active_;
    std::thread([this, fd] {
      serve(fd);
      --active_;
    }).detach();
  }
}

// Collects bytes until a newline, so a line may arrive over several reads and one read may hold
// several lines, answered in order.
void LinePeer::serve(int fd) {
  std::string line;
  char buf[4096];
  bool open = true;
  while (open && !stop_) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, 20);
    if (r <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && open; ++i) {
      if (buf[i] != '\n') {
        line.push_back(buf[i]);
        continue;
      }
      bool closeIt = false;
      long flood = 0;
      std::string reply = answer(line, &closeIt, &flood);
      line.clear();
      // An empty reply sends nothing and leaves the connection open, so the client is the one to
      // close it.
      if (closeIt || (!reply.empty() && !sendAll(fd, reply))) open = false;
      // The reply has already announced the zeros, so they must follow it directly.
      if (open && flood > 0) open = sendZeros(fd, flood, stop_);
    }
  }
  close(fd);
}

// Logs the line, then picks the reply: a script with uses left wins over stored contents. closeIt
// tells serve to drop the connection, and flood how many zero bytes to send after the reply.
std::string LinePeer::answer(const std::string& line, bool* closeIt, long* flood) {
  *flood = 0;
  std::vector<std::string> f = split(line);
  std::string kind = f[0];
  // Lines of these two kinds are scripted by their second field as well, so "GS,CHDT" can fail
  // while "GS,CHPR" still works.
  if ((kind == "GS" || kind == "GT") && f.size() > 1) kind += "," + f[1];
  int wait = 0;
  std::unique_lock<std::mutex> lock(m_);
  lines_.push_back(line);
  auto d = delays_.find(kind);
  if (d != delays_.end()) wait = d->second;
  auto sc = scripts_.find(kind);
  if (sc != scripts_.end() && sc->second.times > 0) {
    --sc->second.times;
    if (sc->second.close) {
      *closeIt = true;
      return "";
    }
    // 0 is a valid flood that announces no bytes, so -1 marks a script without one. Neither this
    // reply nor a close is held up by delay.
    if (sc->second.flood >= 0) {
      *flood = sc->second.flood;
      return okReply(sc->second.body) + "," + std::to_string(sc->second.flood) + ",";
    }
    // The tail comes after the counted reply, so the client finds bytes that the length does not
    // cover.
    std::string r = refusalReply(sc->second.status, sc->second.body) + sc->second.tail;
    // Sleeping with the lock held would stall the other connections and the test's own calls.
    lock.unlock();
    if (wait) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    return r;
  }
  std::string reply;
  if (kind == "OP" || kind == "CF") {
    reply = okReply("");
  } else if (kind == "CL") {
    return "";
  } else if (kind == "SF") {
    // Sends the file picked by the latest successful GF, on whichever connection it came. Here the
    // bytes are part of the first length: 5 bytes give "8,OK," and then the bytes. Without an
    // earlier GF the reply is "3,OK,".
    auto it = files_.find("last");
    std::string bytes = it == files_.end() ? "" : it->second.second;
    reply = std::to_string(3 + bytes.size()) + ",OK," + bytes;
  } else if (kind == "GF" && f.size() >= 5) {
    // GF,\\host\path,diag,shot,sub
    std::string where = f[1];
    // Drops the host and keeps what follows the last backslash. Without a backslash rfind gives
    // npos, and adding 1 wraps to 0, so the whole field is used.
    std::string path = where.substr(where.rfind('\\') + 1);
    std::string k = key(path, f[2], unsigned(std::stoul(f[3])), unsigned(std::stoul(f[4])), "file");
    auto it = files_.find(k);
    if (it == files_.end()) {
      reply = refusalReply("NG", "x,20002,Shot (channel?) file not found");
    } else {
      // "last" can't collide with a real entry, because those keys begin with "file|".
      files_["last"] = it->second;
      reply = okReply("Length=" + std::to_string(it->second.second.size()) +
                      ",CommonPath=" + it->second.first);
    }
  } else if ((f[0] == "GS" || f[0] == "GT") && f.size() >= 6) {
    std::string where = f[2];
    std::string path = where.substr(where.rfind('\\') + 1);
    const std::string& diag = f[3];
    unsigned shot = unsigned(std::stoul(f[4])), sub = unsigned(std::stoul(f[5]));
    std::string rest;
    // Joins the remaining fields again, commas included, to get the extra part of the key: fields
    // 3 and 7 become "3,7", as setFrame and setSegment write it.
    for (size_t i = 6; i < f.size(); ++i) rest += (i > 6 ? "," : "") + f[i];
    const std::string& what = f[1];
    if (what == "STPR") {
      auto it = texts_.find(key(path, diag, shot, sub, "shot"));
      reply = it == texts_.end() ? refusalReply("NG", "x,20002,Shot (channel?) file not found")
                                 : okReplyWithData("", it->second);
    } else if (what == "CHPR") {
      auto it = texts_.find(key(path, diag, shot, sub, "ch", rest));
      reply = it == texts_.end() ? refusalReply("NG", "x,20003,Channel parameter not found")
                                 : okReplyWithData("", it->second);
    } else if (what == "SNPR") {
      auto it = signals_.find(key(path, diag, shot, sub, "sig", rest));
      reply = it == signals_.end()
                  ? refusalReply("NG", "x,20105,Not found SignalName")
                  : okReplyWithData("ChannelNumber=" + std::to_string(it->second.first),
                                    it->second.second);
    } else {
      // Any second field not handled above and other than CHDT or SGDT is looked up as a frame.
      const char* kindKey = what == "CHDT" ? "data" : what == "SGDT" ? "seg" : "frame";
      int missing = what == "CHDT" ? 20004 : what == "SGDT" ? 20008 : 20005;
      auto it = blobs_.find(key(path, diag, shot, sub, kindKey, rest));
      if (it == blobs_.end())
        reply = refusalReply("NG", "x," + std::to_string(missing) + ",not found");
      else if (f[0] == "GT")
        reply = okReply(blobAck(it->second, true));
      else
        reply = okReplyWithData(blobAck(it->second, what == "FRDT"), it->second.bytes);
    }
  } else {
    reply = refusalReply("NG", "x,10005,Illegal command protocol");
  }
  lock.unlock();
  if (wait) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
  return reply;
}

void LinePeer::setShotText(const std::string& path, const std::string& diag, unsigned shot,
                           unsigned sub, const std::string& text) {
  std::lock_guard<std::mutex> lock(m_);
  texts_[key(path, diag, shot, sub, "shot")] = text;
}

// With a signal name the text is stored twice, and SNPR then returns the channel number along with
// it.
void LinePeer::setChText(const std::string& path, const std::string& diag, unsigned shot,
                         unsigned sub, int ch, const std::string& text, const std::string& signal) {
  std::lock_guard<std::mutex> lock(m_);
  texts_[key(path, diag, shot, sub, "ch", std::to_string(ch))] = text;
  if (!signal.empty()) signals_[key(path, diag, shot, sub, "sig", signal)] = {ch, text};
}

void LinePeer::setData(const std::string& path, const std::string& diag, unsigned shot,
                       unsigned sub, int ch, const Blob& b) {
  std::lock_guard<std::mutex> lock(m_);
  blobs_[key(path, diag, shot, sub, "data", std::to_string(ch))] = b;
}

void LinePeer::setSegment(const std::string& path, const std::string& diag, unsigned shot,
                          unsigned sub, int ch, int seg, const Blob& b) {
  std::lock_guard<std::mutex> lock(m_);
  blobs_[key(path, diag, shot, sub, "seg", std::to_string(ch) + "," + std::to_string(seg))] = b;
}

void LinePeer::setFrame(const std::string& path, const std::string& diag, unsigned shot,
                        unsigned sub, int ch, int frame, const Blob& b) {
  std::lock_guard<std::mutex> lock(m_);
  blobs_[key(path, diag, shot, sub, "frame", std::to_string(ch) + "," + std::to_string(frame))] = b;
}

// commonPath goes out in the reply to GF, the bytes only in the SF that follows.
void LinePeer::setFile(const std::string& path, const std::string& diag, unsigned shot,
                       unsigned sub, const std::string& commonPath, const std::string& bytes) {
  std::lock_guard<std::mutex> lock(m_);
  files_[key(path, diag, shot, sub, "file")] = {commonPath, bytes};
}

void LinePeer::refuse(const std::string& kind, int code, int times, const std::string& message) {
  refuseRaw(kind, "NG", "x," + std::to_string(code) + "," + message, times);
}

// Replaces the whole script of that kind. Status and body are sent as given, so replies that
// refuse can't form are possible too.
void LinePeer::refuseRaw(const std::string& kind, const std::string& status,
                         const std::string& body, int times, const std::string& tail) {
  std::lock_guard<std::mutex> lock(m_);
  Script& s = scripts_[kind];
  s.times = times;
  s.status = status;
  s.body = body;
  s.tail = tail;
  s.close = false;
  s.flood = -1;
}

// ack is the text before the announced size. The zeros are produced while sending, so a large
// count needs no matching memory.
void LinePeer::flood(const std::string& kind, const std::string& ack, long bytes, int times) {
  std::lock_guard<std::mutex> lock(m_);
  Script& s = scripts_[kind];
  s.times = times;
  s.status = "OK";
  s.body = ack;
  s.tail.clear();
  s.close = false;
  s.flood = bytes;
}

// Leaves status and body untouched, since they are not read while close is set.
void LinePeer::closeOn(const std::string& kind, int times) {
  std::lock_guard<std::mutex> lock(m_);
  Script& s = scripts_[kind];
  s.times = times;
  s.close = true;
  s.flood = -1;
}

// Holds until replaced, and 0 switches it off. It applies to normal replies and refusals alike.
void LinePeer::delay(const std::string& kind, int ms) {
  std::lock_guard<std::mutex> lock(m_);
  delays_[kind] = ms;
}

std::vector<std::string> LinePeer::lines() const {
  std::lock_guard<std::mutex> lock(m_);
  return lines_;
}

// Idle means that no connection is open, so a client that stays connected uses up the full
// timeout. The lines logged so far are returned either way.
std::vector<std::string> LinePeer::linesWhenIdle(int timeoutMs) const {
  for (int waited = 0; waited < timeoutMs && active_ > 0; waited += 5)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return lines();
}

// A match must end at a comma or at the end of the line: "GS" counts "GS,CHDT,..." but "G" does
// not.
int LinePeer::count(const std::string& kind) const {
  std::lock_guard<std::mutex> lock(m_);
  int n = 0;
  for (const std::string& l : lines_)
    if (l.compare(0, kind.size(), kind) == 0 && (l.size() == kind.size() || l[kind.size()] == ','))
      ++n;
  return n;
}

// Forgets the logged lines only; contents, scripts and delays remain.
void LinePeer::clear() {
  std::lock_guard<std::mutex> lock(m_);
  lines_.clear();
}
