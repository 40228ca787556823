// Timing-system operations of the data client over the QuorixDts service of the same
// connection.
#include "CquorixServiceCall.h"
#include "quorix_dts.grpc.pb.h"

namespace qd = quorix::data;

namespace {

// Fills one source message; clock and trigger share this form, in the order kind, host, module,
// channel. A null text is sent as an empty one, because a protobuf string setter cannot take a
// null pointer, so the service cannot tell the two apart.
void source(qd::DtsSource* s, const char* kind, const char* host, const char* module,
            const char* channel) {
  s->set_kind(kind ? kind : "");
  s->set_host(host ? host : "");
  s->set_module(module ? module : "");
  s->set_channel(channel ? channel : "");
}

// Stores one reply value in the caller's variable; a null pointer skips it, so a caller may leave
// out results it does not want. T and V are deduced separately because the two types may differ:
// trig_ch goes into a short in dtsInfoX, but into a std::string in dtsInfoCLK.
template <typename T, typename V>
void put(T* out, V v) {
  if (out) *out = static_cast<T>(v);
}

// The result is either the caller's own pointer or a literal, so nothing has to be freed; the
// setters use it at once.
const char* text(const char* s) { return s ? s : ""; }

}  // namespace

int CquorixDataClient::dtsInfoX(const char* diag, unsigned shot, int sub, int firstCh, int lastCh,
                                std::string* kind, std::string* host, std::string* module,
                                short* trigCh, short* clkCh, int* clockValue, int* sampling,
                                std::string* clockSource, int* preSamples, int* sampInterval,
                                int* clkHostId, std::string* clkModule) {
  qd::DtsLinkRequest request;
  request.set_diag(text(diag));
  request.set_shot(shot);
  request.set_sub(sub);
  request.set_first_ch(firstCh);
  request.set_last_ch(lastCh);
  qd::DtsInfoXReply reply;
  // A non-zero code leaves before the first put, so after a failed call every output still holds
  // what the caller had in it. The other operations here keep the same order.
  if (int rc = serviceCall(&qd::QuorixDts::Stub::DtsInfoX, request, &reply)) return rc;
  put(kind, reply.kind());
  put(host, reply.host());
  put(module, reply.module());
  put(trigCh, reply.trig_ch());
  put(clkCh, reply.clk_ch());
  put(clockValue, reply.clock_value());
  put(sampling, reply.sampling());
  put(clockSource, reply.clock_source());
  put(preSamples, reply.pre_samples());
  put(sampInterval, reply.samp_interval());
  put(clkHostId, reply.clk_host_id());
  // clk_module is asked for its presence: when the reply lacks it, *clkModule keeps its old value.
  // The fields above are stored without asking, so one that the reply lacks arrives as zero or as
  // an empty text.
  if (reply.has_clk_module()) put(clkModule, reply.clk_module());
  return 0;
}

// Sends the same request message as dtsInfoX, but the trigger and clock channels, the pre-samples
// and the interval come back as texts, and the clock's source is given by kind and host where
// dtsInfoX has a numeric host id.
int CquorixDataClient::dtsInfoCLK(const char* diag, unsigned shot, int sub, int firstCh, int lastCh,
                                  std::string* kind, std::string* host, std::string* module,
                                  std::string* trigCh, std::string* clkCh, int* clockValue,
                                  int* sampling, std::string* clockSource, std::string* preSample,
                                  std::string* sampInterval, std::string* clkKind,
                                  std::string* clkHost, std::string* clkModule) {
  qd::DtsLinkRequest request;
  request.set_diag(text(diag));
  request.set_shot(shot);
  request.set_sub(sub);
  request.set_first_ch(firstCh);
  request.set_last_ch(lastCh);
  qd::DtsInfoClkReply reply;
  if (int rc = serviceCall(&qd::QuorixDts::Stub::DtsInfoCLK, request, &reply)) return rc;
  put(kind, reply.kind());
  put(host, reply.host());
  put(module, reply.module());
  put(trigCh, reply.trig_ch());
  put(clkCh, reply.clk_ch());
  put(clockValue, reply.clock_value());
  put(sampling, reply.sampling());
  put(clockSource, reply.clock_source());
  // From here on a field missing in the reply leaves the caller's text untouched, so a caller that
  // reads these five should set them before the call.
  if (reply.has_pre_sample()) put(preSample, reply.pre_sample());
  if (reply.has_samp_interval()) put(sampInterval, reply.samp_interval());
  if (reply.has_clk_kind()) put(clkKind, reply.clk_kind());
  if (reply.has_clk_host()) put(clkHost, reply.clk_host());
  if (reply.has_clk_module()) put(clkModule, reply.clk_module());
  return 0;
}

