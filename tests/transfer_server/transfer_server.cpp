/*
 * Runs a loopback TCP server that answers requests for archived shots and can spoil chosen replies
 * by fault rules. After start() the accept thread gives each connection its own thread in serve(),
 * which reads a command, logs it, looks for a matching fault and builds the reply with answer().
 * Without a fault the reply goes out through CFerrydComm; with one it is altered or sent piecewise
 * as raw bytes. mutex_ guards the fault list, request log and the socket and thread maps, while
 * the archive mount point has its own process-wide lock. stop() ends the threads in a fixed order
 * and also runs from the destructor.
 */
#include "transfer_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <shared_mutex>
#include <sstream>

#include "CFerrydComm.h"
#include "CParamSet.h"
#include "CZipShot.h"
#include "sample_shots.h"
#include "voridevedoz.h"

namespace ferryd_test {

namespace {

// The archive mount point is process-wide: archives of one root open side by side, a
// server of another root waits until it may set its own.
std::shared_mutex g_mountMutex;
std::string g_mountRoot;  // guarded by g_mountMutex

// The words a fault text may use for its kind. They are matched exactly, case included, and
// parseFaults rejects a line whose word is not in this table.
const std::pair<const char*, FaultKind> kKindNames[] = {
    {"stall_before_reply", FaultKind::StallBeforeReply},
    {"stall_after_header", FaultKind::StallAfterHeader},
    {"stall_mid_body", FaultKind::StallMidBody},
    {"one_byte_writes", FaultKind::OneByteWrites},
    {"truncate_body", FaultKind::TruncateBody},
    {"truncate_data", FaultKind::TruncateData},
    {"close_at_header_byte", FaultKind::CloseAtHeaderByte},
    {"reset", FaultKind::Reset},
    {"garbage_header", FaultKind::GarbageHeader},
    {"overlong_header", FaultKind::OverlongHeader},
    {"wrong_n", FaultKind::WrongN},
    {"wrong_l", FaultKind::WrongL},
    {"no_data_part", FaultKind::NoDataPart},
    {"refuse", FaultKind::Refuse},
    {"refuse_no_comma", FaultKind::RefuseNoComma},
    {"lower_ok", FaultKind::LowerOk},
    {"wrong_data_length", FaultKind::WrongDataLength},
    {"other_channel", FaultKind::OtherChannel},
    {"reset_in_data", FaultKind::ResetInData},
    {"close_in_data", FaultKind::CloseInData},
    {"stall_in_data", FaultKind::StallInData},
    {"corrupt_data", FaultKind::CorruptData},
    {"cut_data", FaultKind::CutData},
};

// One reply before it becomes bytes. replyBytes turns it into "N,status,body", followed by
// ",L,data" when hasData is set.
struct Reply {
  std::string status = "OK";
  std::string body;
  // Kept apart from data.empty(), because a data part of zero bytes is still announced as ",0,".
  bool hasData = false;
  std::string data;
  bool message = false;  // body is a message text sent with sendOKmsg
};

// The table ends at the row with code 0, so code 0 itself gets the fallback text as well.
const char* codeText(int code) {
  for (const retrieve_message_row* row = _Ferryd_code_mes; row->code != 0; ++row)
    if (row->code == code) return row->text;
  return "Unknown return code";
}

// The body repeats the command word, so a missing channel asked with GS gives "GS,20004," and then
// the text of the code.
Reply refusal(const std::string& kind, int code) {
  Reply r;
  r.status = "NG";
  r.body = kind + "," + std::to_string(code) + "," + codeText(code);
  return r;
}

// Keeps what follows the last backslash: "a\b\vol1" gives "vol1", and a name without a backslash
// stays whole.
std::string mediaOf(const std::string& pathField) {
  const std::size_t slash = pathField.rfind('\\');
  return slash == std::string::npos ? pathField : pathField.substr(slash + 1);
}

// Picks the reader by whether the archive was opened as a zip file. The buffer belongs to this
// function and is freed on both paths; *out is left as it was on failure.
bool readEntry(CZipShot& zip, const std::string& name, std::string* out) {
  char* buffer = nullptr;
  unsigned long length = 0;
  const int rc = zip.IsOpenedZipForRead() ? zip.readWithUncompress(name.c_str(), &buffer, &length)
                                          : zip.readWithoutZip(name.c_str(), &buffer, &length);
  if (rc != 0) {
    delete[] buffer;
    return false;
  }
  out->assign(buffer ? buffer : "", length);
  delete[] buffer;
  return true;
}

// Decoded length of a zlib stream, for loose zlib files that carry no raw size.
long zlibLength(const std::string& z) {
  // Decodes into a scratch buffer that is overwritten each round and only counts the output. The
  // loop ends at the end of the stream or at an error, so a cut stream gives the length decoded up
  // to there.
  z_stream s{};
  if (inflateInit(&s) != Z_OK) return 0;
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(z.data()));
  s.avail_in = static_cast<uInt>(z.size());
  char out[65536];
  long total = 0;
  int rc;
  do {
    s.next_out = reinterpret_cast<Bytef*>(out);
    s.avail_out = sizeof out;
    rc = inflate(&s, Z_NO_FLUSH);
    total += static_cast<long>(sizeof out - s.avail_out);
  } while (rc == Z_OK);
  inflateEnd(&s);
  return total;
}

const char* methodOf(int kind) {
  switch (kind) {
    case 1: return "ZLIB";
    case 2: return "JPEG-LS";
    case 3: return "GZIP";
    default: return "NONE";
  }
}

// A recorded raw size wins; 0 means none is known. Then only kind 1 is decoded to be measured, and
// any other kind reports its stored size, which readData may replace for frames.
long rawLength(int kind, const std::string& bytes, unsigned long rawSize) {
  if (rawSize) return static_cast<long>(rawSize);
  if (kind == 1) return zlibLength(bytes);
  return static_cast<long>(bytes.size());
}

std::string joinFields(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "," : "") + fields[i];
  return line;
}

