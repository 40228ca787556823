// Channel pool: many channels of one descriptor fetched in parallel by pooled transfer
// clients, their blocks decoded on an uncompression pool, and the data calls served from
// the decoded blocks.
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "ArrivingBlock.h"
#include "CBlockData.h"
#include "CFerrydComm.h"
#include "CFerrydManager.h"
#include "CParamSet.h"
#include "Calias_arc_shot_data.h"
#include "CarcChInfo.h"
#include "CarcShotInfo.h"
#include "ChannelPieces.h"
#include "CchannelTimeParam.h"
#include "CretrieveRange.h"
#include "CretrieveDescriptor.h"
#include "CTempArcChannel.h"
#include "TextCopy.h"
#include "ThreadPool.h"

namespace {

using TransStat = CretrieveDescriptor::PoolTransStat;

struct Time {
  long sec, nsec;
};

bool before(const Time& a, const Time& b) {
  return a.sec < b.sec || (a.sec == b.sec && a.nsec < b.nsec);
}

Time diff(const Time& a, const Time& b)  // a - b, with a borrow
{
  Time d{a.sec - b.sec, a.nsec - b.nsec};
  if (d.nsec < 0) {
    d.nsec += 1000000000L;
    d.sec -= 1;
  }
  return d;
}

void add(Time* sum, const Time& d) {
  sum->sec += d.sec;
  sum->nsec += d.nsec;
  while (sum->nsec >= 1000000000L) {
    sum->nsec -= 1000000000L;
    sum->sec += 1;
  }
}

}  // namespace

void CretrieveDescriptor::printTransStats(const std::vector<PoolTransStat>& stats) {
  if (stats.empty()) return;
  long size = 0;
  Time total{0, 0}, busy{0, 0};
  Time first{stats[0].startSec, stats[0].startNsec};
  Time s = first, e{stats[0].endSec, stats[0].endNsec};
  for (const TransStat& t : stats) {
    Time start{t.startSec, t.startNsec}, end{t.endSec, t.endNsec};
    size += t.bytes;
    add(&total, diff(end, start));
    if (before(start, first)) first = start;
    if (before(e, start)) {
      add(&busy, diff(e, s));
      s = start;
      e = end;
    } else if (end.sec > e.sec || (end.sec == e.sec && end.nsec >= e.nsec)) {
      e = end;
    }
  }
  add(&busy, diff(e, s));
  Time period = diff(e, first);
  printf("Trans_Size       : %ld\n", size);
  printf("Trans_Time       : %4ld.%09ld\n", busy.sec, busy.nsec);
  printf("Trans_Total_Time : %4ld.%09ld\n", total.sec, total.nsec);
  printf("Trans_Period     : %4ld.%09ld\n", period.sec, period.nsec);
  printf("Start of period  : %9ld.%09ld\n", first.sec, first.nsec);
  printf("End of period    : %9ld.%09ld\n", e.sec, e.nsec);
  fflush(stdout);
}

namespace {

// A positive decimal number from the process environment, else 0.
long positiveEnv(const char* name) {
  const char* v = getenv(name);
  if (!v || *v == '\0') return 0;
  char* end = nullptr;
  long n = strtol(v, &end, 10);
  return end && *end == '\0' && n > 0 ? n : 0;
}

// A thread count from the environment, at most three per hardware thread: more only
// crowd the cores; 0 when the setting is missing or not a positive number.
int threadsFromEnv(const char* name, unsigned hw) {
  long env = positiveEnv(name);
  return env > 0 ? int(std::min<long>(env, 3L * long(std::max(hw, 1u)))) : 0;
}

}  // namespace

class CchannelPoolState {
 public:
  ~CchannelPoolState() {
    if (getenv("TRANS_TIME_MEASURE")) CretrieveDescriptor::printTransStats(stats);
    transferPool.reset();
    // Each channel waits for its running decoding tasks before its blocks go.
    for (CTempArcChannel* t : tempChannels) delete t;
    uncompressPool.reset();
    delete ferrydManager;
  }

  std::vector<CTempArcChannel*> tempChannels;  // owned, in finishing order
  std::unique_ptr<ThreadPool> uncompressPool;
  std::unique_ptr<ThreadPool> transferPool;
  int uncompressWorkers = 0;
  int transferWorkers = 0;
  CFerrydManager* ferrydManager = nullptr;
  std::mutex poolMutex;
  std::vector<TransStat> stats;
};

int CretrieveDescriptor::poolUncompressThreads(unsigned hw) {
  int u = DEF_UNCOMP_THREADS;
  if (u >= 1) return u;
  u = hw < 3 ? 1 : int(hw) - 2;
  int env = threadsFromEnv("UncompressionThreads", hw);
  return env > 0 ? env : u;
}

int CretrieveDescriptor::poolTransferThreads(unsigned hw, size_t channels) {
  int t = DEF_TRANS_THREADS;
  if (t < 1) {
    t = t == 0 ? 1 : -t;
    int env = threadsFromEnv("TransferThreads", hw);
    if (env > 0) t = env;
  }
  if (channels > 1) return int(std::min<size_t>(size_t(t), channels));
  return 1;
}

int CretrieveDescriptor::CreateChannelPool(int count, int* channels, bool append) {
  size_t old = poolChannels.size();
  if (append && old > 0) {
    for (int i = 0; channels && i < count; ++i)
      if (std::find(poolChannels.begin(), poolChannels.end(), channels[i]) == poolChannels.end())
        poolChannels.push_back(channels[i]);
    return createPoolChannelsByThread(int(old));
  }
  poolChannels.clear();
  poolChannelCount = count;
  for (int i = 0; channels && i < count; ++i) poolChannels.push_back(channels[i]);
  return createPoolChannelsByThread(0);
}

