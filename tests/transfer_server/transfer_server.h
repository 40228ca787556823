// A transfer server for tests and the demo: serves shot archives under a root folder over
// the line protocol, on 127.0.0.1 only, with faults injected on demand.
//
// The root is the mount point: a request's path field names the media by its text after
// the last backslash, so "\\host\vol1" reads root/vol1/<diag>/<range>/<diag>-<shot>-<sub>.zip,
// or the loose entry files of the same archive when there is no zip file.
//
// Every accepted connection runs on its own thread (joined by stop()); every request line is
// recorded. Faults are matched by connection ordinal (1 = first accepted), command key
// ("OP", "CF", "GF", "SF", "GS,CHDT", "GT,FRDT", ...) and occurrence of that key on the
// connection, and optionally by what the request asks for (sub-shot, channel, segment or
// frame) and by how many connections are live: such faults hit the same requests however
// a client spreads them over its connections.
#ifndef FERRYD_TRANSFER_SERVER_H
#define FERRYD_TRANSFER_SERVER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ferryd_test {

enum class FaultKind {
  StallBeforeReply,   // value: seconds (default: until stop or the peer leaves), then reply
  StallAfterHeader,   // header "N,status," then the stall, then the rest
  StallMidBody,       // half of what follows the header, the stall, the rest
  OneByteWrites,      // the whole reply one byte per send
  TruncateBody,       // header and half the body, then close
  TruncateData,       // everything but the second half of the data part, then close
  CloseAtHeaderByte,  // value k: the first k bytes of the reply, then close
  Reset,              // close with a reset instead of replying
  GarbageHeader,      // value (default "12x,OK,") in place of the header
  OverlongHeader,     // 200 bytes without a second comma
  WrongN,             // value replaces N (e.g. "-5", "1", 30 digits)
  WrongL,             // value replaces L of the data part ("+k": the real L plus k)
  NoDataPart,         // the reply without its data part; the connection stays open
  Refuse,             // value: server code (default 20004); refusal with its table text
  RefuseNoComma,      // a refusal whose body holds no comma
  LowerOk,            // status "ok" in place of "OK"
  WrongDataLength,    // value replaces DataLength of the acknowledgement
  OtherChannel,       // value: the channel whose answer is given in place of the one asked
  // Faults inside the data part at an offset: value k bytes, or "p%" of the data part.
  ResetInData,  // everything up to data part byte k, then close with a reset
  CloseInData,  // everything up to data part byte k, then close
  StallInData,  // everything up to data part byte k, a stall until the peer leaves, the rest
  CorruptData,  // 16 data part bytes from byte k inverted
  CutData,      // the data part cut to its first k bytes, L saying k
};

struct Fault {
  int connection = 0;   // 0: every connection
  std::string command;  // "" or "*": every command
  int occurrence = 0;   // 0: every occurrence
  FaultKind kind = FaultKind::Refuse;
  std::string value;
  // Request fields that must match (-1: any): the real sub-shot, the channel, and the
  // segment or frame.
  int subShot = -1;
  int channel = -1;
  int item = -1;
  int liveAbove = 0;  // > 0: only while more peers than this keep a connection open
  bool once = false;  // fires on the first matching request only (after setFaults)
};

// One data entry of an archive as the server sends it.
struct ArchivedData {
  std::string bytes;   // as stored (compressed)
  std::string method;  // "ZLIB", "GZIP", "JPEG-LS" or "NONE"
  long dataLength = 0;
  std::string imageType, widthText, heightText;  // frames
};

// The archive entries the server answers from: the shot's (ch 0) or a channel's
// parameter text, and channel data ("CHDT"), a segment ("SGDT") or a frame ("FRDT").
bool archivedText(const std::string& root, const std::string& media, const std::string& diag,
                  unsigned shot, unsigned sub, int ch, std::string* text);
bool archivedData(const std::string& root, const std::string& media, const std::string& diag,
                  unsigned shot, unsigned sub, const std::string& kind, int ch, int item,
                  ArchivedData* out);

struct RequestRecord {
  int connection;
  std::string line;  // the fields joined by commas, without the line end
};

class TransferServer {
 public:
  struct Options {
    std::string root;         // mount point of the archives
    std::string portFile;     // when set, the port is written there once listening
    int idleSeconds = 0;      // stop after this long without a connection (0: never)
    int commandTimeout = 30;  // seconds a connection may stay silent
  };

  explicit TransferServer(Options options);
  ~TransferServer();
  TransferServer(const TransferServer&) = delete;
  TransferServer& operator=(const TransferServer&) = delete;

  // Listens on 127.0.0.1, port 0; false when that fails.
  bool start();
  int port() const { return port_; }
  // Stops accepting, wakes every stalled connection, joins every thread. Idempotent.
  void stop();
  bool stopped() const { return stopped_; }
  // Blocks until stop() or the idle limit ends the server, at most the given time.
  bool waitUntilStopped(std::chrono::milliseconds limit);

  void setFaults(std::vector<Fault> faults);
  // Lines of "connection command occurrence kind [value] [sub=N] [ch=N] [item=N]
  // [live>N] [once]"; '#' starts a comment.
  static bool parseFaults(const std::string& text, std::vector<Fault>* faults, std::string* error);
  bool loadFaults(const std::string& path, std::string* error);

  std::vector<RequestRecord> requests() const;
  std::vector<std::string> requestLines(int connection) const;
  int connectionCount() const;
  // Connections being served now.
  int liveConnections() const;
  void clearRequests();

 private:
  void acceptLoop();
  void serve(int ordinal, int fd);
  bool stall(int fd, const std::string& value);
  // Live connections whose peer has not closed its end (under mutex_).
  int openPeers() const;
  // A one-off fault that matches is spent by the match.
  bool findFault(int connection, const std::string& key, int occurrence,
                 const std::vector<std::string>& fields, Fault* out);

  Options options_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> stopped_{false};
  std::thread acceptThread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Fault> faults_;
  std::vector<bool> spent_;  // per fault: a one-off fault that has fired
  std::vector<RequestRecord> requests_;
  std::map<int, std::thread> threads_;  // ordinal -> its thread, until joined
  // Ordinals whose thread has ended its session: joined by the accept loop, so that a
  // server serving thousands of connections does not keep thousands of ended threads.
  std::vector<int> ended_;
  std::map<int, int> liveSockets_;  // ordinal -> descriptor, while served
  int connections_ = 0;
  std::chrono::steady_clock::time_point lastActivity_;
};

// Names of the fault kinds as the fault files write them ("stall_before_reply", ...).
bool faultKindFromName(const std::string& name, FaultKind* kind);

}  // namespace ferryd_test

#endif