// True only when all bytes went out. MSG_NOSIGNAL turns a write to a closed peer into an error
// instead of a SIGPIPE that would end the process.
bool sendRaw(int fd, const std::string& bytes) {
  return CFerrydComm::sendWithOutINTR(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<long>(bytes.size());
}

// The archive of one sub-shot, opened for reading (a zip file or its loose entry files).
void openArchive(CZipShot& zip, const std::string& root, const std::string& media,
                 const std::string& diag, unsigned shot, unsigned sub) {
  {
    // Held until the archive is open, so that no other server can change the mount point in
    // between. Sessions on the same root share the lock.
    std::shared_lock<std::shared_mutex> lock(g_mountMutex);
    if (g_mountRoot == root) {
      zip.OpenForRead(media.c_str(), diag.c_str(), shot, sub);
      return;
    }
  }
  // A shared lock cannot be upgraded, so the block above has released it first. Setting the root
  // and opening happen under one exclusive lock, or another root could slip in between.
  std::unique_lock<std::shared_mutex> lock(g_mountMutex);
  CZipShot::setMountPoint(root.c_str());
  g_mountRoot = root;
  zip.OpenForRead(media.c_str(), diag.c_str(), shot, sub);
}

// A connection keeps the archive it read last: the next request mostly asks it again.
struct Session {
  // Set by an accepted OP; until then answer() refuses the other commands with 10004.
  bool opened = false;
  // Full path found by the last successful GF, which a following SF sends.
  std::string lastFile;
  std::unique_ptr<CZipShot> zip;
  std::string zipKey;

  CZipShot& archive(const std::string& root, const std::string& media, const std::string& diag,
                    unsigned shot, unsigned sub) {
    // The newlines keep neighbouring fields apart, so that "a" with "bc" and "ab" with "c" give
    // different keys. The root is left out because a session serves a single server and its one
    // root.
    const std::string key =
        media + "\n" + diag + "\n" + std::to_string(shot) + "\n" + std::to_string(sub);
    if (!zip || key != zipKey) {
      zip.reset(new CZipShot);
      openArchive(*zip, root, media, diag, shot, sub);
      zipKey = key;
    }
    return *zip;
  }
};

// One data entry of an archive as the server sends it.
bool readData(CZipShot& zip, const std::string& kind, int ch, int item, ArchivedData* out) {
  // Filled by the archive call with an allocated string that this function must delete, on failure
  // too.
  std::string* bytes = nullptr;
  int dataKind = 0;
  unsigned long rawSize = 0;
  int rc;
  if (kind == "CHDT")
    rc = zip.GetChannelDataWithRAW(ch, &bytes, &dataKind, &rawSize);
  else if (kind == "SGDT")
    rc = zip.GetSegmentDataWithRAW(ch, item, &bytes, &dataKind, &rawSize);
  else if (kind == "FRDT")
    rc = zip.GetFrameDataWithRAW(ch, item, &bytes, &dataKind, &rawSize);
  else
    return false;
  if (rc != 0 || !bytes) {
    delete bytes;
    return false;
  }
  out->bytes.swap(*bytes);
  delete bytes;
  out->method = methodOf(dataKind);
  out->dataLength = rawLength(dataKind, out->bytes, rawSize);
  // A frame's image type and size come from its channel's parameter text. If that entry cannot be
  // read, params stays empty and so do the three texts.
  if (kind == "FRDT") {
    std::string params;
    readEntry(zip, zip.channelParamName(ch), &params);
    const std::string frameBytes = paramValue(params, "FrameByteSize");
    // The stored size of a JPEG-LS frame says nothing about its decoded size, so FrameByteSize
    // replaces it when present: "131072" gives 131072 however small the frame was packed.
    if (dataKind == 2 && !frameBytes.empty()) out->dataLength = std::atol(frameBytes.c_str());
    out->imageType = paramValue(params, "ImageType");
    out->widthText = paramValue(params, "AcquisitionWindowWidth");
    out->heightText = paramValue(params, "AcquisitionWindowHeight");
  }
  return true;
}

// Answers one request of a data kind (GS or GT) from the archive.
Reply answerData(const std::string& root, const std::vector<std::string>& f, Session* session) {
  const std::string family = f[0];
  // GT gets the same acknowledgement as GS, only without the data part.
  const bool withData = family == "GS";
  const std::string kind = f[1];
  const std::string media = mediaOf(f[2]);
  const std::string& diag = f[3];
  const unsigned shot = static_cast<unsigned>(std::strtoul(f[4].c_str(), nullptr, 10));
  const unsigned sub = static_cast<unsigned>(std::strtoul(f[5].c_str(), nullptr, 10));
  // Number of fields after the first six: none for STPR, channel and item for FRDT and SGDT, one
  // for the rest. An FRDT request therefore needs 8 fields. An unknown kind with 7 fields passes
  // this check and is refused further down with 10007.
  const std::size_t extra = kind == "STPR" ? 0 : (kind == "FRDT" || kind == "SGDT") ? 2 : 1;
  if (f.size() != 6 + extra) return refusal(family, 10002);

  CZipShot& zip = session->archive(root, media, diag, shot, sub);
  Reply r;
  auto withParams = [&](const std::string& params, const std::string& ack) {
    r.body = ack;
    if (withData) {
      r.hasData = true;
      r.data = params;
    }
    return r;
  };
  // For SNPR field 6 is a signal name, so ch has no meaning there and is not used.
  const int ch = extra ? std::atoi(f[6].c_str()) : 0;
  std::string text;
  if (kind == "STPR") {
    if (!readEntry(zip, zip.shotParamName(), &text)) return refusal(family, 20001);
    return withParams(text, "");
  }
  if (kind == "CHPR") {
    if (!readEntry(zip, zip.channelParamName(ch), &text)) return refusal(family, 20003);
    return withParams(text, "");
  }
  // Searches the parameter texts of channels 1 to 256 and takes the first with this signal name.
  // Channels without an entry are skipped, so gaps in the numbering do no harm. The
  // acknowledgement tells the client which channel it was.
  if (kind == "SNPR") {
    for (int c = 1; c <= 256; ++c) {
      if (!readEntry(zip, zip.channelParamName(c), &text)) continue;
      if (paramValue(text, "SignalName") == f[6])
        return withParams(text, "ChannelNumber=" + std::to_string(c));
    }
    return refusal(family, 20105);
  }
  const int notFound = kind == "CHDT" ? 20004 : kind == "SGDT" ? 20008 : 20005;
  if (kind != "CHDT" && kind != "SGDT" && kind != "FRDT") return refusal(family, 10007);
  ArchivedData d;
  if (!readData(zip, kind, ch, extra == 2 ? std::atoi(f[7].c_str()) : 0, &d))
    return refusal(family, notFound);
  // For example "DataLength=2000,CompLength=1200,CompressionMethod=ZLIB". This must be built
  // before d.bytes is moved into the reply, because CompLength is taken from it.
  std::ostringstream ack;
  ack << "DataLength=" << d.dataLength << ",CompLength=" << d.bytes.size()
      << ",CompressionMethod=" << d.method;
  if (kind == "FRDT")
    ack << ",ImageType=" << d.imageType << ",Frame_X=" << d.widthText
        << ",Frame_Y=" << d.heightText;
  r.body = ack.str();
  if (withData) {
    r.hasData = true;
    r.data = std::move(d.bytes);
  }
  return r;
}

// Builds the reply to one command; f must hold at least the command word. CL does not come here,
// as serve() ends the connection on it.
Reply answer(const std::string& root, const std::vector<std::string>& f, Session* session) {
  const std::string& cmd = f[0];
  if (cmd == "OP") {
    if (f.size() != 3) return refusal(cmd, 10002);
    if (f[1] != "1.0.0" && f[1] != "2.0.0") return refusal(cmd, 10001);
    // A second OP is refused, but only after its field count and version have passed, so a bad
    // version gets 10001 even in an open session.
    if (session->opened) return refusal(cmd, 10003);
    session->opened = true;
    Reply r;
    r.message = true;
    r.body = "Ferryd test server";
    return r;
  }
  if (!session->opened) return refusal(cmd, 10004);
  // Echoes the setting as "name=value" and stores nothing.
  if (cmd == "CF") {
    if (f.size() != 3) return refusal(cmd, 10002);
    Reply r;
    r.message = true;
    r.body = f[1] + "=" + f[2];
    return r;
  }
  if (cmd == "GS" || cmd == "GT") {
    // answerData reads fields 0 to 5 before it checks the exact count, so they must exist here.
    if (f.size() < 6) return refusal(cmd, 10002);
    return answerData(root, f, session);
  }
  if (cmd == "GF") {
    if (f.size() != 5) return refusal(cmd, 10002);
    std::string common;
    CZipShot::CreateCommonPath(&common, f[2].c_str(),
                               static_cast<unsigned>(std::strtoul(f[3].c_str(), nullptr, 10)),
                               static_cast<unsigned>(std::strtoul(f[4].c_str(), nullptr, 10)));
    const std::string full = root + "/" + mediaOf(f[1]) + "/" + common;
    struct stat st {};
    // When the file is missing, lastFile keeps its earlier value and a later SF still sends the
    // earlier file.
    if (stat(full.c_str(), &st) != 0) return refusal(cmd, 20002);
    session->lastFile = full;
    Reply r;
    r.body = "Length=" + std::to_string(st.st_size) + ",CommonPath=" + common;
    return r;
  }
  // The file travels as the body, not as a data part, so the leading length N covers it.
  if (cmd == "SF") {
    std::ifstream in(session->lastFile, std::ios::binary);
    if (session->lastFile.empty() || !in) return refusal(cmd, 20002);
    Reply r;
    r.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return r;
  }
  if (cmd == "VN" || cmd == "??" || cmd == "SD" || cmd == "AB") {
    Reply r;
    r.message = true;
    r.body = cmd == "VN" ? "Ferryd test server 1.0" : cmd;
    return r;
  }
  return refusal(cmd, 10005);
}

// N counts the status, one comma and the body, but not the data part: "OK" with "DataLength=8" is
// 2 + 1 + 12, so the reply starts "15,OK,DataLength=8". A non-empty n or l is written in place of
// the true length.
std::string replyBytes(const Reply& r, const std::string& n, const std::string& l) {
  const std::string body = r.message ? r.body + "\n" : r.body;
  std::string bytes = (n.empty() ? std::to_string(r.status.size() + 1 + body.size()) : n) + "," +
                      r.status + "," + body;
  if (r.hasData) bytes += "," + (l.empty() ? std::to_string(r.data.size()) : l) + "," + r.data;
  return bytes;
}

// A data part offset of a fault: k bytes, or p percent of size with "p%"; at most size.
std::size_t dataOffset(const std::string& value, std::size_t size) {
  // atol stops at the percent sign, so "50%" of 1001 bytes gives 500. Percentages above 100 count
  // as 100, and an empty, negative or non-numeric value gives 0.
  const long n = std::atol(value.c_str());
  if (n <= 0) return 0;
  const std::size_t k = !value.empty() && value.back() == '%'
                            ? size * static_cast<std::size_t>(std::min(n, 100L)) / 100
                            : static_cast<std::size_t>(n);
  return std::min(k, size);
}

// Length up to and including the comma after the status: "15,OK," is 6, the 2 digits, the 2
// letters and 2 commas.
std::size_t headerLength(const Reply& r) {
  const std::string body = r.message ? r.body + "\n" : r.body;
  return std::to_string(r.status.size() + 1 + body.size()).size() + r.status.size() + 2;
}

}  // namespace