int CretrieveDescriptor::CreateChannelPool(short count, short* channels, bool append) {
  std::vector<int> wide;
  for (int i = 0; channels && i < count; ++i) wide.push_back(channels[i]);
  return CreateChannelPool(int(count), wide.data(), append);
}

// A count of -1 stands for every channel of the shot.
int CretrieveDescriptor::expandPoolChannels(int first) {
  if (poolChannelCount != -1 || first != 0) return 0;
  if (getShotInfo(false) != 0) return errorCode;
  poolChannels.clear();
  for (unsigned c = 1; c <= shotInfo->channels; ++c) poolChannels.push_back(int(c));
  return 0;
}

// The descriptor's connection and data client, lent to the client that serves on the
// descriptor's connection, come back (or what replaced them) however the prefetch ends,
// connected again to the descriptor's own location.
class CretrieveDescriptor::LentConnection {
 public:
  LentConnection(CretrieveDescriptor& d)
      : d_(d), comm_(d.comm), dataClient_(d.dataClient), index_(d.locations.getCurrentIndex()) {
    d.comm = nullptr;
    d.dataClient = nullptr;
  }
  ~LentConnection() { giveBack(); }
  LentConnection(const LentConnection&) = delete;
  LentConnection& operator=(const LentConnection&) = delete;

  CFerrydComm* comm() const { return comm_; }
  CquorixDataClient* dataClient() const { return dataClient_; }
  // The client that borrowed the connection (null: it was never handed over).
  void borrowedBy(CFerrydClient* c) { client_ = c; }

  void giveBack() {
    if (done_) return;
    done_ = true;
    if (!client_) {
      d_.comm = comm_;
      d_.dataClient = dataClient_;
      return;
    }
    d_.comm = client_->returnFerrydComm();
    d_.dataClient = client_->returnDataClient();
    d_.restoreConnection(*client_, index_);
  }

 private:
  CretrieveDescriptor& d_;
  CFerrydComm* comm_;
  CquorixDataClient* dataClient_;
  int index_;
  CFerrydClient* client_ = nullptr;
  bool done_ = false;
};

