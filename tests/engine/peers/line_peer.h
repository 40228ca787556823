// In-process scripted transfer server for the engine tests: speaks the line protocol on
// 127.0.0.1 (port 0), answers from an in-memory archive and records every request line.
#ifndef LINE_PEER_H
#define LINE_PEER_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LinePeer {
 public:
  struct Blob {
    std::string bytes;
    std::string method;
    long dataLength = 0;
    std::string imageType;
    int width = 0, height = 0;
  };

  LinePeer() = default;
  ~LinePeer();
  LinePeer(const LinePeer&) = delete;
  LinePeer& operator=(const LinePeer&) = delete;

  // Starts listening; the port, 0 on failure.
  int start();
  int port() const { return port_; }
  void stop();

  // Archive, keyed by path (note), diagnostic, real shot and real sub-shot.
  void setShotText(const std::string& path, const std::string& diag, unsigned shot, unsigned sub,
                   const std::string& text);
  void setChText(const std::string& path, const std::string& diag, unsigned shot, unsigned sub,
                 int ch, const std::string& text, const std::string& signal = "");
  void setData(const std::string& path, const std::string& diag, unsigned shot, unsigned sub,
               int ch, const Blob& b);
  void setSegment(const std::string& path, const std::string& diag, unsigned shot, unsigned sub,
                  int ch, int seg, const Blob& b);
  void setFrame(const std::string& path, const std::string& diag, unsigned shot, unsigned sub,
                int ch, int frame, const Blob& b);
  void setFile(const std::string& path, const std::string& diag, unsigned shot, unsigned sub,
               const std::string& commonPath, const std::string& bytes);

  // The next `times` requests of a kind ("OP", "CF", "GS,CHPR", "GT,FRDT", "GF", ...) are
  // refused with the body "x,<code>,<message>" (or the raw body given).
  void refuse(const std::string& kind, int code, int times = 1000000,
              const std::string& message = "refused");
  void refuseRaw(const std::string& kind, const std::string& status, const std::string& body,
                 int times = 1000000, const std::string& tail = "");
  // The next `times` requests of a kind are answered "OK" with the acknowledgement ack and a
  // data part announcing `bytes` bytes, which are then sent (zero bytes, from a small piece)
  // until all are out or the client has closed the connection.
  void flood(const std::string& kind, const std::string& ack, long bytes, int times = 1);
  // The next `times` requests of a kind get no answer and the connection is closed.
  void closeOn(const std::string& kind, int times = 1000000);
  // Requests of a kind wait this long before their answer.
  void delay(const std::string& kind, int ms);

  std::vector<std::string> lines() const;
  // The lines once every connection has ended (the client's last line, "CL", is read by
  // the peer after the client returns), waiting at most timeoutMs.
  std::vector<std::string> linesWhenIdle(int timeoutMs = 30000) const;  // a hang guard
  int count(const std::string& kind) const;
  int connections() const { return connections_; }
  void clear();

 private:
  struct Script {
    int times = 0;
    std::string status, body, tail;
    bool close = false;
    long flood = -1;
  };
  void acceptLoop();
  void serve(int fd);
  // The reply bytes for one line; empty with *close set to end the connection. *flood: the
  // zero bytes to send behind the reply (0 none).
  std::string answer(const std::string& line, bool* close, long* flood);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread acceptThread_;
  std::atomic<int> active_{0};  // connection threads still running
  mutable std::mutex m_;
  std::map<std::string, std::string> texts_;
  std::map<std::string, std::pair<int, std::string>> signals_;
  std::map<std::string, Blob> blobs_;
  std::map<std::string, std::pair<std::string, std::string>> files_;
  std::map<std::string, Script> scripts_;
  std::map<std::string, int> delays_;
  std::vector<std::string> lines_;
};

// Builders of replies in the line protocol's form.
std::string okReply(const std::string& ack);
std::string okReplyWithData(const std::string& ack, const std::string& data);
std::string refusalReply(const std::string& status, const std::string& body);

#endif