// Channel 0 stands for the shot's own parameters. The archive is opened afresh here, so no running
// server or session is needed.
bool archivedText(const std::string& root, const std::string& media, const std::string& diag,
                  unsigned shot, unsigned sub, int ch, std::string* text) {
  CZipShot zip;
  openArchive(zip, root, media, diag, shot, sub);
  return readEntry(zip, ch == 0 ? zip.shotParamName() : zip.channelParamName(ch), text);
}

// Goes through the same readData as the server, so method and length agree with what a reply would
// announce.
bool archivedData(const std::string& root, const std::string& media, const std::string& diag,
                  unsigned shot, unsigned sub, const std::string& kind, int ch, int item,
                  ArchivedData* out) {
  CZipShot zip;
  openArchive(zip, root, media, diag, shot, sub);
  return readData(zip, kind, ch, item, out);
}

bool faultKindFromName(const std::string& name, FaultKind* kind) {
  for (const auto& k : kKindNames)
    if (name == k.first) {
      *kind = k.second;
      return true;
    }
  return false;
}

TransferServer::TransferServer(Options options) : options_(std::move(options)) {}

// The threads use this object, so they must be joined before its members are destroyed.
TransferServer::~TransferServer() { stop(); }

bool TransferServer::start() {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname below finds out which one it was.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listenFd_, 16) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(listenFd_);
    listenFd_ = -1;
    return false;
  }
  port_ = ntohs(a.sin_port);
  if (!options_.portFile.empty()) {
    const std::string tmp = options_.portFile + ".tmp";
    // The temporary stream is closed at the end of this statement, before the rename. A process
    // waiting for the port file therefore finds it complete or not at all.
    std::ofstream(tmp) << port_ << "\n";
    std::rename(tmp.c_str(), options_.portFile.c_str());
  }
  lastActivity_ = std::chrono::steady_clock::now();
  acceptThread_ = std::thread([this] { acceptLoop(); });
  return true;
}

void TransferServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 100 ms limit bounds how long a set stopping_ goes unnoticed.
    const int r = poll(&p, 1, 100);
    if (r <= 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Idle time is judged only when no connection is waiting and none is live. On expiry the
      // loop ends itself and wakes waitUntilStopped; stop() is still needed to join the thread.
      if (options_.idleSeconds > 0 && liveSockets_.empty() &&
          std::chrono::steady_clock::now() - lastActivity_ >
              std::chrono::seconds(options_.idleSeconds)) {
        stopping_ = true;
        wake_.notify_all();
      }
      continue;
    }
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::vector<std::thread> ended;
    {
      // Finished threads are only moved out under the lock and joined after it, so one still
      // winding down does not hold up others that need mutex_.
      std::lock_guard<std::mutex> lock(mutex_);
      for (int o : ended_) {
        ended.push_back(std::move(threads_[o]));
        threads_.erase(o);
      }
      ended_.clear();
      // Ordinals start at 1 and are not reused, which leaves 0 free to mean "any connection" in a
      // fault.
      const int ordinal = ++connections_;
      liveSockets_[ordinal] = fd;
      lastActivity_ = std::chrono::steady_clock::now();
      // Started while the lock is held: serve() needs mutex_ to report its end, so the map entry
      // exists before ended_ can name it.
      threads_[ordinal] = std::thread([this, ordinal, fd] { serve(ordinal, fd); });
    }
    for (std::thread& t : ended)
      if (t.joinable()) t.join();
  }
}

void TransferServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
  }
  // The accept thread must be gone first, or it could add a connection after the sockets below
  // have been shut down.
  if (acceptThread_.joinable()) acceptThread_.join();
  std::map<int, std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Wakes every connection out of its wait for a command or a stall.
    for (const auto& live : liveSockets_) shutdown(live.second, SHUT_RDWR);
    threads.swap(threads_);
    ended_.clear();
  }
  // Joined without the lock, because each serve() takes mutex_ before it ends; holding it here
  // would deadlock.
  for (auto& t : threads) t.second.join();
  if (listenFd_ >= 0) close(listenFd_);
  listenFd_ = -1;
  stopped_ = true;
}

bool TransferServer::waitUntilStopped(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return wake_.wait_for(lock, limit, [this] { return stopping_.load(); });
}

// Waits the given seconds, or an hour for an empty value, in slices of 50 ms. False means the peer
// has closed or the server is stopping, and the caller then sends nothing more.
bool TransferServer::stall(int fd, const std::string& value) {
  const int seconds = value.empty() ? 3600 : std::atoi(value.c_str());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLRDHUP, 0};
    if (poll(&p, 1, 50) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return false;
  }
  return !stopping_;
}

namespace {

// A negative number sets no condition. The comparison is on text, so 7 matches "7" but not "07",
// and a missing field does not match.
bool fieldMatches(int wanted, const std::vector<std::string>& fields, std::size_t at) {
  if (wanted < 0) return true;
  return at < fields.size() && fields[at] == std::to_string(wanted);
}

}  // namespace

