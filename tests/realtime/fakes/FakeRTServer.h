// A scripted real-time transfer server for tests: in-process, on loopback, one thread per
// control connection. It logs every control line verbatim (the test's oracle), answers by
// script, announces its TCP data port, maps TCP data connections to channels by the port
// named in "Open,%d,%d,%d", and sends each channel's scripted data after a positive
// "StartTran" ("ALL" or a channel).
#ifndef VDZ_TEST_FAKE_RT_SERVER_H
#define VDZ_TEST_FAKE_RT_SERVER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace rtfake {

struct Reply {
  std::vector<std::string> pieces;  // written one by one with `pauseMs` between them
  int pauseMs = 0;
  bool silent = false;        // no reply at all
  bool closeControl = false;  // close the control connection instead of replying
  static Reply text(std::string t) {
    Reply r;
    r.pieces.push_back(std::move(t));
    return r;
  }
};

// One step of a channel's data: bytes to write (TCP) or one datagram (UDP), a pause, a
// datagram from a foreign address, or the end of the data connection.
struct Item {
  enum Kind { Bytes, Pause, Foreign, CloseData } kind = Bytes;
  std::string bytes;
  int ms = 0;
  static Item data(std::string b) { return Item{Bytes, std::move(b), 0}; }
  static Item pause(int ms) { return Item{Pause, {}, ms}; }
  static Item foreign(std::string b) { return Item{Foreign, std::move(b), 0}; }
  static Item close() { return Item{CloseData, {}, 0}; }
};

class FakeRTServer {
 public:
  // Control port 0: a port chosen by the system.
  explicit FakeRTServer(int ctrlPort = 0);
  ~FakeRTServer();
  FakeRTServer(const FakeRTServer&) = delete;
  FakeRTServer& operator=(const FakeRTServer&) = delete;

  int ctrlPort() const { return ctrlPort_; }
  int dataPort() const { return dataPort_; }
  // The text announced after "100," in the reply to the control open (default: dataPort()).
  void setAnnouncedDataPort(const std::string& text);

  // The reply to the next `times` lines beginning with `prefix` (times -1: every one).
  void script(const std::string& prefix, Reply reply, int times = -1);
  // Data sent for a channel after "StartTran,ALL".
  void setData(int channel, std::vector<Item> items);
  // Blocks of `dataBytes` sent without pause until "EndTran" or the end of the connection.
  void setNonstop(int channel, size_t dataBytes);

  std::vector<std::string> lines() const;  // control lines received, without the line feed
  bool waitLines(size_t n, int timeoutMs) const;
  int blocksSent(int channel) const;
  int controlConnections() const { return connections_.load(); }

 private:
  struct Channel {
    int recvPort = 0;
    int packetSize = 0;
  };
  struct Rule {
    std::string prefix;
    Reply reply;
    int times;
  };
  void acceptLoop();
  void dataAcceptLoop();
  void serve(int fd);
  Reply replyFor(const std::string& line, bool& matched);
  void handle(int fd, const std::string& line);
  void startStreams();
  void stream(int channel, Channel ch);
  void stopStreams();
  int dataConnectionFor(int port, int waitMs);

  int ctrlListen_ = -1;
  int dataListen_ = -1;
  int ctrlPort_ = 0;
  int dataPort_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> streaming_{false};
  std::atomic<int> connections_{0};
  std::thread acceptThread_;
  std::thread dataAcceptThread_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::thread> clientThreads_;
  std::vector<std::thread> streamThreads_;
  std::vector<int> clientFds_;
  std::vector<std::string> lines_;
  std::vector<Rule> rules_;
  std::string announced_;
  std::map<int, Channel> channels_;
  std::map<int, int> dataConns_;  // peer port -> fd
  std::map<int, std::vector<Item>> data_;
  std::map<int, size_t> nonstop_;
  std::map<int, int> sent_;
};

// Reads CAP_SYS_NICE from the CapEff line of a /proc/<pid>/status text.
bool capSysNiceFromStatus(const std::string& statusText);

}  // namespace rtfake

#endif
