// Byte builder of transfer-server replies, written independently of the server half so
// that tests can compare what the server sends and feed the client what no server sends.
#ifndef FERRYD_REPLY_BYTES_H
#define FERRYD_REPLY_BYTES_H

#include <string>

namespace ferryd_bytes {

// "N,status," + body with N = status length + 1 + body length.
inline std::string reply(const std::string& status, const std::string& body) {
  return std::to_string(status.size() + 1 + body.size()) + "," + status + "," + body;
}

// The same with N given as text (wrong, negative, huge, not a number).
inline std::string replyWithN(const std::string& n, const std::string& status,
                              const std::string& body) {
  return n + "," + status + "," + body;
}

// ",L," + data.
inline std::string dataPart(const std::string& data) {
  return "," + std::to_string(data.size()) + "," + data;
}

// A refusal body: something ignored, the server's code and its message.
inline std::string refusal(const std::string& ignored, int code, const std::string& message) {
  return reply("NG", ignored + "," + std::to_string(code) + "," + message);
}

}  // namespace ferryd_bytes

#endif