// Takes no lock itself; the caller must hold mutex_, as findFault does. The connection that is
// asking is counted too.
int TransferServer::openPeers() const {
  // A peer that has closed its end counts no more, also before its thread has seen it.
  int n = 0;
  for (const auto& live : liveSockets_) {
    pollfd p{live.second, POLLRDHUP, 0};
    n += !(poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)));
  }
  return n;
}

// The first rule in list order whose conditions all hold wins. Zero for connection or occurrence,
// and an empty command or "*", match anything.
bool TransferServer::findFault(int connection, const std::string& key, int occurrence,
                               const std::vector<std::string>& fields, Fault* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool data = !fields.empty() && (fields[0] == "GS" || fields[0] == "GT");
  for (std::size_t i = 0; i < faults_.size(); ++i) {
    const Fault& f = faults_[i];
    if (f.once && spent_[i]) continue;
    if (f.connection != 0 && f.connection != connection) continue;
    if (!f.command.empty() && f.command != "*" && f.command != key) continue;
    if (f.occurrence != 0 && f.occurrence != occurrence) continue;
    // Only GS and GT requests carry sub-shot, channel and item in fields 5, 6 and 7, so a rule
    // naming one of them passes over other commands.
    if ((f.subShot >= 0 || f.channel >= 0 || f.item >= 0) && !data) continue;
    if (!fieldMatches(f.subShot, fields, 5) || !fieldMatches(f.channel, fields, 6) ||
        !fieldMatches(f.item, fields, 7))
      continue;
    if (f.liveAbove > 0 && openPeers() <= f.liveAbove) continue;
    // Marked only after every condition has held and still under the lock, so two connections
    // cannot both use up the same rule.
    if (f.once) spent_[i] = true;
    *out = f;
    return true;
  }
  return false;
}

