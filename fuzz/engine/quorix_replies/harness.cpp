// Replies of the data service's unary calls as the client reads them: the first byte picks
// the reply message, the second the caller's side (array length, precision, pre-sample
// text), the rest is the serialized message, parsed as the gRPC layer parses it and handed
// to the client's reply readers and to the timing calls that use their values. Outputs go
// to buffers that end exactly where they must.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CParamSet.h"
#include "Calias_arc_shot_data.h"
#include "DTSaxis.h"
#include "DTScore.h"
#include "quorix_parse.h"

namespace qd = quorix::data;

namespace {

// A heap buffer of exactly n bytes (at least 1), so that a write past it faults.
struct Exact {
  explicit Exact(size_t n) : p(static_cast<char*>(std::malloc(n ? n : 1))) {}
  ~Exact() { std::free(p); }
  char* p;
};

void copyText(const std::string& text, long size) {
  Exact out(static_cast<size_t>(size));
  vdz_dts::boundedCopy(out.p, size, text);
  if (std::strlen(out.p) >= static_cast<size_t>(size)) std::abort();
}

template <typename Message>
bool parse(const std::vector<uint8_t>& bytes, Message* m) {
  return m->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
}

// A refusal or result code becomes the client's code: never positive, 0 only for 0.
int code(int32_t c) {
  int r = quorix_parse::refusal(c);
  if (r > 0 || (r == 0) != (c == 0)) std::abort();
  return r;
}

void params(const std::string& text) {
  CParamSet set;
  if (!set.PutString(text.c_str())) return;
  for (int i = 0; i < set.GetParamCount(); ++i) {
    char name[64], value[128];
    int type = 0;
    set.GetParam(i, name, sizeof name, value, sizeof value, &type);
  }
}

void axis(const qd::DtsAxisReply& reply, uint8_t side) {
  static const char* const pre[] = {"0", "10", "-5", "9223372036854775807"};
  vdz_dts::AxisPs ps;
  long cycle = 0, sample0 = 0, adjust = 0;
  quorix_parse::axis(reply, &ps.clockValue, &cycle, &sample0, &adjust);
  ps.cycle = cycle;
  ps.sample0 = sample0;
  ps.adjust = adjust;
  const long count = side & 0x1f;
  const bool asDouble = side & 0x20;
  const char* preSample = pre[side >> 6];
  const size_t element = asDouble ? sizeof(double) : sizeof(float);
  for (bool withArray : {true, false}) {
    Exact times(static_cast<size_t>(count) * element);
    double cycleOut, timeOut, sample0Out;
    int r = vdz_dts::writeAxisX2(ps, count, preSample, true, asDouble,
                                 withArray ? times.p : nullptr, &cycleOut, &timeOut);
    if (r != 0 && r != vdz_dts::kNotSupported) std::abort();
    long adjustOut = 0;
    r = vdz_dts::writeTimeArray(ps, count, preSample, asDouble, withArray ? times.p : nullptr,
                                &cycleOut, &timeOut, &sample0Out, &adjustOut);
    if (r != 0 && r != vdz_dts::kNotSupported) std::abort();
    if (r == 0 && adjustOut != ps.adjust) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 16) return 0;
  const uint8_t kind = data[0];
  const uint8_t side = data[1];
  // The message sits at the end of its own buffer.
  const std::vector<uint8_t> bytes(data + 2, data + size);
  switch (kind % 7) {
    case 0: {  // shot, channel and signal parameters
      qd::ParamsReply r;
      if (!parse(bytes, &r) || code(r.code()) != 0) break;
      std::string text;
      int count = 0, length = -1;
      quorix_parse::storeParams(r, &text, &count, &length);
      if (length != static_cast<int>(text.size())) std::abort();
      params(text);
      break;
    }
    case 1: {  // frame attributes
      qd::DataMeta m;
      if (!parse(bytes, &m) || code(m.code()) != 0) break;
      long dataLength = -1, compLength = -1;
      std::string method, imageType;
      int width = 0, height = 0;
      quorix_parse::DataOut out{&dataLength, &compLength, &method, &imageType,
                                &width,      &height,     nullptr};
      int r = quorix_parse::frameAttr(m, out);
      if (r == 0 && (dataLength < 0 || compLength < 0)) std::abort();
      if (r != 0 && (r != -598 || dataLength != -1)) std::abort();
      break;
    }
    case 2: {  // locations
      qd::LocationReply r;
      if (!parse(bytes, &r) || code(r.code()) != 0) break;
      Calias_arc_shot_data* records = nullptr;
      int count = -1;
      if (quorix_parse::locations(r, &records, &count) != 0) break;
      if (count != r.locations_size() || (count > 0) != (records != nullptr)) std::abort();
      for (int i = 0; i < count; ++i) {
        const qd::Location& l = r.locations(i);
        if (records[i].port != l.port() || records[i].regist_no != l.regist_no()) std::abort();
        if (records[i].host) (void)std::strlen(records[i].host);
        (void)std::strlen(records[i].media);
        (void)std::strlen(records[i].note);
      }
      delete[] records;
      break;
    }
    case 3: {  // time axes
      qd::DtsAxisReply r;
      if (!parse(bytes, &r) || code(r.result()) != 0) break;
      axis(r, side);
      break;
    }
    case 4: {  // channel link, numbers
      qd::DtsInfoXReply r;
      if (!parse(bytes, &r) || code(r.result()) != 0) break;
      for (const std::string* s :
           {&r.kind(), &r.host(), &r.module(), &r.clock_source(), &r.clk_module()})
        copyText(*s, 32);
      break;
    }
    case 5: {  // channel link, texts
      qd::DtsInfoClkReply r;
      if (!parse(bytes, &r) || code(r.result()) != 0) break;
      for (const std::string* s :
           {&r.kind(), &r.host(), &r.module(), &r.trig_ch(), &r.clk_ch(), &r.clock_source(),
            &r.pre_sample(), &r.samp_interval(), &r.clk_kind(), &r.clk_host(), &r.clk_module()})
        copyText(*s, 32);
      break;
    }
    case 6: {  // timing-module parameters and their count
      if (side & 1) {
        qd::DtsParametersReply r;
        if (!parse(bytes, &r) || code(r.result()) != 0) break;
        params(r.text());
      } else {
        qd::DtsParametersCountReply r;
        if (!parse(bytes, &r) || code(r.result()) != 0) break;
        short count = -1;
        unsigned first = 0, last = 0;
        std::string module;
        quorix_parse::parametersCount(r, &count, &first, &last, &module);
        if (count < 0) std::abort();
        copyText(module, 64);
      }
      break;
    }
  }
  return 0;
}
