// Timing operations of the in-process gRPC test double: answers for the fixture shot
// 123456 from the same hand-computed module rows as DTSfakeSource.h (and 30-timing.sql),
// and the link rows of the fixture's dtsinfo as a table.
#ifndef VDZ_DTSGRPCDOUBLE_H
#define VDZ_DTSGRPCDOUBLE_H

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <string>

#include "DTSaxis.h"
#include "DTScore.h"
#include "DTSfakeSource.h"
#include "quorix_dts.grpc.pb.h"

// Answers the timing operations in process: link queries from fixed values, the picosecond
// operations by running the core functions over rows in memory. A request is unpacked into the
// core's argument struct, computed, and packed into the reply only when the result is 0. Timing
// failures travel in the reply's result field while the gRPC status stays OK, so a client can tell
// them from transport errors. Each computing operation builds its own row source, which leaves the
// call counter as the one state that handlers share.
class DtsDouble : public quorix::data::QuorixDts::Service {
 public:
  // Atomic because handlers run on the server's threads while a test reads the count from its own.
  std::atomic<int> calls{0};

  grpc::Status DtsInfoX(grpc::ServerContext*, const quorix::data::DtsLinkRequest* r,
                        quorix::data::DtsInfoXReply* out) override {
    ++calls;
    // Anything outside the fixture's diagnostic, shot and channels up to 4 gets -54, the code for
    // a missing link row. On success the result is not set and keeps its default of 0.
    if (r->diag() != "TimingDiag" || r->shot() != 123456 || r->first_ch() > 4) {
      out->set_result(-54);
      return grpc::Status::OK;
    }
    // Channels 1 to 4 of the fixture: "VME-DTS", DTS1.lab, DMOD0, trigger "1", clock "Dvd2",
    // external clock 7, sampling 1000, "PreSample 100 SampInterval 0".
    out->set_kind("VME");
    out->set_host("DTS1.lab");
    out->set_module("DMOD0");
    out->set_trig_ch(1);
    // The numeric reply has no room for the name "Dvd2", so the clock channel is 0, as the
    // database query answers for the same row.
    out->set_clk_ch(0);
    out->set_clock_value(7);
    out->set_sampling(1000);
    out->set_clock_source("External");
    out->set_pre_samples(100);
    // The row's interval of 0 is given as 1, the normalised value. The text reply below passes on
    // the raw "0".
    out->set_samp_interval(1);
    out->set_clk_host_id(0);
    return grpc::Status::OK;
  }

  grpc::Status DtsInfoCLK(grpc::ServerContext*, const quorix::data::DtsLinkRequest* r,
                          quorix::data::DtsInfoClkReply* out) override {
    ++calls;
    // Tested before the general check, which would refuse every shot but 123456. Other channels of
    // shot 50000 fall through to it and get -54.
    if (r->diag() == "TimingDiag" && r->shot() == 50000 && r->first_ch() == 4) {
      // An older shot's link: trigger channel 6 of DMOD0 (50000000 ps), no clock texts.
      out->set_kind("VME");
      out->set_host("DTS1.lab");
      out->set_module("DMOD0");
      out->set_trig_ch("6");
      out->set_clk_ch("0");
      out->set_clock_source("Internal");
      out->set_sampling(1000);
      return grpc::Status::OK;
    }
    if (r->diag() != "TimingDiag" || r->shot() != 123456 || r->first_ch() > 4) {
      out->set_result(-54);
      return grpc::Status::OK;
    }
    out->set_kind("VME");
    out->set_host("DTS1.lab");
    out->set_module("DMOD0");
    out->set_trig_ch("1");
    out->set_clk_ch("Dvd2");
    out->set_clock_value(7);
    out->set_sampling(1000);
    out->set_clock_source("External");
    out->set_pre_sample("100");
    out->set_samp_interval("0");
    return grpc::Status::OK;
  }

  grpc::Status DtsSamplingCycle(grpc::ServerContext*, const quorix::data::DtsTiming* t,
                                quorix::data::DtsCycleReply* out) override {
    ++calls;
    dts_fixture::FakeSource db;
    // The clock value goes in and out: the request's value is the start, and the core may replace
    // it.
    int clock = t->clock_value();
    int64_t cycle = vdz_dts::kUnset, start = cycle, trig = cycle, base = cycle;
    vdz_dts::CycleArgs a = cycleArgs(*t);
    int r = vdz_dts::samplingCycleV1(db, a, &clock, &cycle, &start, &trig, &base);
    out->set_result(r);
    if (r == 0) {
      out->set_clock_value(clock);
      out->set_cycle(cycle);
      out->set_base_period(base);
      // Clock start and trigger time are sent only if the core set them, so its unset marker does
      // not reach the client as a time.
      if (start != vdz_dts::kUnset) out->set_clock_start(start);
      if (trig != vdz_dts::kUnset) out->set_trigger_time(trig);
    }
    return grpc::Status::OK;
  }