namespace {

bool idle(CFerrydComm& c) {
  pollfd p{c.clientSock, POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

}  // namespace

void CretrieveDescriptor::restoreConnection(const CFerrydClient& c, int index) {
  // The cursor stays where it stood before the prefetch; the connection must serve that
  // location. A line connection that ended elsewhere, or with bytes or an end waiting on
  // it (a reply cut off or running long), is made again.
  const bool same = index >= 0 && c.cursor.getCurrentIndex() == index;
  bool usable = usesV1() ? comm && comm->isSetup() && idle(*comm) : dataClient != nullptr;
  if (same && usable) return;
  if (comm && comm->isSetup()) {
    comm->sendCLOSE();
    comm->closeClient();
  }
  if (!locations.hasCurrent()) return;
  int code = errorCode, step = errorStep;
  locationIsV1 = locations.getRegistNo() == -1;
  ferrydOpen(locations.getServerName(), locations.getFerrydPort(), locations.getRetrieveTimeout());
  set_error(code, step);
}

int CretrieveDescriptor::createPoolChannels(int first) {
  try {
    if (!poolState) poolState = std::make_shared<CchannelPoolState>();
    CchannelPoolState& st = *poolState;
    if (expandPoolChannels(first) != 0) return errorCode;
    if (!st.uncompressPool) {
      unsigned hw = std::thread::hardware_concurrency();
      int u = hw < 3 ? 1 : int(hw) - 2;
      st.uncompressPool.reset(new ThreadPool(size_t(u), ThreadPool::yieldingBetweenTasks()));
      st.uncompressWorkers = u;
    }
    if (first < 0 || size_t(first) >= poolChannels.size()) return 0;
    // The descriptor's own connection, through a client that borrows it.
    CFerrydClient own;
    own.setAttrFromMain(diagName, shot, subShot, lastSubShot, useV2, cannotConnect, tlsMode,
                        locationIsV1, siteName);
    own.setShotIndex(const_cast<Calias_arc_shot_data*>(locations.getRecords()),
                     locations.getCount());
    int index = locations.getCurrentIndex();
    LentConnection lent(*this);
    own.setFerrydComm(lent.comm(), lent.dataClient());
    lent.borrowedBy(&own);
    int result = own.Open(index);
    if (result == 0)
      for (size_t i = size_t(first); i < poolChannels.size(); ++i) {
        int r = fetchPoolChannel(&own, poolChannels[i], false);
        if (r != 0) result = r;
      }
    lent.giveBack();
    return result;
  } catch (const std::bad_alloc&) {
    return set_error(-10, 7002);
  } catch (...) {
    return set_error(-9, 7002);
  }
}

int CretrieveDescriptor::createPoolChannelsByThread(int first) {
  try {
    if (!poolState) poolState = std::make_shared<CchannelPoolState>();
    CchannelPoolState& st = *poolState;
    if (expandPoolChannels(first) != 0) return errorCode;
    std::string site = changedSiteNameCopy();
    if (!site.empty()) CFerrydClient::setChangedSiteName(site.c_str());
    unsigned hw = std::thread::hardware_concurrency();
    if (!st.uncompressPool) {
      int u = poolUncompressThreads(hw);
      // Its workers step aside between blocks: the transfers, which wait on their
      // answers, are what the prefetch waits for, not a queue of decodes. They start
      // once the transfers have: the first block is an answer away.
      ThreadPool::Options o = ThreadPool::yieldingBetweenTasks();
      o.deferStart = true;
      st.uncompressPool.reset(new ThreadPool(size_t(u), o));
      st.uncompressWorkers = u;
    }
    // However the prefetch ends, the decoding pool is left started, or when it cannot
    // start (after the transfers that queued blocks on it have ended), gone with what
    // was queued on it: the next prefetch makes a new one.
    struct Decoders {
      CchannelPoolState& st;
      void start() { st.uncompressPool->start(); }
      ~Decoders() {
        try {
          start();
        } catch (...) {
        }
        if (st.uncompressPool->stopped()) {
          st.uncompressPool.reset();
          st.uncompressWorkers = 0;
        }
      }
    } decoders{st};
    size_t n = poolChannels.size();
    int w = poolTransferThreads(hw, n);
    if (first < 0 || size_t(first) >= n) return 0;
    // The manager lives for this prefetch only; its clients' own connections end with
    // it, the borrowed one goes back to the descriptor first.
    std::unique_ptr<CFerrydManager> manager(
        new CFerrydManager(diagName, shot, subShot, lastSubShot));
    manager->setAttrFromMain(useV2, cannotConnect, tlsMode, locationIsV1, siteName);
    manager->createClients(w);
    manager->setRefIndexes(const_cast<Calias_arc_shot_data*>(locations.getRecords()),
                           locations.getCount(), locations.getCurrentIndex());
    struct Installed {
      CchannelPoolState& st;
      ~Installed() { st.ferrydManager = nullptr; }
    } installed{st};
    st.ferrydManager = manager.get();
    int e = 0;
    {
      LentConnection lent(*this);
      lent.borrowedBy(manager->client(0));
      e = manager->openFirstClient(lent.comm(), lent.dataClient());
      int result = e;
      // Each client takes the next channel nobody has taken until none is left: client 0
      // at once, the others as soon as they have connected on their transfer thread (one
      // that cannot connect takes none), so that the connections are made while client 0
      // already fetches. A transfer pool of an earlier prefetch with fewer threads than
      // clients would leave some connecting behind the others' transfers: those clients
      // connect first.
      std::vector<int> results(n - size_t(first), 0);
      std::atomic<size_t> next{size_t(first)};
      CFerrydManager& m = *manager;
      bool connectOnThread = false;
      auto serve = [this, &m, &results, &next, &connectOnThread, n, first](int k) {
        if (k > 0 && connectOnThread) m.openOtherClient(k);
        if (!m.usable(k)) return;  // could not connect
        CFerrydClient* client = m.client(k);
        for (size_t i; (i = next.fetch_add(1)) < n;) {
          int r;
          try {
            r = fetchPoolChannel(client, poolChannels[i], true);
          } catch (const std::bad_alloc&) {
            r = -10;
          } catch (...) {
            r = -9;
          }
          results[i - size_t(first)] = r;
        }
      };
      // Tasks still running when this scope is left (an exception) are waited for
      // before their clients and the lent connection go; those that wait for clients
      // never to be opened wait no longer.
      struct Waited {
        CFerrydManager& m;
        std::vector<std::future<void>> futures;
        ~Waited() {
          m.endOpenings();
          for (auto& f : futures)
            if (f.valid()) f.wait();
        }
      } waited{m, {}};
      std::vector<std::future<void>>& futures = waited.futures;
      if (e == 0) {
        const int clients = m.getClientCount();
        if (!st.transferPool) {
          // Started once its tasks are queued: each thread goes to work as it comes up.
          ThreadPool::Options o;
          o.deferStart = true;
          st.transferPool.reset(new ThreadPool(size_t(clients), o));
          st.transferWorkers = clients;
        }
        connectOnThread = st.transferWorkers >= clients;
        if (!connectOnThread) m.openOtherClients();
        for (int k = 0; k < clients; ++k) futures.push_back(st.transferPool->enqueue(serve, k));
        try {
          st.transferPool->start();
        } catch (...) {
          // What its started threads did not take goes with it (its futures then report
          // a broken promise); a later prefetch makes a new one.
          st.transferPool.reset();
          st.transferWorkers = 0;
          throw;
        }
      }
      decoders.start();
      if (e == 0) {
        for (auto& f : futures) f.get();
        result = 0;
        for (int r : results)
          if (r != 0) result = r;
        if (result == 0) result = m.usableClients();
      }
      lent.giveBack();
      return result;
    }
  } catch (const std::bad_alloc&) {
    return set_error(-10, 7001);
  } catch (...) {
    return set_error(-9, 7001);
  }
}

namespace {

// Blocks up to this size decode in well under a millisecond: the workers already decoding
// take them as they come, rather than a sleeping worker woken for each (the wake-ups and
// the extra running threads delay the transfers, which the prefetch waits for).
constexpr long kShortDecode = 256L << 10;

// Queues the block's decoding and keeps it with the channel.
void keepBlock(ThreadPool& pool, CTempArcChannel& temp, CBlockData* block) {
  std::unique_ptr<CBlockData> owned(block);
  block->result = INT_MAX;
  std::future<int> f = block->dataLength <= kShortDecode && block->recvLength <= kShortDecode
                           ? pool.enqueueShort(&CBlockData::uncomp, block)
                           : pool.enqueue(&CBlockData::uncomp, block);
  temp.addBlock(owned.release(), std::move(f));
}

// Server refusals carry the server's code (10001 and up); everything nearer 0 is a failure
// of the transfer or of the client itself.
bool isRefusal(int code) { return code <= -10000; }

constexpr int kSegmentNotFound = -20008;
constexpr int kTimedOut = -121;
constexpr int kReplyFailed = -110;
constexpr int kTooLong = -113;  // a piece announced beyond the channel, refused unread

// No more pieces than CTempArcChannel::pieceLimit are prefetched for one channel, whatever
// its parameters claim; the reads take those and ask the server for the further ones.

// The timing lookups of several prefetch tasks take turns.
std::mutex& timingMutex() {
  static std::mutex m;
  return m;
}

// One channel's prefetch on one pooled client: the pieces the descriptor's data calls will
// ask for, in the order and at the places they ask, each kept as a block (decoded on the
// uncompression pool) or, when the server refuses it, as that refusal. The first failure
// of a transfer or a move ends the prefetch; whatever it did not get the reads fetch
// themselves.
class PoolFetch {
 public:
  PoolFetch(CretrieveDescriptor& d, CFerrydClient& c, CTempArcChannel& t, ThreadPool& decode)
      : d_(d), c_(c), t_(t), decode_(decode), ch_(t.channel), home_(d.unnumberedFrameSub()) {}

  enum Outcome { KEEP, DROP, FAILED };
  Outcome run();
  long bytes = 0;

 private:
  bool spans() const {
    return static_cast<unsigned short>(d_.subShot) != static_cast<unsigned short>(d_.lastSubShot);
  }
  void failed(int code) {
    if (t_.failure == 0) t_.failure = code != 0 ? code : -1;
  }
  // What a failed request answered, kept for the read that will make the same request:
  // refusals, pieces refused for announcing more than the channel holds, and on the line
  // protocol replies that timed out or broke off (the read is not to wait for them a
  // second time).
  bool kept(int sub, int number, int rc, CTempArcChannel::Refusal* out) const {
    const bool brokenReply =
        c_.usesV1() && (rc == kTimedOut || rc == kReplyFailed || rc == kTooLong);
    if (!isRefusal(rc) && !brokenReply && rc != kTooLong) return false;
    *out = CTempArcChannel::Refusal{sub,         number,
                                    rc,          c_.errorStep,
                                    brokenReply, isRefusal(rc) && c_.ngMessage ? c_.ngMessage : ""};
    return true;
  }
  bool moveTo(unsigned sub) {
    if (c_.resetWithSubShot(sub, true) == 0) return true;
    failed(c_.errorCode != 0 ? c_.errorCode : -105);
    return false;
  }
  int fetch(bool segment, int number);
  void frames();
  void ranged(CchannelRetrieveRange& range);
  void whole();

  CretrieveDescriptor& d_;
  CFerrydClient& c_;
  CTempArcChannel& t_;
  ThreadPool& decode_;
  int ch_;
  int home_;  // the alias sub-shot of frames nothing numbers
};

PoolFetch::Outcome PoolFetch::run() {
  CarcChInfo* info = t_.chInfo;
  // The parameters where the descriptor asks for them: at the last sub-shot.
  CParamSet* params = nullptr;
  const int at = int(c_.cursor.getTailSub());
  if (at < 0 || moveTo(unsigned(at))) {
    params = c_.getChParams(ch_);
    if (!params) {
      failed(c_.errorCode);
      kept(at, 0, c_.errorCode, &t_.paramsFailure);
    }
  }
  t_.paramsSub = at;
  if (!params) {
    info->Set(ch_, int(d_.subShot));
    return KEEP;
  }
  t_.params = new CParamSet(*params);
  info->Set(params);
  if (spans()) CretrieveDescriptor::lengthOverSubShots(info);
  if (info->frames != 0) {
    frames();
    return KEEP;
  }
  const CretrieveTimeRange* range =
      d_.timeRange && d_.timeRange->isValid() ? d_.timeRange.get() : nullptr;
  if (!range) {
    whole();
    return KEEP;
  }
  if (range->rangeType == CretrieveTimeRange::EXPERIMENT ||
      range->rangeType == CretrieveTimeRange::TRIGGER) {
    // Times become samples through the channel's timing description. A channel whose
    // times cannot be placed is not kept: its ranged read fails alike without data.
    t_.timeParam = new CchannelTimeParam(ch_);
    int step = 0, timing;
    {
      std::lock_guard<std::mutex> lock(timingMutex());
      timing = d_.channelTimes(*info, *t_.timeParam, true, false, &step);
    }
    if (timing != 0) return DROP;
  }
  std::unique_ptr<CchannelRetrieveRange> span(
      CretrieveDescriptor::channelRangeOf(*range, ch_, *info));
  if (!span) return FAILED;
  ranged(*span);
  return KEEP;
}

// One data request at the client's location; 0 with the block kept, else the request's
// code (a refusal kept as well).
int PoolFetch::fetch(bool segment, int number) {
  char *data = nullptr, *method = nullptr;
  long recv = 0, dl = 0, cl = 0;
  int sub = int(c_.cursor.getAliasSub());
  // A large raw deflate piece is decoded while it arrives.
  ArrivingBlock arriving(decode_, sub, number);
  vdz_ferryd::Landing landing;
  landing.arrival = &arriving;
  if (t_.chInfo) landing.maxData = vdz_ferryd::channelPieceBound(long(t_.chInfo->dataLength));
  int rc = segment ? c_.getSegData(ch_, number, &dl, &cl, &method, &data, &recv, &landing)
                   : c_.getChData(ch_, &dl, &cl, &method, &data, &recv, &landing);
  if (rc == 0) {
    bytes += recv;
    if (arriving.started()) {
      delete[] method;
      delete[] data;
      std::future<int> decoding;
      CBlockData* block = arriving.block(&decoding);
      t_.addBlock(block, std::move(decoding));
      arriving.kept();
    } else {
      keepBlock(decode_, t_, new CBlockData(sub, number, dl, cl, method, data, recv));
    }
    return 0;
  }
  CTempArcChannel::Refusal answer;
  if (kept(sub, number, rc, &answer)) t_.refusals.push_back(std::move(answer));
  if (!segment || rc != kSegmentNotFound) failed(rc);
  return rc;
}

// The channel over the request's sub-shots from the first, as the direct read walks it:
// one block per sub-shot, or each sub-shot's segments until the server has no more, no
// further than the channel's length.
void PoolFetch::whole() {
  CarcChInfo* info = t_.chInfo;
  if (!moveTo(d_.firstSubShot)) return;
  const unsigned last = unsigned(d_.locations.getLastAliasSub());
  long room = long(info->dataLength);
  for (;;) {
    if (info->segSize != 0) {
      for (int seg = 1;; ++seg) {
        int rc = fetch(true, seg);
        if (rc == kSegmentNotFound) break;
        if (rc != 0) return;
        long got = t_.blocks.back()->announcedLength;
        room -= std::max(0L, got);
        if (room < 1) return;
        if (got <= 0 || seg == INT_MAX) break;
        if (t_.blocks.size() >= CTempArcChannel::pieceLimit) {
          t_.capped = true;
          return;
        }
      }
    } else if (fetch(false, 0) != 0) {
      return;
    } else if (t_.blocks.size() >= CTempArcChannel::pieceLimit) {
      t_.capped = true;
      return;
    }
    unsigned alias = c_.cursor.getAliasSub();
    if (!spans() || alias >= last || !moveTo(alias + 1)) return;
  }
}

// The pieces of a sample, frame or time range, each of its sub-shot.
void PoolFetch::ranged(CchannelRetrieveRange& range) {
  for (int i = 0;; ++i) {
    const CretrieveRange* piece = range.getRetrieveRange(i);
    if (!piece) return;
    if (unsigned(piece->subShot) != c_.cursor.getAliasSub() || !c_.cursor.hasCurrent())
      if (!moveTo(unsigned(piece->subShot))) return;
    if (fetch(piece->segment >= 0, piece->segment < 0 ? 0 : piece->segment) != 0) return;
    if (t_.blocks.size() >= CTempArcChannel::pieceLimit) {
      t_.capped = true;
      return;
    }
  }
}

// Frames, numbered over the request's sub-shots, from the sub-shot the direct read asks.
void PoolFetch::frames() {
  CarcChInfo* info = t_.chInfo;
  const CretrieveTimeRange* range =
      d_.timeRange && d_.timeRange->isValid() ? d_.timeRange.get() : nullptr;
  long first = 1, last = info->frames;
  long per = long(std::min<int64_t>(info->subShotLength, INT_MAX));
  // Numbered over the sub-shots where the direct read maps them (by the range's frames per
  // sub-shot, or for a request over several by the channel's), else asked where the
  // descriptor stands.
  bool mapped = spans() && per >= 1;
  if (range) {
    std::unique_ptr<CchannelRetrieveRange> span(
        CretrieveDescriptor::channelRangeOf(*range, ch_, *info));
    if (span && span->subShotLength >= 1) {
      mapped = true;
      per = long(std::min<int64_t>(span->subShotLength, INT_MAX));
    }
  }
  if (range) {
    if (range->rangeType != CretrieveTimeRange::SAMPLES &&
        range->rangeType != CretrieveTimeRange::FRAMES)
      return;  // a time range does not number frames
    // The frames over all sub-shots, limited by the range.
    long length = CretrieveDescriptor::lastSubAllDataLength(info->params);
    if (info->frameByteSize != 0) last = length / long(info->frameByteSize);
    first = std::max<long>(1, long(std::max<int64_t>(range->first, 1)));
    last = long(std::min<int64_t>(range->last, last));
  }
  if (!mapped && per >= 1) last = std::min(last, per);
  if (!mapped && home_ >= 0 && !moveTo(unsigned(home_))) return;
  for (long f = first; f <= last && f <= INT_MAX && t_.blocks.size() < CTempArcChannel::pieceLimit;
       ++f) {
    if (mapped && !moveTo(unsigned((f - 1) / per + 1))) return;
    char *data = nullptr, *type = nullptr, *method = nullptr;
    long recv = 0, dl = 0, cl = 0;
    int x = 0, y = 0, outCh = 0, outFrame = 0;
    unsigned outSub = 0;
    int rc = c_.getFrameDataAtPool(ch_, int(f), int(per), &data, &recv, &dl, &cl, &type, &x, &y,
                                   &method, &outCh, &outFrame, &outSub);
    if (rc != 0) {
      CTempArcChannel::Refusal answer;
      if (kept(int(c_.cursor.getAliasSub()), int(f), rc, &answer))
        t_.refusals.push_back(std::move(answer));
      failed(rc);
      return;
    }
    bytes += recv;
    keepBlock(decode_, t_,
              new CBlockData(int(c_.cursor.getAliasSub()), int(f), dl, cl, method, data, recv, type,
                             x, y, outCh, outFrame));
  }
}

}  // namespace

int CretrieveDescriptor::createPoolChannelInThread(int channel) {
  CchannelPoolState& st = *poolState;
  CFerrydClient* client = nullptr;
  {
    std::lock_guard<std::mutex> lock(st.poolMutex);
    if (st.ferrydManager) client = st.ferrydManager->getClient();
  }
  if (!client) return -1;
  // The client goes back to the pool however the task ends.
  struct Release {
    CFerrydManager* m;
    CFerrydClient* c;
    ~Release() { m->releaseClient(c); }
  } release{st.ferrydManager, client};
  return fetchPoolChannel(client, channel, true);
}

int CretrieveDescriptor::fetchPoolChannel(CFerrydClient* client, int channel, bool withStats) {
  CchannelPoolState& st = *poolState;
  std::unique_ptr<CTempArcChannel> temp(new CTempArcChannel(channel));
  temp->chInfo = new CarcChInfo;
  timespec start{}, end{};
  clock_gettime(CLOCK_REALTIME, &start);
  PoolFetch fetch(*this, *client, *temp, *st.uncompressPool);
  PoolFetch::Outcome outcome = fetch.run();
  clock_gettime(CLOCK_REALTIME, &end);
  if (outcome == PoolFetch::FAILED) return -1;
  if (outcome == PoolFetch::DROP) return 0;
  std::lock_guard<std::mutex> lock(st.poolMutex);
  st.tempChannels.push_back(temp.release());
  if (withStats)
    st.stats.push_back(TransStat{channel, fetch.bytes, long(start.tv_sec), start.tv_nsec,
                                 long(end.tv_sec), end.tv_nsec});
  return 0;
}

int CretrieveDescriptor::poolWorkers() const {
  return poolState ? poolState->uncompressWorkers + poolState->transferWorkers : 0;
}

void CretrieveDescriptor::printTransTime() {
  if (poolState) printTransStats(poolState->stats);
}

// ------------------------------------------------------------------ pool reads

namespace {

CTempArcChannel* pooled(const std::shared_ptr<CchannelPoolState>& st, int count, int ch) {
  if (count == 0 || !st) return nullptr;
  for (CTempArcChannel* t : st->tempChannels)
    if (t->channel == ch) return t;
  return nullptr;
}

// The pooled channel for a read, null when the read is the direct road's: the descriptor
// has no connection its requests reach (on the line protocol a failed receive closes it),
// so that the direct read's first request fails, and the pooled read fails alike.
CTempArcChannel* pooledForRead(CretrieveDescriptor& d, int ch) {
  const bool canAsk = d.usesV1() ? d.comm && d.comm->isSetup() : d.dataClient != nullptr;
  return canAsk ? pooled(d.poolState, d.poolChannelCount, ch) : nullptr;
}

// Whether what a prefetch request received in place of data answers the descriptor's own
// request: a refusal the descriptor would ask again goes to the server, and a broken reply
// stands for one on the descriptor's own line connection only.
bool answersFromPool(const CretrieveDescriptor& d, const CTempArcChannel::Refusal& r) {
  if (r.code >= -20005 && r.code <= -20001 && d.retryCount > 0) return false;
  return !(r.closes && !d.usesV1());
}

// Gives that answer as the descriptor's own request would give it: a broken reply closes
// the connection, as the failed receive does.
int servePoolAnswer(CretrieveDescriptor& d, const CTempArcChannel::Refusal& r, int refusalStep) {
  if (r.closes) {
    if (d.comm) d.comm->closeClient();
  } else if (!r.message.empty()) {
    vdz::replaceText(d.ngMessage, r.message.c_str());
  }
  return d.set_error(r.code, r.step != 0 ? r.step : refusalStep);
}

// Moves the cursor to alias sub-shot sub as the direct read moves there before it asks (a
// new connection unless the cursor stands there); 0, or the failure the direct read would
// have met instead of its request.
int moveCursorTo(CretrieveDescriptor& d, int sub) {
  if (sub < 0) return 0;
  int rc = d.resetWithSubShot(unsigned(sub), true);
  if (rc == 0) return 0;
  return rc < 0 ? rc : d.errorCode != 0 ? d.errorCode : d.set_error(-105, 7000);
}

// Takes the answer the prefetch kept for (sub, number) when it answers the read: the cursor
// goes to the answer's sub-shot first, so that the descriptor is left as the direct read
// leaves it (there, and for a broken reply without its connection). The code, with *served;
// nothing is taken when the answer is not the pool's to give.
// move: the move of the read (0, or its code).
int takePoolAnswer(CretrieveDescriptor& d, CTempArcChannel& t, int sub, int number, int refusalStep,
                   int (*move)(CretrieveDescriptor&, int), bool* served) {
  *served = false;
  const CTempArcChannel::Refusal* found = t.findRefusal(sub, number);
  if (!found || !answersFromPool(d, *found)) return 0;
  *served = true;
  int moved = move(d, sub);
  if (moved != 0) return moved;
  CTempArcChannel::Refusal r;
  t.takeRefusal(sub, number, &r);
  return servePoolAnswer(d, r, refusalStep);
}

// Waits for block i. WHOLE: decoded to exactly what the server announced; RECEIVED: its
// decoding failed (or it holds nothing), its bytes as received are there for the read to
// decode as the direct read decodes them; UNUSABLE: its decoding task gave no result, the
// read asks the server.
enum BlockState { WHOLE, RECEIVED, UNUSABLE };
BlockState waitBlock(CTempArcChannel* t, size_t i) {
  try {
    t->waitUncompress(int(i));
  } catch (...) {
    return UNUSABLE;
  }
  return t->blocks[i]->decodedWhole() ? WHOLE : RECEIVED;
}

// The descriptor's information of the channel, when it holds the channel's, is the one the
// prefetch fetched by: the same channel and the same segmenting. Parameters answered
// wrongly once, and asked again by a later read, describe pieces the prefetch did not fetch.
bool sameShape(const CretrieveDescriptor& d, const CTempArcChannel& t) {
  if (!d.chInfo || !t.chInfo || d.currentChannel != t.channel) return true;
  return d.chInfo->channel == t.chInfo->channel && d.chInfo->segSize == t.chInfo->segSize;
}

// Sentinel of a piece the pool does not hold; never a code of a request.
constexpr int kMissing = INT_MIN;

// A pooled channel's pieces as the channel assembly asks for them, from the sub-shot where
// the descriptor's cursor stands: a held block is handed over decoded (as stored bytes of
// the announced length), a refusal the prefetch received is given as the request gives it,
// anything else the read must fetch itself (missed()). The cursor moves from sub-shot to
// sub-shot with its connection as the direct read's does, so that the read leaves the
// descriptor where the direct read leaves it, and the calls after it (the location's real
// shot, the shot parameters, the next read) answer alike.
class PoolPieces : public vdz_pieces::PieceRequests {
 public:
  PoolPieces(CretrieveDescriptor& d, CTempArcChannel& t)
      : d_(d),
        t_(t),
        start_(d.locations.hasCurrent() ? int(d.locations.getAliasSub()) : -1),
        current_(start_),
        last_(d.locations.getLastAliasSub()) {}

  // The read goes direct: from where it started, as if the pool had not been asked.
  bool missed() {
    if (missed_ && current_ != start_) {
      moveCursorTo(d_, start_);
      current_ = start_;
    }
    return missed_;
  }

  int fetchChannel(vdz_pieces::FetchedPiece* p) override { return piece(false, 0, p, 5003, 5004); }
  int fetchSegment(int seg, vdz_pieces::FetchedPiece* p) override {
    return piece(true, seg, p, 5010, 5014);
  }
  int readSegment(int seg, char* buffer, long size, long* length) override {
    return vdz_pieces::segmentIntoBuffer(*this, seg, buffer, size, length);
  }
  bool hasNextSubShot() override {
    return short(d_.subShot) != d_.lastSubShot && current_ >= 0 && current_ < last_;
  }
  // As the direct read moves on; a sub-shot the prefetch did not reach holds nothing.
  int nextSubShot() override {
    ++current_;
    int rc = d_.resetWithSubShot(unsigned(current_), true);
    return rc == 0 ? 0 : rc > 0 ? d_.errorCode : rc;
  }
  int fail(int code, int step) override { return d_.set_error(code, step); }
  int errorCode() override { return d_.errorCode; }

 private:
  int moveCursor() { return moveCursorTo(d_, current_); }

  int piece(bool segment, int number, vdz_pieces::FetchedPiece* p, int v1OkStep, int refusalStep) {
    // The step a received piece leaves, by the protocol of the location it came from.
    const int okStep = d_.usesV1() ? v1OkStep : segment ? 5012 : 5003;
    if (missed_) return kMissing;
    if (fromServer_) return fetch(segment, number, p);
    int i = t_.findBlock(current_, number);
    BlockState state = i >= 0 ? waitBlock(&t_, size_t(i)) : UNUSABLE;
    if (state == WHOLE) {
      std::unique_ptr<CBlockData> b(t_.takeBlock(i));
      p->rawLength = b->announcedLength;
      p->compLength = b->compLength;
      p->method = nullptr;  // the decoded bytes, as they are
      p->bytes = b->data;
      b->data = nullptr;
      p->count = b->dataLength;
      begun_ = true;
      return d_.set_error(0, okStep);
    }
    if (state == RECEIVED) {
      // Decoded by the read itself, it fails as the direct read's decode fails, with the
      // same code and bytes, with the cursor where the direct read stands.
      int moved = moveCursor();
      if (moved != 0) return moved;
      std::unique_ptr<CBlockData> b(t_.takeBlock(i));
      p->rawLength = b->announcedLength;
      p->compLength = b->compLength;
      p->method = b->method;
      b->method = nullptr;
      p->bytes = b->takeReceived();
      p->count = b->recvLength;
      begun_ = true;
      return d_.set_error(0, okStep);
    }
    // What the prefetch received in place of the piece answers this read, then no other.
    bool served = false;
    int answer =
        i < 0 ? takePoolAnswer(d_, t_, current_, number, refusalStep, moveCursorTo, &served) : 0;
    if (served) {
      begun_ = true;
      return answer;
    }
    if (i < 0 && t_.handedOut(current_, number)) {
      // An earlier read took what the prefetch received here (a read that ran out of room,
      // say): this one asks the server again, as the direct read asks each time, and goes
      // on with the pool's pieces after it.
      begun_ = true;
      return fetch(segment, number, p);
    }
    if (t_.capped || begun_) {
      // The prefetch stopped here (at its piece limit, or at a failure of its own): the
      // pieces it held were handed over, the ones after them come from the server, where
      // the direct read asks them.
      fromServer_ = true;
      int moved = moveCursor();
      return moved != 0 ? moved : fetch(segment, number, p);
    }
    missed_ = true;
    return kMissing;
  }

  int fetch(bool segment, int number, vdz_pieces::FetchedPiece* p) {
    return segment ? d_.getSegData(t_.channel, number, &p->rawLength, &p->compLength, &p->method,
                                   &p->bytes, &p->count)
                   : d_.getChData(t_.channel, &p->rawLength, &p->compLength, &p->method, &p->bytes,
                                  &p->count);
  }

  CretrieveDescriptor& d_;
  CTempArcChannel& t_;
  int start_;
  int current_;
  int last_;
  bool missed_ = false;
  bool begun_ = false;  // a piece was answered: the read goes on from here, not afresh
  bool fromServer_ = false;
};

// The channel's information for a pooled read, as the direct read loads it; false (the
// read goes direct) when loading it would move the cursor, or when the read's parameters
// describe the channel otherwise than those the prefetch chose its pieces by.
bool pooledChannelInfo(CretrieveDescriptor& d, CTempArcChannel& t, int ch, int* rc) {
  int before = d.locations.hasCurrent() ? int(d.locations.getAliasSub()) : -1;
  d.set_error(0, 7000);
  *rc = d.setChInfos(ch);
  if (*rc == 0) *rc = d.errorCode;
  if (*rc == 0 && (!d.chInfo || d.currentChannel != ch)) *rc = d.set_error(-13, 7000);
  int after = d.locations.hasCurrent() ? int(d.locations.getAliasSub()) : -1;
  return *rc != 0 || (before == after && sameShape(d, t));
}

}  // namespace

int CretrieveDescriptor::chDataWithPool(int ch) {
  CTempArcChannel* t = pooled(poolState, poolChannelCount, ch);
  if (!t) return 0;
  int n = 0;
  for (CBlockData* b : t->blocks) n += b != nullptr;
  return n;
}

int CretrieveDescriptor::chDataWithPool(int ch, char* buffer, long size, long* length) {
  CTempArcChannel* t = pooledForRead(*this, ch);
  int rc = 0;
  if (!t || !pooledChannelInfo(*this, *t, ch, &rc)) return chData(ch, buffer, size, length);
  long produced = 0;
  if (rc == 0) {
    PoolPieces pieces(*this, *t);
    rc = vdz_pieces::channelIntoBuffer(pieces, chInfo->segSize != 0, long(chInfo->dataLength),
                                       buffer, size, &produced);
    if (pieces.missed()) return chData(ch, buffer, size, length);
  }
  if (length) *length = produced;
  return rc;
}

int CretrieveDescriptor::chDataWithPool(int ch, char** data, long* length) {
  CTempArcChannel* t = pooledForRead(*this, ch);
  int rc = 0;
  if (!t || !pooledChannelInfo(*this, *t, ch, &rc)) return chData(ch, data, length);
  long produced = 0;
  char* out = nullptr;
  if (rc == 0) {
    PoolPieces pieces(*this, *t);
    rc = vdz_pieces::channelIntoArray(pieces, chInfo->segSize != 0, long(chInfo->dataLength), &out,
                                      &produced);
    if (pieces.missed()) {
      delete[] out;
      return chData(ch, data, length);
    }
  }
  if (data)
    *data = out;
  else
    delete[] out;
  if (length) *length = produced;
  return rc;
}

int CretrieveDescriptor::segDataWithPool(int ch, int seg, char* buffer, long size, long* length) {
  CTempArcChannel* t = pooledForRead(*this, ch);
  if (!t || !sameShape(*this, *t)) return segData(ch, seg, buffer, size, length);
  long produced = 0;
  PoolPieces pieces(*this, *t);
  int rc = vdz_pieces::segmentIntoBuffer(pieces, seg, buffer, size, &produced);
  if (pieces.missed()) return segData(ch, seg, buffer, size, length);
  if (length) *length = produced;
  return rc;
}

int CretrieveDescriptor::segDataWithPool(int ch, int seg, char** data, long* length) {
  CTempArcChannel* t = pooledForRead(*this, ch);
  if (!t || !sameShape(*this, *t)) return segData(ch, seg, data, length);
  long produced = 0;
  char* out = nullptr;
  PoolPieces pieces(*this, *t);
  int rc = vdz_pieces::segmentIntoArray(pieces, seg, &out, &produced);
  if (pieces.missed()) return segData(ch, seg, data, length);
  if (data)
    *data = out;
  else
    delete[] out;
  if (length) *length = produced;
  return rc;
}

int CretrieveDescriptor::channelPieceWithPool(int ch, vdz_pieces::FetchedPiece* p) {
  CTempArcChannel* t = pooledForRead(*this, ch);
  if (t && sameShape(*this, *t)) {
    PoolPieces pieces(*this, *t);
    int rc = pieces.fetchChannel(p);
    if (!pieces.missed()) return rc;
  }
  return getChData(ch, &p->rawLength, &p->compLength, &p->method, &p->bytes, &p->count);
}

CParamSet* CretrieveDescriptor::takePoolParams(int ch, bool* answered) {
  *answered = false;
  CTempArcChannel* t = pooledForRead(*this, ch);
  if (!t) return nullptr;
  // Only where the prefetch asked for them (the cursor is there when it could move), and
  // for one load only: a later one asks the server, as the direct read does.
  int at = locations.hasCurrent() ? int(locations.getAliasSub()) : -1;
  if (at != t->paramsSub) return nullptr;
  if (t->params) {
    CParamSet* set = t->params;
    t->params = nullptr;
    return set;
  }
  if (t->paramsFailure.code != 0) {
    CTempArcChannel::Refusal r = std::move(t->paramsFailure);
    t->paramsFailure = CTempArcChannel::Refusal();
    *answered = answersFromPool(*this, r);
    if (*answered) servePoolAnswer(*this, r, r.step);
  }
  return nullptr;
}

// ------------------------------------------------------------------ pool frames

CBlockData* CretrieveDescriptor::takePoolFrame(int ch, int frame, int* code) {
  *code = 0;
  CTempArcChannel* t = pooledForRead(*this, ch);
  if (!t || !(t->chInfo && t->chInfo->frames != 0)) return nullptr;
  // The sub-shot the frame request goes to, as the direct read maps the frame number.
  int sub = locations.hasCurrent() ? int(locations.getAliasSub()) : -1;
  unsigned mapped = 0;
  int inSub = 0;
  if (frameTarget(ch, frame, &mapped, &inSub)) sub = int(mapped);
  int i = t->findBlock(sub, frame);
  BlockState state = i >= 0 ? waitBlock(t, size_t(i)) : UNUSABLE;
  if (state == RECEIVED) return t->takeBlock(i);  // decoded by the read, where it stands
  if (state == WHOLE) {
    // Handed over where the direct frame read receives it: at the frame's sub-shot, its
    // request's step recorded.
    int frameInSub = frame;
    if (mapFrame(ch, frame, &frameInSub) != 0) {
      *code = set_error(-105, 10021);
      return nullptr;
    }
    set_error(0, usesV1() ? 10024 : 11034);
    return t->takeBlock(i);
  }
  if (i >= 0) return nullptr;
  // What the prefetch received in place of the frame answers this read, then no other,
  // after the move the direct frame read makes.
  auto move = [](CretrieveDescriptor& d, int to) {
    return to < 0 || d.resetWithSubShot(unsigned(to), true) == 0 ? 0 : d.set_error(-105, 10021);
  };
  bool served = false;
  int answer = takePoolAnswer(*this, *t, sub, frame, 11034, move, &served);
  if (served) *code = answer;
  return nullptr;
}