// The request is a bare DtsTiming, the message that axisRequest nests in its own; pre_sample stays
// unset, as this operation has no such argument. The clock texts come before the trigger texts
// here, the reverse of dtsDataX2 and dtsTimeArray. All eight are const char*, so swapped groups
// would still compile.
int CquorixDataClient::dtsSamplingCycle(const char* clkKind, const char* clkHost,
                                        const char* clkModule, const char* clkChannel,
                                        const char* trigKind, const char* trigHost,
                                        const char* trigModule, const char* trigChannel,
                                        int clockValue, unsigned shot, unsigned sub,
                                        const char* clockSource, const char* rate,
                                        const char* interval, int* clockValueOut, long* cycle,
                                        long* clockStart, long* triggerTime, long* basePeriod) {
  qd::DtsTiming request;
  source(request.mutable_clock(), clkKind, clkHost, clkModule, clkChannel);
  source(request.mutable_trigger(), trigKind, trigHost, trigModule, trigChannel);
  request.set_clock_value(clockValue);
  request.set_shot(shot);
  request.set_sub(sub);
  request.set_clock_source(text(clockSource));
  request.set_rate(text(rate));
  request.set_interval(text(interval));
  qd::DtsCycleReply reply;
  if (int rc = serviceCall(&qd::QuorixDts::Stub::DtsSamplingCycle, request, &reply)) return rc;
  // Presence keeps a real 0 apart from no answer. With *cycle at -1 before the call, a reply
  // without cycle leaves -1, while a reply with cycle 0 stores 0. A result of 0 alone therefore
  // does not promise that all five values were written.
  if (reply.has_clock_value()) put(clockValueOut, reply.clock_value());
  if (reply.has_cycle()) put(cycle, reply.cycle());
  if (reply.has_clock_start()) put(clockStart, reply.clock_start());
  if (reply.has_trigger_time()) put(triggerTime, reply.trigger_time());
  if (reply.has_base_period()) put(basePeriod, reply.base_period());
  return 0;
}

// freeRunning is only passed on: the trigger texts and triggerTime are sent whatever its value,
// and the choice between the modes is left to the service.
int CquorixDataClient::dtsSampling0Timing(bool freeRunning, const char* trigKind,
                                          const char* trigHost, const char* trigModule,
                                          const char* trigChannel, unsigned shot, unsigned sub,
                                          const char* clockSource, const char* preSample,
                                          long cycle, long clockStart, long triggerTime,
                                          long* triggerTimeOut, long* sample0) {
  qd::DtsSample0Request request;
  request.set_free_running(freeRunning);
  source(request.mutable_trigger(), trigKind, trigHost, trigModule, trigChannel);
  request.set_shot(shot);
  request.set_sub(sub);
  request.set_clock_source(text(clockSource));
  request.set_pre_sample(text(preSample));
  request.set_cycle(cycle);
  request.set_clock_start(clockStart);
  request.set_trigger_time(triggerTime);
  qd::DtsSample0Reply reply;
  if (int rc = serviceCall(&qd::QuorixDts::Stub::DtsSampling0Timing, request, &reply)) return rc;
  // triggerTime went in by value, so a caller may pass the address of the same variable as
  // triggerTimeOut: it is replaced only when the reply carries a trigger time.
  if (reply.has_trigger_time()) put(triggerTimeOut, reply.trigger_time());
  if (reply.has_sample0()) put(sample0, reply.sample0());
  return 0;
}

