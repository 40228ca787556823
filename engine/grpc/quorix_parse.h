// What the data client takes from outside, as pure functions over texts and reply messages
// that never touch a connection: the host text it connects to and the replies of its unary
// calls. The client applies them after each call; tests and fuzzers call them directly.
#ifndef QUORIX_PARSE_H
#define QUORIX_PARSE_H

#include <cstdint>
#include <string>

#include "quorix_data.pb.h"
#include "quorix_dtsmodules.pb.h"
#include "quorix_dts.pb.h"

class Calias_arc_shot_data;

namespace quorix_parse {

// Most locations one reply may hand out.
constexpr int kMaxLocations = 1 << 20;

// Splits "host:port": a final ":" followed by 1 to 5 digits up to 65535 gives *port and is
// cut from the host; any other text is the host as it stands and *port stays.
void splitHostPort(const char* text, std::string* host, int* port);

// The client's code for a refusal or result code a reply carries: negative whatever the
// sign the server gave (0 stays 0).
int refusal(int32_t code);

// Outputs of a data or frame call; null members are not wanted.
struct DataOut {
  long* dataLength = nullptr;
  long* compLength = nullptr;
  std::string* method = nullptr;
  std::string* imageType = nullptr;
  int* width = nullptr;
  int* height = nullptr;
  char** data = nullptr;
};

// Code of a parameter text longer than a parameter set can be (the line protocol's
// receive failure, which refuses the same text there).
constexpr int kParamsTooLong = -110;
// A parameter reply: the text, its parameter count and its byte count (each when wanted):
// 0, or kParamsTooLong for a text above ferryd_wire::kMaxTextBytes (nothing written).
int storeParams(const quorix::data::ParamsReply& reply, std::string* text, int* count, int* length);
// The lengths, method, image type and size of a meta piece.
void storeMeta(const quorix::data::DataMeta& meta, const DataOut& out);
// A frame attribute reply: -598 when a length is negative (nothing written), else 0.
int frameAttr(const quorix::data::DataMeta& meta, const DataOut& out);
// The locations of a reply as a new array (array new; null for none) and their count:
// 0, or -596 (more than kMaxLocations, or no memory; nothing handed out).
int locations(const quorix::data::LocationReply& reply, Calias_arc_shot_data** records, int* count);

// Time-axis reply of the timing service: clock value, cycle, sample 0 and, when wanted,
// the first-sample adjustment.
void axis(const quorix::data::DtsAxisReply& reply, int* clockValue, long* cycle, long* sample0,
          long* adjust);
// Parameter-count reply: the count limited to 0..SHRT_MAX, the channel range and the
// resolved module name.
void parametersCount(const quorix::data::DtsParametersCountReply& reply, short* count,
                     unsigned* first, unsigned* last, std::string* module);

}  // namespace quorix_parse

#endif