  grpc::Status DtsSampling0Timing(grpc::ServerContext*, const quorix::data::DtsSample0Request* q,
                                  quorix::data::DtsSample0Reply* out) override {
    ++calls;
    // The argument struct below borrows its texts from the request, which stays alive until the
    // handler returns.
    dts_fixture::FakeSource db;
    vdz_dts::Sample0Args a{q->free_running(),
                           q->trigger().kind().c_str(),
                           q->trigger().host().c_str(),
                           q->trigger().module().c_str(),
                           q->trigger().channel().c_str(),
                           q->shot(),
                           static_cast<unsigned short>(q->sub()),
                           q->clock_source().c_str(),
                           q->pre_sample().c_str(),
                           q->cycle(),
                           q->clock_start()};
    // The trigger time of the request is the starting value, and the reply carries whatever the
    // core made of it.
    int64_t trig = q->trigger_time(), s0 = vdz_dts::kUnset;
    int r = vdz_dts::sampling0TimingV1(db, a, &trig, &s0);
    out->set_result(r);
    if (r == 0) {
      out->set_trigger_time(trig);
      out->set_sample0(s0);
    }
    return grpc::Status::OK;
  }

  grpc::Status DtsDataX2(grpc::ServerContext*, const quorix::data::DtsAxisRequest* q,
                         quorix::data::DtsAxisReply* out) override {
    return axis(*q, false, out);
  }
  grpc::Status DtsTimeArray(grpc::ServerContext*, const quorix::data::DtsAxisRequest* q,
                            quorix::data::DtsAxisReply* out) override {
    return axis(*q, true, out);
  }

 private:
  // The struct holds pointers into the strings of t, so t must outlive it. Initialisation is by
  // position, clock before trigger: swapping the two groups would still compile and give wrong
  // times.
  static vdz_dts::CycleArgs cycleArgs(const quorix::data::DtsTiming& t) {
    return vdz_dts::CycleArgs{t.clock().kind().c_str(),
                              t.clock().host().c_str(),
                              t.clock().module().c_str(),
                              t.clock().channel().c_str(),
                              t.trigger().kind().c_str(),
                              t.trigger().host().c_str(),
                              t.trigger().module().c_str(),
                              t.trigger().channel().c_str(),
                              t.shot(),
                              static_cast<unsigned short>(t.sub()),
                              t.clock_source().c_str(),
                              t.rate().c_str(),
                              t.interval().c_str()};
  }

  // Shared by both axis operations, which differ only in the adjust flag. The call is counted
  // here, so the two callers must not count it again.
  grpc::Status axis(const quorix::data::DtsAxisRequest& q, bool adjust,
                    quorix::data::DtsAxisReply* out) {
    ++calls;
    dts_fixture::FakeSource db;
    const quorix::data::DtsTiming& t = q.timing();
    // Zeroed first, so a field not assigned below is null or 0 rather than indeterminate.
    vdz_dts::AxisArgs a{};
    a.trigKind = t.trigger().kind().c_str();
    a.trigHost = t.trigger().host().c_str();
    a.trigModule = t.trigger().module().c_str();
    a.trigChannel = t.trigger().channel().c_str();
    a.clkKind = t.clock().kind().c_str();
    a.clkHost = t.clock().host().c_str();
    a.clkModule = t.clock().module().c_str();
    a.clkChannel = t.clock().channel().c_str();
    a.clockValue = t.clock_value();
    a.count = q.count();
    a.shot = t.shot();
    // Protobuf has no 16-bit integer type, so the sub-shot arrives wider and is narrowed here. A
    // value above 65535 would wrap.
    a.subShot = static_cast<unsigned short>(t.sub());
    a.clockSource = t.clock_source().c_str();
    a.rate = t.rate().c_str();
    a.interval = t.interval().c_str();
    a.preSample = t.pre_sample().c_str();
    a.total = q.total();
    a.withAdjust = adjust;
    a.moduleType = q.module_type().c_str();
    a.measureMode = q.measure_mode().c_str();
    a.clockEdge = q.clock_edge().c_str();
    a.secondEdge = q.second_edge().c_str();
    a.clockDelay = q.clock_delay();
    vdz_dts::AxisPs ps;
    int r = vdz_dts::axisV1(db, a, &ps);
    out->set_result(r);
    if (r == 0) {
      out->set_clock_value(ps.clockValue);
      out->set_cycle(ps.cycle);
      out->set_sample0(ps.sample0);
      // Sent for both operations, also where no adjustment was asked for.
      out->set_adjust(ps.adjust);
    }
    return grpc::Status::OK;
  }
};

#endif
