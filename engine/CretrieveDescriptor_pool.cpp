// Channel pool: many channels of one descriptor fetched in parallel by pooled transfer
// clients, their blocks decoded on an uncompression pool, and the data calls served from
// the decoded blocks.
#include <time.h>

#include <algorithm>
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

#include "CBlockData.h"
#include "CFerrydComm.h"
#include "CFerrydManager.h"
#include "CParamSet.h"
#include "Calias_arc_shot_data.h"
#include "CarcChInfo.h"
#include "CarcShotInfo.h"
#include "CretrieveRange.h"
#include "CretrieveDescriptor.h"
#include "CTempArcChannel.h"
#include "ThreadPool.h"

namespace {

using TransStat = CretrieveDescriptor::PoolTransStat;

struct Time {
    long sec, nsec;
};

bool before(const Time& a, const Time& b)
{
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

void add(Time* sum, const Time& d)
{
    sum->sec += d.sec;
    sum->nsec += d.nsec;
    while (sum->nsec >= 1000000000L) {
        sum->nsec -= 1000000000L;
        sum->sec += 1;
    }
}

}  // namespace

void CretrieveDescriptor::printTransStats(const std::vector<PoolTransStat>& stats)
{
    if (stats.empty())
        return;
    long size = 0;
    Time total{0, 0}, busy{0, 0};
    Time first{stats[0].startSec, stats[0].startNsec};
    Time s = first, e{stats[0].endSec, stats[0].endNsec};
    for (const TransStat& t : stats) {
        Time start{t.startSec, t.startNsec}, end{t.endSec, t.endNsec};
        size += t.bytes;
        add(&total, diff(end, start));
        if (before(start, first))
            first = start;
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
long positiveEnv(const char* name)
{
    const char* v = getenv(name);
    if (!v || *v == '\0')
        return 0;
    char* end = nullptr;
    long n = strtol(v, &end, 10);
    return end && *end == '\0' && n > 0 ? n : 0;
}

}  // namespace

class CchannelPoolState {
public:
    ~CchannelPoolState()
    {
        if (getenv("TRANS_TIME_MEASURE"))
            CretrieveDescriptor::printTransStats(stats);
        transferPool.reset();
        // Each channel waits for its running decoding tasks before its blocks go.
        for (CTempArcChannel* t : tempChannels)
            delete t;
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

int CretrieveDescriptor::poolUncompressThreads(unsigned hw)
{
    int u = DEF_UNCOMP_THREADS;
    if (u >= 1)
        return u;
    u = hw < 3 ? 1 : int(hw) - 2;
    long env = positiveEnv("UncompressionThreads");
    return env > 0 ? int(std::min<long>(env, INT_MAX)) : u;
}

int CretrieveDescriptor::poolTransferThreads(unsigned hw, size_t channels)
{
    int t = DEF_TRANS_THREADS;
    if (t < 1) {
        t = t == 0 ? 1 : -t;
        long env = positiveEnv("TransferThreads");
        if (env > 0)
            t = int(std::min<long>(env, 3L * long(std::max(hw, 1u))));
    }
    if (channels > 1)
        return int(std::min<size_t>(size_t(t), channels));
    return 1;
}

int CretrieveDescriptor::CreateChannelPool(int count, int* channels, bool append)
{
    size_t old = poolChannels.size();
    if (append && old > 0) {
        for (int i = 0; channels && i < count; ++i)
            if (std::find(poolChannels.begin(), poolChannels.end(), channels[i]) ==
                poolChannels.end())
                poolChannels.push_back(channels[i]);
        return createPoolChannelsByThread(int(old));
    }
    poolChannels.clear();
    poolChannelCount = count;
    for (int i = 0; channels && i < count; ++i)
        poolChannels.push_back(channels[i]);
    return createPoolChannelsByThread(0);
}

int CretrieveDescriptor::CreateChannelPool(short count, short* channels, bool append)
{
    std::vector<int> wide;
    for (int i = 0; channels && i < count; ++i)
        wide.push_back(channels[i]);
    return CreateChannelPool(int(count), wide.data(), append);
}

// A count of -1 stands for every channel of the shot.
int CretrieveDescriptor::expandPoolChannels(int first)
{
    if (poolChannelCount != -1 || first != 0)
        return 0;
    if (getShotInfo(false) != 0)
        return errorCode;
    poolChannels.clear();
    for (unsigned c = 1; c <= shotInfo->channels; ++c)
        poolChannels.push_back(int(c));
    return 0;
}

// The descriptor's connection and data client, lent to the client that serves on the
// descriptor's connection, come back (or what replaced them) however the prefetch ends; the
// descriptor then stands where that client stood, connected to it.
class CretrieveDescriptor::LentConnection {
public:
    LentConnection(CretrieveDescriptor& d) : d_(d), comm_(d.comm), dataClient_(d.dataClient)
    {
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

    void giveBack()
    {
        if (done_)
            return;
        done_ = true;
        if (!client_) {
            d_.comm = comm_;
            d_.dataClient = dataClient_;
            return;
        }
        d_.comm = client_->returnFerrydComm();
        d_.dataClient = client_->returnDataClient();
        d_.followClient(*client_);
    }

private:
    CretrieveDescriptor& d_;
    CFerrydComm* comm_;
    CquorixDataClient* dataClient_;
    CFerrydClient* client_ = nullptr;
    bool done_ = false;
};

void CretrieveDescriptor::followClient(const CFerrydClient& c)
{
    if (c.cursor.getCurrentIndex() >= 0 && locations.selectIndex(c.cursor.getCurrentIndex()))
        locationIsV1 = c.locationIsV1;
    bool usable = usesV1() ? comm && comm->isSetup() : dataClient != nullptr;
    if (usable || !locations.hasCurrent())
        return;
    // The connection did not survive the prefetch: the descriptor reconnects to where its
    // cursor stands, as its next request expects. The prefetch's result stays recorded.
    int code = errorCode, step = errorStep;
    locationIsV1 = locations.getRegistNo() == -1;
    if (ferrydOpen(locations.getServerName(), locations.getFerrydPort(),
                   locations.getRetrieveTimeout()) != 0 &&
        usesV1()) {
        delete comm;
        comm = nullptr;
    }
    set_error(code, step);
}

int CretrieveDescriptor::createPoolChannels(int first)
{
    try {
        if (!poolState)
            poolState = std::make_shared<CchannelPoolState>();
        CchannelPoolState& st = *poolState;
        if (expandPoolChannels(first) != 0)
            return errorCode;
        if (!st.uncompressPool) {
            unsigned hw = std::thread::hardware_concurrency();
            int u = hw < 3 ? 1 : int(hw) - 2;
            st.uncompressPool.reset(new ThreadPool(size_t(u)));
            st.uncompressWorkers = u;
        }
        if (first < 0 || size_t(first) >= poolChannels.size())
            return 0;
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
                if (r != 0)
                    result = r;
            }
        lent.giveBack();
        return result;
    } catch (const std::bad_alloc&) {
        return set_error(-10, 7002);
    } catch (...) {
        return set_error(-9, 7002);
    }
}

int CretrieveDescriptor::createPoolChannelsByThread(int first)
{
    try {
        if (!poolState)
            poolState = std::make_shared<CchannelPoolState>();
        CchannelPoolState& st = *poolState;
        if (expandPoolChannels(first) != 0)
            return errorCode;
        std::string site = changedSiteNameCopy();
        if (!site.empty())
            CFerrydClient::setChangedSiteName(site.c_str());
        unsigned hw = std::thread::hardware_concurrency();
        if (!st.uncompressPool) {
            int u = poolUncompressThreads(hw);
            st.uncompressPool.reset(new ThreadPool(size_t(u)));
            st.uncompressWorkers = u;
        }
        size_t n = poolChannels.size();
        int w = poolTransferThreads(hw, n);
        if (first < 0 || size_t(first) >= n)
            return 0;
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
            e = manager->openClients(lent.comm(), lent.dataClient());
            int result = e;
            // Tasks still running when this scope is left (an exception) are waited for
            // before their clients and the lent connection go.
            struct Waited {
                std::vector<std::future<int>> futures;
                ~Waited()
                {
                    for (auto& f : futures)
                        if (f.valid())
                            f.wait();
                }
            } waited;
            std::vector<std::future<int>>& futures = waited.futures;
            if (e >= 1) {
                if (!st.transferPool) {
                    st.transferPool.reset(new ThreadPool(size_t(e)));
                    st.transferWorkers = e;
                }
                for (size_t i = size_t(first); i < n; ++i)
                    futures.push_back(st.transferPool->enqueue(
                        &CretrieveDescriptor::createPoolChannelInThread, this, poolChannels[i]));
                result = 0;
                for (auto& f : futures) {
                    int r;
                    try {
                        r = f.get();
                    } catch (const std::bad_alloc&) {
                        r = -10;
                    } catch (...) {
                        r = -9;
                    }
                    if (r != 0)
                        result = r;
                }
                if (result == 0)
                    result = e;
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

// Queues the block's decoding and keeps it with the channel.
void keepBlock(ThreadPool& pool, CTempArcChannel& temp, CBlockData* block)
{
    std::unique_ptr<CBlockData> owned(block);
    block->result = INT_MAX;
    std::future<int> f = pool.enqueue(&CBlockData::uncomp, block);
    temp.addBlock(owned.release(), std::move(f));
}

// The channel's span of a sample or frame range, as the ranged read computes it.
CchannelRetrieveRange* spanOfChannel(const CretrieveTimeRange& range, int channel, CarcChInfo& ci)
{
    const long na = INT64_MAX;
    long lastSample = na, adjust = na;
    if (!ci.getLastSampleNo(&lastSample))
        lastSample = na;
    if (!ci.getFirstSampleAdjust(&adjust))
        adjust = na;
    int pre = -1;
    if (!ci.getPreSamples(&pre))
        pre = -1;
    int bytesPerSample = 0, samplesPerFrame = -1;
    if (ci.frameSized) {
        bytesPerSample = ci.frameByteSize > INT_MAX ? INT_MAX : int(ci.frameByteSize);
        samplesPerFrame = 1;
    } else {
        bytesPerSample = ci.getBytesPerSample() > INT_MAX ? INT_MAX : int(ci.getBytesPerSample());
        int p = 0;
        samplesPerFrame = ci.getPseudoFrameSize(&p) && p > 0 ? p : -1;
    }
    return range.makeChannelRange(channel, bytesPerSample, lastSample, long(ci.samplingCycle),
                                  long(ci.sampling0Timing), adjust, samplesPerFrame, pre);
}

}  // namespace

int CretrieveDescriptor::createPoolChannelInThread(int channel)
{
    CchannelPoolState& st = *poolState;
    CFerrydClient* client = nullptr;
    {
        std::lock_guard<std::mutex> lock(st.poolMutex);
        if (st.ferrydManager)
            client = st.ferrydManager->getClient();
    }
    if (!client)
        return -1;
    // The client goes back to the pool however the task ends.
    struct Release {
        CFerrydManager* m;
        CFerrydClient* c;
        ~Release() { m->releaseClient(c); }
    } release{st.ferrydManager, client};
    return fetchPoolChannel(client, channel, true);
}

int CretrieveDescriptor::fetchPoolChannel(CFerrydClient* client, int channel, bool withStats)
{
    CchannelPoolState& st = *poolState;
    std::unique_ptr<CTempArcChannel> temp(new CTempArcChannel(channel));
    temp->chInfo = new CarcChInfo;
    timespec start{}, end{};
    clock_gettime(CLOCK_REALTIME, &start);
    long bytes = 0;
    CParamSet* params = client->getChParams(channel);
    if (!params) {
        temp->chInfo->Set(channel, int(subShot));
        std::lock_guard<std::mutex> lock(st.poolMutex);
        st.tempChannels.push_back(temp.release());
        return 0;
    }
    CarcChInfo* info = temp->chInfo;
    info->Set(params);
    ThreadPool& decode = *st.uncompressPool;
    bool spans = short(client->subShot) != client->lastSubShot;

    if (info->frames != 0) {
        long dataLength = long(info->dataLength);
        long frames = info->frames;
        if (spans) {
            dataLength = lastSubAllDataLength(info->params);
            if (info->frameByteSize != 0)
                frames = dataLength / long(info->frameByteSize);
        }
        for (long f = 1; f <= frames && f <= INT_MAX; ++f) {
            char *data = nullptr, *type = nullptr, *method = nullptr;
            long recv = 0, dl = 0, cl = 0;
            int x = 0, y = 0, outCh = 0, outFrame = 0;
            unsigned outSub = 0;
            int per = int(std::min<int64_t>(info->subShotLength, INT_MAX));
            if (client->getFrameDataAtPool(channel, int(f), per, &data, &recv, &dl, &cl, &type,
                                           &x, &y, &method, &outCh, &outFrame, &outSub) != 0)
                break;
            bytes += recv;
            keepBlock(decode, *temp,
                      new CBlockData(int(outSub), int(f), dl, cl, method, data, recv, type, x, y,
                                     outCh, outFrame));
        }
    } else if (timeRangeValid()) {
        // Only the pieces that the ranged read takes whole are fetched: it reads part
        // pieces itself, and a part piece left in the pool would stand in the way of the
        // next whole one.
        int type = timeRange->rangeType;
        if (type != CretrieveTimeRange::SAMPLES && type != CretrieveTimeRange::FRAMES)
            return 0;  // times need the timing description: the data calls read directly
        std::unique_ptr<CchannelRetrieveRange> range(spanOfChannel(*timeRange, channel, *info));
        if (!range)
            return -1;
        range->makeRetrieveRangeTBL(long(info->segSize), long(info->subShotLength));
        unsigned current = client->cursor.getAliasSub();
        for (int i = 0;; ++i) {
            const CretrieveRange* piece = range->getRetrieveRange(i);
            if (!piece)
                break;
            if (piece->flags != CretrieveRange::WHOLE)
                continue;
            if (unsigned(piece->subShot) != current) {
                if (client->resetWithSubShot(unsigned(piece->subShot), true) != 0)
                    break;
                current = unsigned(piece->subShot);
            }
            char *data = nullptr, *method = nullptr;
            long recv = 0, dl = 0, cl = 0;
            int seg = piece->segment < 0 ? 0 : piece->segment;
            int rc = piece->segment < 0
                         ? client->getChData(channel, &dl, &cl, &method, &data, &recv)
                         : client->getSegData(channel, seg, &dl, &cl, &method, &data, &recv);
            if (rc != 0)
                break;
            bytes += recv;
            keepBlock(decode, *temp, new CBlockData(piece->subShot, seg, dl, cl, method, data, recv));
        }
    } else {
        long segSize = long(info->segSize);
        long bps = info->bytesPerSample > 0 ? long(info->bytesPerSample) : 1;
        client->resetWithSubShot(firstSubShot, true);
        for (;;) {
            unsigned alias = client->cursor.getAliasSub();
            if (segSize != 0) {
                long samples = long(info->dataLength) / bps;
                long count = segSize > 0 ? (samples + segSize - 1) / segSize : 0;
                for (long seg = 1; seg <= count && seg <= INT_MAX; ++seg) {
                    char *data = nullptr, *method = nullptr;
                    long recv = 0, dl = 0, cl = 0;
                    if (client->getSegData(channel, int(seg), &dl, &cl, &method, &data, &recv) !=
                        0)
                        break;
                    bytes += recv;
                    keepBlock(decode, *temp,
                              new CBlockData(int(alias), int(seg), dl, cl, method, data, recv));
                }
            } else {
                char *data = nullptr, *method = nullptr;
                long recv = 0, dl = 0, cl = 0;
                int rc = client->getChData(channel, &dl, &cl, &method, &data, &recv);
                bytes += recv;
                if (rc == 0)
                    keepBlock(decode, *temp,
                              new CBlockData(int(alias), 0, dl, cl, method, data, recv));
            }
            if (!spans || !client->cursor.hasCurrent() || alias == client->cursor.getTailSub() ||
                client->resetWithSubShot(alias + 1, true) != 0)
                break;
        }
    }
    clock_gettime(CLOCK_REALTIME, &end);
    std::lock_guard<std::mutex> lock(st.poolMutex);
    st.tempChannels.push_back(temp.release());
    if (withStats)
        st.stats.push_back(TransStat{channel, bytes, long(start.tv_sec), start.tv_nsec,
                                     long(end.tv_sec), end.tv_nsec});
    return 0;
}

int CretrieveDescriptor::poolWorkers() const
{
    return poolState ? poolState->uncompressWorkers + poolState->transferWorkers : 0;
}

void CretrieveDescriptor::printTransTime()
{
    if (poolState)
        printTransStats(poolState->stats);
}

// ------------------------------------------------------------------ pool reads

namespace {

CTempArcChannel* pooled(const std::shared_ptr<CchannelPoolState>& st, int count, int ch)
{
    if (count == 0 || !st)
        return nullptr;
    for (CTempArcChannel* t : st->tempChannels)
        if (t->channel == ch)
            return t;
    return nullptr;
}

// Waits for block i; false when it left no decoded data (its code in *code).
bool decodedBlock(CTempArcChannel* t, size_t i, int* code)
{
    try {
        t->waitUncompress(int(i));
    } catch (const std::bad_alloc&) {
        *code = -10;
        return false;
    } catch (...) {
        *code = -9;
        return false;
    }
    CBlockData* b = t->blocks[i];
    if (b->data || (b->dataLength == 0 && b->result == 0))
        return true;
    *code = b->result != 0 && b->result != INT_MAX ? b->result : -114;
    return false;
}

// Indexes of the blocks a channel read uses, in block order.
std::vector<size_t> channelBlocks(CTempArcChannel* t, bool segmented, bool oneSub)
{
    std::vector<size_t> use;
    for (size_t i = 0; i < t->blocks.size(); ++i) {
        CBlockData* b = t->blocks[i];
        if (!b || (segmented ? b->number == 0 : b->number != 0))
            continue;
        use.push_back(i);
        if (!segmented && oneSub)
            break;
    }
    return use;
}

}  // namespace

int CretrieveDescriptor::chDataWithPool(int ch)
{
    CTempArcChannel* t = pooled(poolState, poolChannelCount, ch);
    if (!t)
        return 0;
    int n = 0;
    for (CBlockData* b : t->blocks)
        n += b != nullptr;
    return n;
}

int CretrieveDescriptor::chDataWithPool(int ch, char* buffer, long size, long* length)
{
    CTempArcChannel* t = pooled(poolState, poolChannelCount, ch);
    bool segmented = t && t->chInfo && t->chInfo->segSize != 0;
    bool oneSub = short(subShot) == lastSubShot;
    std::vector<size_t> use;
    if (t)
        use = channelBlocks(t, segmented, oneSub);
    if (use.empty())
        return chData(ch, buffer, size, length);
    if (!buffer && size > 0)
        return set_error(-11, 5101);
    long written = 0;
    for (size_t i : use) {
        if (written >= size)
            break;
        int code = 0;
        if (!decodedBlock(t, i, &code)) {
            delete t->takeBlock(int(i));
            if (length)
                *length = written;
            return set_error(code, 5101);
        }
        CBlockData* b = t->takeBlock(int(i));
        long n = std::min(b->dataLength, size - written);
        if (n > 0)
            memcpy(buffer + written, b->data, size_t(n));
        written += std::max(0L, n);
        delete b;
    }
    if (length)
        *length = written;
    return 0;
}

int CretrieveDescriptor::chDataWithPool(int ch, char** data, long* length)
{
    if (data)
        *data = nullptr;
    if (length)
        *length = 0;
    CTempArcChannel* t = pooled(poolState, poolChannelCount, ch);
    bool segmented = t && t->chInfo && t->chInfo->segSize != 0;
    bool oneSub = short(subShot) == lastSubShot;
    std::vector<size_t> use;
    if (t && !segmented)
        use = channelBlocks(t, false, oneSub);
    if (use.empty())
        return chData(ch, data, length);
    if (!data)
        return set_error(-11, 5102);
    // A request over several sub-shots joins their blocks, as the direct read does.
    long total = 0;
    for (size_t i : use) {
        int code = 0;
        if (!decodedBlock(t, i, &code)) {
            delete t->takeBlock(int(i));
            return set_error(code, 5102);
        }
        total += t->blocks[i]->dataLength;
    }
    if (use.size() == 1) {
        CBlockData* b = t->takeBlock(int(use[0]));
        *data = b->data;
        b->data = nullptr;
        if (length)
            *length = b->dataLength;
        delete b;
        return 0;
    }
    char* joined = new (std::nothrow) char[size_t(std::max(total, 1L))];
    if (!joined)
        return set_error(-10, 5102);
    return chDataWithPool(ch, joined, total, length) == 0 ? (*data = joined, 0)
                                                           : (delete[] joined, errorCode);
}

int CretrieveDescriptor::segDataWithPool(int ch, int seg, char* buffer, long size,
                                         long* length)
{
    CTempArcChannel* t = pooled(poolState, poolChannelCount, ch);
    if (t && seg != 0 && !(t->chInfo && t->chInfo->frames != 0))
        for (size_t i = 0; i < t->blocks.size(); ++i) {
            CBlockData* b = t->blocks[i];
            if (!b || b->number != seg)
                continue;
            if (!buffer && size > 0)
                return set_error(-11, 5111);
            int code = 0;
            if (!decodedBlock(t, i, &code)) {
                delete t->takeBlock(int(i));
                if (length)
                    *length = 0;
                return set_error(code, 5111);
            }
            b = t->takeBlock(int(i));
            long n = std::max(0L, std::min(b->dataLength, size));
            if (n > 0)
                memcpy(buffer, b->data, size_t(n));
            if (length)
                *length = n;
            delete b;
            return 0;
        }
    return segData(ch, seg, buffer, size, length);
}

int CretrieveDescriptor::segDataWithPool(int ch, int seg, char** data, long* length)
{
    if (data)
        *data = nullptr;
    if (length)
        *length = 0;
    CTempArcChannel* t = pooled(poolState, poolChannelCount, ch);
    if (t && seg != 0 && data && !(t->chInfo && t->chInfo->frames != 0))
        for (size_t i = 0; i < t->blocks.size(); ++i) {
            CBlockData* b = t->blocks[i];
            if (!b || b->number != seg)
                continue;
            int code = 0;
            if (!decodedBlock(t, i, &code)) {
                delete t->takeBlock(int(i));
                return set_error(code, 5112);
            }
            b = t->takeBlock(int(i));
            *data = b->data;
            b->data = nullptr;
            if (length)
                *length = b->dataLength;
            delete b;
            return 0;
        }
    return segData(ch, seg, data, length);
}

// ------------------------------------------------------------------ pool frames

CBlockData* CretrieveDescriptor::takePoolFrame(int ch, int frame, int* code)
{
    *code = 0;
    CTempArcChannel* t = pooled(poolState, poolChannelCount, ch);
    if (!t || !(t->chInfo && t->chInfo->frames != 0))
        return nullptr;
    for (size_t i = 0; i < t->blocks.size(); ++i) {
        CBlockData* b = t->blocks[i];
        if (!b || b->number != frame)
            continue;
        bool decoded = decodedBlock(t, i, code);
        b = t->takeBlock(int(i));
        if (decoded)
            return b;
        delete b;
        return nullptr;
    }
    return nullptr;
}