namespace {

// Common part of the requests of dtsDataX2 and dtsTimeArray. The argument order is theirs, trigger
// before clock, and must stay in step with both calls, since the compiler cannot notice two
// exchanged texts.
void axisRequest(qd::DtsAxisRequest* r, const char* trigKind, const char* trigHost,
                 const char* trigModule, const char* trigChannel, const char* clkKind,
                 const char* clkHost, const char* clkModule, const char* clkChannel, int clockValue,
                 long count, unsigned shot, unsigned sub, const char* clockSource, const char* rate,
                 const char* interval, const char* preSample, long total) {
  // Creates the nested message inside r, which owns it; t is only a view and must not be deleted
  // or used after r is gone.
  qd::DtsTiming* t = r->mutable_timing();
  source(t->mutable_trigger(), trigKind, trigHost, trigModule, trigChannel);
  source(t->mutable_clock(), clkKind, clkHost, clkModule, clkChannel);
  t->set_clock_value(clockValue);
  t->set_shot(shot);
  t->set_sub(sub);
  t->set_clock_source(text(clockSource));
  t->set_rate(text(rate));
  t->set_interval(text(interval));
  t->set_pre_sample(text(preSample));
  // count and total belong to the outer request, not to the nested timing.
  r->set_count(count);
  r->set_total(total);
}

}  // namespace

int CquorixDataClient::dtsDataX2(const char* trigKind, const char* trigHost, const char* trigModule,
                                 const char* trigChannel, const char* clkKind, const char* clkHost,
                                 const char* clkModule, const char* clkChannel, int clockValue,
                                 long count, unsigned shot, unsigned sub, const char* clockSource,
                                 const char* rate, const char* interval, const char* preSample,
                                 long total, int* clockValueOut, long* cycle, long* sample0) {
  qd::DtsAxisRequest request;
  axisRequest(&request, trigKind, trigHost, trigModule, trigChannel, clkKind, clkHost, clkModule,
              clkChannel, clockValue, count, shot, sub, clockSource, rate, interval, preSample,
              total);
  qd::DtsAxisReply reply;
  if (int rc = serviceCall(&qd::QuorixDts::Stub::DtsDataX2, request, &reply)) return rc;
  // The reply type is shared with dtsTimeArray; the null pointer drops adjust, for which this
  // operation has no output. Unlike the results of dtsSamplingCycle, these are stored without a
  // presence check, so an unset field overwrites the caller's value with 0.
  quorix_parse::axis(reply, clockValueOut, cycle, sample0, nullptr);
  return 0;
}

int CquorixDataClient::dtsTimeArray(const char* trigKind, const char* trigHost,
                                    const char* trigModule, const char* trigChannel,
                                    const char* clkKind, const char* clkHost, const char* clkModule,
                                    const char* clkChannel, int clockValue, long count,
                                    unsigned shot, unsigned sub, const char* clockSource,
                                    const char* rate, const char* interval, const char* preSample,
                                    long total, const char* moduleType, const char* measureMode,
                                    const char* clockEdge, const char* secondEdge, int clockDelay,
                                    int* clockValueOut, long* cycle, long* sample0, long* adjust) {
  qd::DtsAxisRequest request;
  axisRequest(&request, trigKind, trigHost, trigModule, trigChannel, clkKind, clkHost, clkModule,
              clkChannel, clockValue, count, shot, sub, clockSource, rate, interval, preSample,
              total);
  // These five describe the module and its clocking and sit in the axis request itself; dtsDataX2
  // sends the same message with them unset.
  request.set_module_type(text(moduleType));
  request.set_measure_mode(text(measureMode));
  request.set_clock_edge(text(clockEdge));
  request.set_second_edge(text(secondEdge));
  request.set_clock_delay(clockDelay);
  qd::DtsAxisReply reply;
  if (int rc = serviceCall(&qd::QuorixDts::Stub::DtsTimeArray, request, &reply)) return rc;
  quorix_parse::axis(reply, clockValueOut, cycle, sample0, adjust);
  return 0;
}
