/*
 * Turns reply messages into the data client's plain outputs and negative codes, and splits a port
 * off a host text. The functions share no state. Reply outputs may be null, and those functions
 * that can fail check first and write afterwards, so an error leaves the outputs untouched.
 */
#include "quorix_parse.h"

#include <climits>
#include <new>

#include "Calias_arc_shot_data.h"
#include "../ferryd_wire.h"

namespace qd = quorix::data;

namespace quorix_parse {

// Without a valid port, host keeps the whole text and *port its old value. "db1:50051" gives "db1"
// and 50051.
void splitHostPort(const char* text, std::string* host, int* port) {
  *host = text;
  size_t colon = host->rfind(':');
  // Allows one to five digits after the last colon, so value stays at most 99999 and cannot
  // overflow.
  if (colon == std::string::npos || colon + 1 >= host->size() || colon + 6 < host->size()) return;
  int value = 0;
  for (size_t i = colon + 1; i < host->size(); ++i) {
    char c = (*host)[i];
    if (c < '0' || c > '9') return;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return;
  *port = value;
  host->resize(colon);
}

// Gives -|code|: 113 and -113 both become -113, and 0 stays 0. Staying negative avoids the missing
// positive counterpart of INT32_MIN.
int refusal(int32_t code) {
  int64_t c = code;
  return int(c < 0 ? c : -c);
}

int storeParams(const qd::ParamsReply& reply, std::string* text, int* count, int* length) {
  // The same cap as on the line road: a parameter set is some kilobytes of text.
  if (reply.text().size() > size_t(ferryd_wire::kMaxTextBytes)) return kParamsTooLong;
  if (text) *text = reply.text();
  if (count) *count = reply.count();
  if (length) *length = int(reply.text().size());
  return 0;
}

void storeMeta(const qd::DataMeta& meta, const DataOut& out) {
  if (out.dataLength) *out.dataLength = long(meta.data_length());
  if (out.compLength) *out.compLength = long(meta.comp_length());
  if (out.method) *out.method = meta.method();
  if (out.imageType) *out.imageType = meta.image_type();
  if (out.width) *out.width = meta.width();
  if (out.height) *out.height = meta.height();
}

int frameAttr(const qd::DataMeta& meta, const DataOut& out) {
  if (meta.data_length() < 0 || meta.comp_length() < 0) return -598;
  storeMeta(meta, out);
  return 0;
}

// An empty reply is a success with a null array and count 0.
int locations(const qd::LocationReply& reply, Calias_arc_shot_data** records, int* count) {
  int n = reply.locations_size();
  if (n > kMaxLocations) return -596;
  Calias_arc_shot_data* list = nullptr;
  if (n > 0) {
    list = new (std::nothrow) Calias_arc_shot_data[size_t(n)];
    if (!list) return -596;
    for (int i = 0; i < n; ++i) {
      const qd::Location& l = reply.locations(i);
      list[i].set(l.alias_subshot(), l.real_arcshot(), l.real_subshot(), l.host().c_str(),
                  l.media().c_str(), l.note().c_str(), l.regist_no(), l.retrieve_timeout());
      list[i].port = l.port();
    }
  }
  if (records)
    *records = list;
  else
    delete[] list;
  if (count) *count = n;
  return 0;
}

void axis(const qd::DtsAxisReply& reply, int* clockValue, long* cycle, long* sample0,
          long* adjust) {
  if (clockValue) *clockValue = reply.clock_value();
  if (cycle) *cycle = long(reply.cycle());
  if (sample0) *sample0 = long(reply.sample0());
  if (adjust) *adjust = long(reply.adjust());
}

void parametersCount(const qd::DtsParametersCountReply& reply, short* count, unsigned* first,
                     unsigned* last, std::string* module) {
  if (count) {
    // Clamped, as a plain cast could wrap: 40000 becomes 32767, and -5 becomes 0.
    int n = reply.count();
    *count = static_cast<short>(n > SHRT_MAX ? SHRT_MAX : n < 0 ? 0 : n);
  }
  if (first) *first = reply.first_ch();
  if (last) *last = reply.last_ch();
  if (module) *module = reply.module();
}

}  // namespace quorix_parse