void TransferServer::serve(int ordinal, int fd) {
  CFerrydComm comm;
  comm.commandTimeout = options_.commandTimeout;
  comm.setServerSock(fd);
  Session session;
  std::map<std::string, int> occurrences;
  bool reset = false;
  // The peer ended the session (CL, its close, silence or stop): the server's close then
  // resets, so that the peer's end of the connection does not wait out TIME_WAIT on an
  // ephemeral port (a suite's thousands of connections would use the range up).
  bool peerEnded = false;
  while (!stopping_) {
    // count goes in as the size of the array and comes back as the number of fields. Each field is
    // an allocated string that is freed here.
    char* raw[64];
    int count = 64;
    if (!comm.readCMD(&count, raw)) {
      peerEnded = true;
      break;
    }
    std::vector<std::string> f;
    for (int i = 0; i < count; ++i) {
      f.emplace_back(raw[i]);
      delete[] raw[i];
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Logged before the answer is built, so the log also holds CL and requests whose reply is
      // later spoiled or lost.
      requests_.push_back({ordinal, joinFields(f)});
      lastActivity_ = std::chrono::steady_clock::now();
    }
    // Data requests are keyed with their kind, such as "GS,CHDT", others by the command alone.
    // Fault rules compare their command with this key, and occurrences count per key within one
    // connection, from 1.
    const std::string key =
        (f[0] == "GS" || f[0] == "GT") && f.size() > 1 ? f[0] + "," + f[1] : f[0];
    if (key == "CL") {
      peerEnded = true;
      break;
    }
    const int occurrence = ++occurrences[key];
    Fault fault;
    const bool faulted = findFault(ordinal, key, occurrence, f, &fault);
    Reply r;
    if (faulted && fault.kind == FaultKind::OtherChannel && f.size() > 6) {
      // The answer of another channel, as a server that mixed up its files would give it.
      std::vector<std::string> other = f;
      other[6] = fault.value;
      r = answer(options_.root, other, &session);
    } else {
      // The true answer is built for faulted requests as well, so its effect on the session stays:
      // an OP that a fault turns into a refusal still opens the session.
      r = answer(options_.root, f, &session);
    }
    if (!faulted) {
      bool ok;
      if (r.message)
        ok = comm.sendOKmsg(r.body.c_str());
      else if (r.hasData)
        ok = comm.sendOK(r.body.c_str(), static_cast<long>(r.data.size()), r.data.data());
      else
        ok = comm.sendACK(r.status.c_str(), static_cast<long>(r.body.size()), r.body.data());
      if (!ok) break;
      continue;
    }
    // Content faults change the reply; delivery faults change how its bytes go out.
    std::string n, l;
    switch (fault.kind) {
      case FaultKind::Refuse:
        r = refusal(f[0], fault.value.empty() ? 20004 : std::atoi(fault.value.c_str()));
        break;
      case FaultKind::RefuseNoComma:
        r = Reply();
        r.status = "NG";
        r.body = "refused";
        break;
      case FaultKind::LowerOk: r.status = "ok"; break;
      case FaultKind::WrongN: n = fault.value; break;
      // "+5" adds to the true length, so 100 data bytes are announced as 105; a value without the
      // plus is sent as it is.
      case FaultKind::WrongL:
        l = fault.value;
        if (!l.empty() && l[0] == '+')
          l = std::to_string(static_cast<long>(r.data.size()) + std::atol(l.c_str()));
        break;
      case FaultKind::NoDataPart: r.hasData = false; break;
      case FaultKind::CorruptData: {
        // Inverts up to 16 bytes from the offset and keeps the length: "50%" of 1000 bytes changes
        // bytes 500 to 515.
        const std::size_t at = dataOffset(fault.value, r.data.size());
        for (std::size_t i = at; i < at + 16 && i < r.data.size(); ++i)
          r.data[i] = static_cast<char>(~r.data[i]);
        break;
      }
      // L is counted after the cut and matches the bytes sent, while CompLength in the body still
      // gives the uncut size.
      case FaultKind::CutData: r.data.resize(dataOffset(fault.value, r.data.size())); break;
      case FaultKind::WrongDataLength: {
        const std::size_t at = r.body.find("DataLength=");
        if (at != std::string::npos) {
          const std::size_t end = r.body.find(',', at);
          // 11 is the length of "DataLength=", so only the number up to the next comma or the end
          // is replaced. N is worked out afterwards and fits the new body.
          r.body.replace(at + 11, (end == std::string::npos ? r.body.size() : end) - at - 11,
                         fault.value);
        }
        break;
      }
      default: break;
    }
    const std::string bytes = replyBytes(r, n, l);
    const std::size_t header = headerLength(r);
    bool keep = true;
    switch (fault.kind) {
      case FaultKind::StallBeforeReply: keep = stall(fd, fault.value) && sendRaw(fd, bytes); break;
      case FaultKind::StallAfterHeader:
        keep = sendRaw(fd, bytes.substr(0, header)) && stall(fd, fault.value) &&
               sendRaw(fd, bytes.substr(header));
        break;
      case FaultKind::StallMidBody: {
        // Half of all that follows the header, data part included: with a header of 6 and 106
        // bytes in all, the stall comes after byte 56.
        const std::size_t mid = header + (bytes.size() - header) / 2;
        keep = sendRaw(fd, bytes.substr(0, mid)) && stall(fd, fault.value) &&
               sendRaw(fd, bytes.substr(mid));
        break;
      }
      case FaultKind::OneByteWrites:
        for (char c : bytes)
          if (!(keep = sendRaw(fd, std::string(1, c)))) break;
        break;
      case FaultKind::TruncateBody:
        // Sends the header and half the body, then closes; a data part is not reached.
        sendRaw(fd, bytes.substr(0, header + (r.message ? r.body.size() + 1 : r.body.size()) / 2));
        keep = false;
        break;
      case FaultKind::TruncateData:
        // Leaves out half the data and one byte more, so that even a single data byte goes
        // missing: of 100 bytes 49 are sent. A reply without data goes out whole before the close.
        sendRaw(fd, bytes.substr(0, bytes.size() - r.data.size() / 2 - (r.data.empty() ? 0 : 1)));
        keep = false;
        break;
      case FaultKind::ResetInData:
      case FaultKind::CloseInData:
      case FaultKind::StallInData: {
        // The data is the last part of the reply, so its start is found by counting back from the
        // end.
        const std::size_t at =
            bytes.size() - r.data.size() + dataOffset(fault.value, r.data.size());
        keep = sendRaw(fd, bytes.substr(0, at));
        if (fault.kind == FaultKind::StallInData) {
          // The value already gives the offset, so the stall takes the default hour.
          keep = keep && stall(fd, "") && sendRaw(fd, bytes.substr(at));
        } else {
          reset = fault.kind == FaultKind::ResetInData;
          keep = false;
        }
        break;
      }
      case FaultKind::CloseAtHeaderByte:
        // Counts from the first byte of the reply; 0 closes without sending anything, and a count
        // past the end sends it all.
        sendRaw(fd, bytes.substr(0, static_cast<std::size_t>(std::atoi(fault.value.c_str()))));
        keep = false;
        break;
      case FaultKind::Reset:
        reset = true;
        keep = false;
        break;
      case FaultKind::GarbageHeader:
        keep = sendRaw(fd, fault.value.empty() ? "12x,OK," : fault.value);
        break;
      case FaultKind::OverlongHeader: keep = sendRaw(fd, "5," + std::string(200, 'x')); break;
      // Content faults arrive here: the changed reply is sent whole and the connection goes on.
      default: keep = sendRaw(fd, bytes); break;
    }
    if (!keep) break;
  }
  // The lock is held through the close. The socket leaves liveSockets_ before its number can be
  // given out again, so stop() and openPeers() do not touch a stranger's descriptor.
  std::lock_guard<std::mutex> lock(mutex_);
  liveSockets_.erase(ordinal);
  ended_.push_back(ordinal);
  lastActivity_ = std::chrono::steady_clock::now();
  const int own = comm.get_releaseServerSock();
  if (reset || peerEnded) {
    linger lg{1, 0};  // a zero linger time makes close send a reset
    setsockopt(own, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  } else {
    shutdown(own, SHUT_RDWR);
  }
  close(own);
}

// The new rules apply from the next request on, also for open connections, and rules marked once
// may fire again.
void TransferServer::setFaults(std::vector<Fault> faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = std::move(faults);
  spent_.assign(faults_.size(), false);
}

// A line reads connection, command, occurrence, kind, then options and a value in any order: "0
// GS,CHDT 2 stall_mid_body 5 ch=1 once" stalls 5 seconds in the second channel 1 reply, if it is
// also the second GS,CHDT of its connection. Text after "#" is dropped. On an error, rules from
// earlier lines are already in *faults.
bool TransferServer::parseFaults(const std::string& text, std::vector<Fault>* faults,
                                 std::string* error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    Fault f;
    std::string kind;
    if (!(words >> f.connection)) continue;  // blank line
    if (!(words >> f.command >> f.occurrence >> kind) || !faultKindFromName(kind, &f.kind)) {
      if (error) *error = "fault line " + std::to_string(number) + ": " + line;
      return false;
    }
    std::string word;
    bool haveValue = false;
    while (words >> word) {
      auto number = [&](std::size_t from) { return std::atoi(word.c_str() + from); };
      if (word.compare(0, 4, "sub=") == 0) {
        f.subShot = number(4);
      } else if (word.compare(0, 3, "ch=") == 0) {
        f.channel = number(3);
      } else if (word.compare(0, 5, "item=") == 0) {
        f.item = number(5);
      } else if (word.compare(0, 5, "live>") == 0) {
        f.liveAbove = number(5);
      } else if (word == "once") {
        f.once = true;
      } else if (!haveValue) {
        // The first word that is no known option becomes the value; further ones are ignored.
        f.value = word;
        haveValue = true;
      }
    }
    faults->push_back(f);
  }
  return true;
}

bool TransferServer::loadFaults(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  // Parsed into a local list, so a bad file leaves the rules in force unchanged.
  std::vector<Fault> faults;
  if (!parseFaults(text.str(), &faults, error)) return false;
  setFaults(std::move(faults));
  return true;
}

// Returns a copy, so the caller can walk through it while connections go on logging.
std::vector<RequestRecord> TransferServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> TransferServer::requestLines(int connection) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  for (const RequestRecord& r : requests_)
    if (r.connection == connection) lines.push_back(r.line);
  return lines;
}

// Counts a connection until its thread has finished with it, so a peer that has just closed may
// still be included, unlike in openPeers.
int TransferServer::liveConnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(liveSockets_.size());
}

int TransferServer::connectionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

// Empties the log only; connection ordinals and the occurrence counts of open connections run on.
void TransferServer::clearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

}  // namespace ferryd_test
