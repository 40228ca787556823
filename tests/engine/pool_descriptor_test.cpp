// Channel pool prefetch of a descriptor against the loopback test transfer server: pooled
// reads equal the direct reads, faults end in bounded time, pools join on destruction.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CretrieveDescriptor.h"
#include "peak_memory.h"
#include "sample_shots.h"
#include "pool_fixture.h"
#include "transfer_server.h"

namespace {

using ferryd_test::Fault;
using ferryd_test::FaultKind;
using ferryd_test::TransferServer;
using Desc = std::shared_ptr<CretrieveDescriptor>;

const char* const kPath = "\\\\store\\vol1";

// Sets or, with a null value, removes an environment variable for the length of a scope, then
// restores what was there. The name is kept as a pointer and must outlive the object; the string
// literals used here do.
struct Env {
  const char* name;
  std::string old;
  bool had;
  Env(const char* n, const char* value) : name(n) {
    const char* o = getenv(n);
    had = o != nullptr;
    // The old value is copied because the pointer from getenv may become invalid once setenv runs.
    // The flag had keeps a variable that was set but empty apart from one that was not set.
    if (had) old = o;
    if (value)
      setenv(n, value, 1);
    else
      unsetenv(n);
  }
  ~Env() {
    if (had)
      setenv(name, old.c_str(), 1);
    else
      unsetenv(name);
  }
};

// Tests open descriptors through open(), prefetch with CreateChannelPool and then read. Whether a
// read came from the pool or from the server is told by how far the server's request count moved,
// since the bytes are the same either way.
class ChannelPool : public PoolDescriptorFixture {
 protected:
  Desc open(unsigned sub) {
    int h = 0;
    Desc d = CretrieveDescriptor::newDescriptor(&h);
    EXPECT_TRUE(d);
    if (!d) return d;
    // The handle is recorded before anything further can fail. A test that deletes its descriptor
    // itself must also remove the handle from this list.
    handles_.push_back(h);
    EXPECT_EQ(0, d->SetDirect("Magnetics", "127.0.0.1", kPath, 99, static_cast<unsigned short>(sub),
                              server_->port(), 0));
    EXPECT_EQ(0, d->Open());
    return d;
  }

  // The count covers all connections since the server started, so tests compare it with a value
  // taken earlier instead of with a fixed number.
  int lines(const std::string& prefix) {
    int n = 0;
    for (const auto& r : server_->requests()) n += r.line.compare(0, prefix.size(), prefix) == 0;
    return n;
  }
};

std::string joinedSegments(unsigned sub) {
  std::string s;
  for (int seg = 1; seg <= ferryd_test::kSampleSegments; ++seg)
    s += ferryd_test::sampleSegmentBytes(seg, sub);
  return s;
}

TEST_F(ChannelPool, PooledReadsAreByteIdenticalToDirectReads) {
  for (unsigned sub = 1; sub <= 2; ++sub) {
    SCOPED_TRACE(sub);
    Desc direct = open(sub);
    Desc pooled = open(sub);
    int channels[] = {1, 2, 3};
    EXPECT_EQ(3, pooled->CreateChannelPool(3, channels, false));
    EXPECT_EQ(1, pooled->chDataWithPool(1));
    // The result is the number of blocks the pool holds for the channel: one for a plain channel,
    // one per segment for channel 3.
    EXPECT_EQ(ferryd_test::kSampleSegments, pooled->chDataWithPool(3));
    // Taken after the prefetch, so that only requests caused by the reads below are counted.
    int before = lines("GS,CHDT") + lines("GS,SGDT");
    for (int ch = 1; ch <= 3; ++ch) {
      SCOPED_TRACE(ch);
      long size = long(ch == 3 ? joinedSegments(sub).size()
                               : ferryd_test::sampleChannelBytes(ch, sub).size());
      int rcPool = 1, rcDirect = 1;
      std::string fromPool = read(*pooled, ch, size, &rcPool);
      EXPECT_EQ(0, rcPool);
      EXPECT_EQ(0, pooled->chDataWithPool(ch));  // handed out once
      std::string fromDirect = read(*direct, ch, size, &rcDirect);
      EXPECT_EQ(0, rcDirect);
      EXPECT_EQ(fromDirect, fromPool);
      EXPECT_EQ(size, long(fromPool.size()));
    }
    // The direct descriptor asked for its data; the pooled reads asked nothing.
    EXPECT_EQ(before + 2 + ferryd_test::kSampleSegments, lines("GS,CHDT") + lines("GS,SGDT"));
  }
}

TEST_F(ChannelPool, ArrayAndSegmentReadsHandOverDecodedBlocks) {
  Desc d = open(2);
  int channels[] = {1, 2, 3};
  ASSERT_GT(d->CreateChannelPool(3, channels, false), 0);
  char* data = nullptr;
  long length = 0;
  // This form returns a new array that the caller must release with delete[]; the overload further
  // down fills the caller's own buffer instead.
  ASSERT_EQ(0, d->chDataWithPool(2, &data, &length));
  EXPECT_EQ(ferryd_test::sampleChannelBytes(2, 2), std::string(data, size_t(length)));
  delete[] data;
  ASSERT_EQ(0, d->segDataWithPool(3, 3, &data, &length));
  EXPECT_EQ(ferryd_test::sampleSegmentBytes(3, 2), std::string(data, size_t(length)));
  delete[] data;
  std::string buf(4096, '\0');
  ASSERT_EQ(0, d->segDataWithPool(3, 1, &buf[0], 4096, &length));
  EXPECT_EQ(ferryd_test::sampleSegmentBytes(1, 2), buf.substr(0, size_t(length)));
  // A buffer too small for the segment takes nothing, as the direct segment read: -113.
  int before = lines("GS,SGDT");
  // A non-zero start value shows that the failing call really resets the length to 0.
  length = 5;
  EXPECT_EQ(-113, d->segDataWithPool(3, 2, &buf[0], 10, &length));
  EXPECT_EQ(0, length);
  EXPECT_EQ(before, lines("GS,SGDT"));
}

TEST_F(ChannelPool, ChannelsOutsideThePoolAndSecondReadsGoDirect) {
  Desc d = open(1);
  int channels[] = {1};
  EXPECT_EQ(1, d->CreateChannelPool(1, channels, false));
  EXPECT_EQ(1, server_->connectionCount());  // one channel: client 0 on the own connection
  int rc = 1;
  long size = long(ferryd_test::sampleChannelBytes(2, 1).size());
  int before = lines("GS,CHDT");
  EXPECT_EQ(ferryd_test::sampleChannelBytes(2, 1), read(*d, 2, size, &rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ(before + 1, lines("GS,CHDT"));
  size = long(ferryd_test::sampleChannelBytes(1, 1).size());
  EXPECT_EQ(ferryd_test::sampleChannelBytes(1, 1), read(*d, 1, size, &rc));
  // The first read of channel 1 is served from the pool, so the count stays at one more than
  // before. The second read finds the block gone and sends a request, which makes it two more.
  EXPECT_EQ(before + 1, lines("GS,CHDT"));
  EXPECT_EQ(ferryd_test::sampleChannelBytes(1, 1), read(*d, 1, size, &rc));
  EXPECT_EQ(before + 2, lines("GS,CHDT"));
}

TEST_F(ChannelPool, AppendingFetchesOnlyTheNewChannels) {
  Desc d = open(1);
  int first[] = {1, 2};
  EXPECT_EQ(2, d->CreateChannelPool(2, first, false));
  int chpr2 = 0, chpr3 = 0;
  int more[] = {2, 3};
  EXPECT_GT(d->CreateChannelPool(2, more, true), 0);
  for (const auto& r : server_->requests()) {
    // The channel is recognised by the last character of the parameter request, which works
    // because these channels have a single digit. The size test keeps back() from being called on
    // an empty line.
    chpr2 += r.line.size() > 2 && r.line.compare(0, 7, "GS,CHPR") == 0 && r.line.back() == '2';
    chpr3 += r.line.size() > 2 && r.line.compare(0, 7, "GS,CHPR") == 0 && r.line.back() == '3';
  }
  EXPECT_EQ(1, chpr2);
  EXPECT_EQ(1, chpr3);
  // Channel 2 is in both calls but is listed, and its parameters fetched, only once.
  EXPECT_EQ((std::vector<int>{1, 2, 3}), d->poolChannels);
}

TEST_F(ChannelPool, EveryChannelOfTheShotWhenCountIsMinusOne) {
  Desc d = open(1);
  EXPECT_GT(d->CreateChannelPool(-1, static_cast<int*>(nullptr), false), 0);
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), d->poolChannels);
  for (int ch = 1; ch <= 4; ++ch) EXPECT_GT(d->chDataWithPool(ch), 0) << ch;
  // The image channel holds its frames, decoded.
  EXPECT_EQ(2, d->chDataWithPool(4));
}

TEST_F(ChannelPool, ClientThatCannotConnectLeavesOneWorkerLess) {
  // Connection 1 is the descriptor's own, so the refusal of connection 2 strikes a pooled client.
  server_->setFaults({Fault{2, "OP", 1, FaultKind::Refuse, "10003"}});
  Desc d = open(1);
  int channels[] = {1, 2, 3};
  EXPECT_EQ(2, d->CreateChannelPool(3, channels, false));
  for (int ch = 1; ch <= 3; ++ch) EXPECT_GT(d->chDataWithPool(ch), 0) << ch;
}

// The pooled clients connect while client 0 already transfers on the descriptor's
// connection: whichever of them cannot connect takes no channel, the others share them,
// and every channel is fetched once and read as the archive holds it.
TEST_F(ChannelPool, ClientsThatConnectBesideTheTransfersShareEveryChannelOnce) {
  // Connection 0 stands for whichever connection sends the command. With once set, a single
  // refusal is given; without it, every matching request is refused.
  auto refuse = [](int connection, const char* command, const char* code, bool once) {
    Fault f{connection, command, 0, FaultKind::Refuse, code};
    f.once = once;
    return f;
  };
  // The field want is the number of clients able to work. It does not fall below 1 here, because
  // client 0 uses the connection that is already open.
  struct Case {
    const char* what;
    std::vector<Fault> faults;
    int want;
  } cases[] = {
      {"all connect", {}, 3},
      {"the first pooled open refused", {refuse(0, "OP", "10003", true)}, 2},
      {"every pooled open refused", {refuse(0, "OP", "10003", false)}, 1},
      {"one pooled client without shot information", {refuse(1, "GS,STPR", "20001", false)}, 2},
  };
  auto pieces = [&] { return lines("GS,CHDT") + lines("GS,SGDT"); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Desc d = open(1);
    // The descriptor's own connection is open already; a fault's connection counts the
    // pooled ones from 1.
    std::vector<Fault> faults = c.faults;
    // Connections are counted over the whole test, so a row's connection 1 becomes the next one
    // the server will accept. A 0 is left alone because it already matches all of them.
    for (Fault& f : faults)
      if (f.connection > 0) f.connection += server_->connectionCount();
    // The faults are set only after open(), or the refusal of "OP" would hit the descriptor's own
    // connection.
    server_->setFaults(faults);
    const int before = pieces();
    int channels[] = {1, 2, 3};
    EXPECT_EQ(c.want, d->CreateChannelPool(3, channels, false));
    // Cleared so that the reads below and the next row's open() are not refused.
    server_->setFaults({});
    // Each piece once: channels 1 and 2 whole, channel 3 in its segments.
    EXPECT_EQ(before + 2 + ferryd_test::kSampleSegments, pieces());
    for (int ch = 1; ch <= 3; ++ch) {
      SCOPED_TRACE(ch);
      const std::string want = ch == 3 ? joinedSegments(1) : ferryd_test::sampleChannelBytes(ch, 1);
      int rc = -1;
      EXPECT_TRUE(want == read(*d, ch, long(want.size()), &rc));
      EXPECT_EQ(0, rc);
    }
    // The reads took the pieces from the pool.
    EXPECT_EQ(before + 2 + ferryd_test::kSampleSegments, pieces());
  }
}

TEST_F(ChannelPool, RefusedDataEndsThePrefetchAndTheReadReportsTheRefusal) {
  server_->setFaults({Fault{0, "GS,CHDT", 0, FaultKind::Refuse, "20003"}});
  Desc d = open(1);
  int channels[] = {1, 2};
  auto t0 = std::chrono::steady_clock::now();
  // The result counts the clients that connected, not the channels fetched, so it is 2 even though
  // no channel arrived.
  EXPECT_EQ(2, d->CreateChannelPool(2, channels, false));
  EXPECT_EQ(0, d->chDataWithPool(1));
  int rc = 0;
  read(*d, 1, 100, &rc);
  EXPECT_EQ(-20003, rc);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
}

using peak_memory::statusBytes;

TEST_F(ChannelPool, PieceAnnouncedBeyondTheChannelsParametersIsRefusedBeforeItsBytes) {
  // Channel 1's parameters give its length; an acknowledgement or a data part that
  // announces 2 GiB is refused before a byte of it is taken, so memory does not follow the
  // announcement and no time-out is waited for. Channel 2 is served as usual.
  const std::string two = std::to_string(2147483648L);
  const struct {
    const char* name;
    FaultKind kind;
    std::string value;
  } rows[] = {
      {"DataLength 2 GiB", FaultKind::WrongDataLength, two},
      {"data part of 2 GiB", FaultKind::WrongL, two},
  };
  const std::string second = ferryd_test::sampleChannelBytes(2, 1);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Fault f{0, "GS,CHDT", 0, r.kind, r.value};
    // Limits the fault to channel 1, so that channel 2 can show the other transfers are
    // unaffected.
    f.channel = 1;
    server_->setFaults({f});
    Desc d = open(1);
    const bool peak = peak_memory::resetPeak();
    // The resident size before the prefetch is the baseline for the peak measured afterwards.
    const long before = statusBytes("VmRSS:");
    int channels[] = {1, 2};
    auto t0 = std::chrono::steady_clock::now();
    d->CreateChannelPool(2, channels, false);
    int rc = 0;
    EXPECT_TRUE(second == read(*d, 2, long(second.size()), &rc));
    EXPECT_EQ(0, rc);
    read(*d, 1, 1 << 20, &rc);
    EXPECT_EQ(-113, rc);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 10.0);
    // Memory is judged only if the peak could be reset and a baseline was read. The growth allowed
    // is 64 MiB, far below the 2 GiB announced.
    if (peak && before > 0) {
      EXPECT_LT(statusBytes("VmHWM:") - before, 64L << 20);
    }
  }
}

TEST_F(ChannelPool, NoUsableClientReturnsItsCodeAndKeepsTheDescriptorUsable) {
  Desc d = open(1);
  // Closing takes away the connection client 0 would borrow, so it must open one itself and meets
  // the refusal like the rest.
  d->Close();
  server_->setFaults({Fault{0, "OP", 0, FaultKind::Refuse, "10003"}});
  int channels[] = {1, 2};
  EXPECT_EQ(-10003, d->CreateChannelPool(2, channels, false));
  EXPECT_EQ(0, d->chDataWithPool(1));
}

TEST(ChannelPoolThreads, WorkerCountsFollowTheSettings) {
  struct Case {
    int defTrans;
    const char* env;
    unsigned hw;
    size_t channels;
    int want;
  };
  // A negative setting is a default that the variable may replace, a positive one wins over the
  // variable, and 0 gives one thread. The variable is capped at three per hardware thread and the
  // result at the channel count: "100" on 4 hardware threads gives 12 for 20 channels and 5 for 5.
  // The result is at least 1.
  const Case transfer[] = {
      {-4, nullptr, 8, 10, 4}, {-4, "100", 4, 20, 12}, {-4, "100", 4, 5, 5},
      {-4, nullptr, 8, 1, 1},  {-4, "abc", 8, 10, 4},  {0, nullptr, 8, 10, 1},
      {6, "100", 4, 20, 6},    {-4, "2", 8, 10, 2},    {-4, nullptr, 8, 0, 1},
  };
  for (const Case& c : transfer) {
    SCOPED_TRACE(std::to_string(c.defTrans) + "/" + (c.env ? c.env : "-") + "/" +
                 std::to_string(c.channels));
    Env e("TransferThreads", c.env);
    // This is a static shared by every descriptor in the process, so it is put back to -4 after
    // the loop for the tests that follow.
    CretrieveDescriptor::DEF_TRANS_THREADS = c.defTrans;
    EXPECT_EQ(c.want, CretrieveDescriptor::poolTransferThreads(c.hw, c.channels));
  }
  CretrieveDescriptor::DEF_TRANS_THREADS = -4;
  // With setting 0 and no usable variable the result is two less than the hardware threads, at
  // least 1: 8 gives 6, 2 gives 1. An unknown hardware count of 0 is treated as 1, so "100" is
  // capped at 3. A positive setting is taken as it is, even 40.
  const Case uncompress[] = {
      {0, nullptr, 8, 0, 6},
      {0, "0", 8, 0, 6},
      {0, "abc", 8, 0, 6},
      {0, "7", 8, 0, 7},
      {0, nullptr, 2, 0, 1},
      {0, nullptr, 3, 0, 1},
      {3, "7", 8, 0, 3},
      // The variable is capped at three per hardware thread, as for the transfers.
      {0, "3000", 2, 0, 6},
      {0, "12", 4, 0, 12},
      {0, "13", 4, 0, 12},
      {0, "100", 0, 0, 3},
      {0, "99999999999999999999", 8, 0, 24},
      {40, "7", 8, 0, 40},
  };
  for (const Case& c : uncompress) {
    SCOPED_TRACE(std::string(c.env ? c.env : "-") + "/" + std::to_string(c.hw));
    Env e("UncompressionThreads", c.env);
    // The table's defTrans column carries the uncompression setting here; the channels column is
    // not used in this loop.
    CretrieveDescriptor::DEF_UNCOMP_THREADS = c.defTrans;
    EXPECT_EQ(c.want, CretrieveDescriptor::poolUncompressThreads(c.hw));
  }
  CretrieveDescriptor::DEF_UNCOMP_THREADS = 0;
}

TEST_F(ChannelPool, StatisticsArePrintedOnDestruction) {
  Env e("TRANS_TIME_MEASURE", "1");
  Desc d = open(1);
  int channels[] = {1, 2, 3};
  ASSERT_GT(d->CreateChannelPool(3, channels, false), 0);
  // The bytes received: the stored (compressed) entries of the three channels.
  long bytes = 0;
  ferryd_test::ArchivedData a;
  for (int ch = 1; ch <= 2; ++ch) {
    ASSERT_TRUE(ferryd_test::archivedData(root_, "vol1", "Magnetics", 99, 1, "CHDT", ch, 0, &a));
    bytes += long(a.bytes.size());
  }
  for (int seg = 1; seg <= ferryd_test::kSampleSegments; ++seg) {
    ASSERT_TRUE(ferryd_test::archivedData(root_, "vol1", "Magnetics", 99, 1, "SGDT", 3, seg, &a));
    bytes += long(a.bytes.size());
  }
  testing::internal::CaptureStdout();
  CretrieveDescriptor::deleteDescriptor(handles_.back());
  // The handle has just been deleted, so it is removed to keep it from being deleted a second
  // time.
  handles_.pop_back();
  d.reset();  // undecoded blocks are waited for; pools join
  std::string out = testing::internal::GetCapturedStdout();
  // Position 0 requires the output to begin with this line, not merely to contain it.
  EXPECT_EQ(0u, out.find("Trans_Size       : " + std::to_string(bytes) + "\n")) << out;
  const char* const labels[] = {
      "\nTrans_Time       :    ", "\nTrans_Total_Time :    ", "\nTrans_Period     :    ",
      "\nStart of period  : ", "\nEnd of period    : "};
  size_t at = 0;
  for (const char* l : labels) {
    size_t next = out.find(l, at);
    EXPECT_NE(std::string::npos, next) << l << out;
    // The next search starts behind this match, which checks the order of the labels too. If a
    // label is missing the position stays, so the remaining ones are still looked for.
    at = next == std::string::npos ? at : next + 1;
  }
  EXPECT_EQ(6, std::count(out.begin(), out.end(), '\n')) << out;
}

// Several descriptors prefetching and reading on their own threads at once.
TEST_F(ChannelPool, ConcurrentDescriptorsPrefetchWithoutDeadlock) {
  std::vector<std::thread> threads;
  // Threads write to different elements at the same time, which is allowed for int; a vector<bool>
  // packs its elements into shared words and would race.
  std::vector<int> ok(6, 0);
  std::vector<Desc> descs;
  // All descriptors are opened on this thread because open() appends to handles_ without a lock.
  // They alternate between sub-shots 1 and 2.
  for (int i = 0; i < 6; ++i) descs.push_back(open(1 + i % 2));
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      int channels[] = {1, 2, 3, 4};
      if (descs[i]->CreateChannelPool(4, channels, false) <= 0) return;
      unsigned sub = 1 + i % 2;
      long size = long(ferryd_test::sampleChannelBytes(1, sub).size());
      int rc = 1;
      if (read(*descs[i], 1, size, &rc) == ferryd_test::sampleChannelBytes(1, sub) && rc == 0)
        ok[i] = 1;
    });
  for (auto& t : threads) t.join();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 20.0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(1, ok[i]) << i;
}

}  // namespace

namespace {

std::string printed(const std::vector<CretrieveDescriptor::PoolTransStat>& stats) {
  testing::internal::CaptureStdout();
  CretrieveDescriptor::printTransStats(stats);
  return testing::internal::GetCapturedStdout();
}

// Each entry holds a number, the bytes, then start and end as seconds and nanoseconds. The
// durations 2.5 and 2.0 add up to the total of 4.5, while the merged span from 10.0 to 13.0 counts
// the overlap once and gives 3.0.
TEST(ChannelPoolStatistics, OverlappingTransfersMergeIntoOnePeriod) {
  // [10.0, 12.5] and [11.0, 13.0]
  EXPECT_EQ(
      "Trans_Size       : 300\n"
      "Trans_Time       :    3.000000000\n"
      "Trans_Total_Time :    4.500000000\n"
      "Trans_Period     :    3.000000000\n"
      "Start of period  :        10.000000000\n"
      "End of period    :        13.000000000\n",
      printed({{1, 100, 10, 0, 12, 500000000}, {2, 200, 11, 0, 13, 0}}));
}

// The total is 0.3 + 0.4 + 0.4 = 1.1, and the period runs from the earliest start to the latest
// end, 8.1 - 5.7 = 2.4. In 6.2 - 5.9 the nanoseconds alone would be negative, so a second has to
// be borrowed.
TEST(ChannelPoolStatistics, GapsCountOnlyBusyTimeAndBorrowsNanoseconds) {
  // [5.9, 6.2], a gap, [7.7, 8.1], and one that starts earlier inside the first finish.
  EXPECT_EQ(
      "Trans_Size       : 6\n"
      "Trans_Time       :    0.700000000\n"
      "Trans_Total_Time :    1.100000000\n"
      "Trans_Period     :    2.400000000\n"
      "Start of period  :         5.700000000\n"
      "End of period    :         8.100000000\n",
      printed({{1, 1, 5, 900000000, 6, 200000000},
               {2, 2, 7, 700000000, 8, 100000000},
               {3, 3, 5, 700000000, 6, 100000000}}));
  EXPECT_EQ("", printed({}));
}

}  // namespace

namespace {

// With a sample range the pool holds the pieces the ranged read takes whole; the bytes
// equal those of a descriptor reading the same range directly.
TEST_F(ChannelPool, RangedPooledReadsEqualDirectRangedReads) {
  // Segments of channel 3 span 300 samples each. The range 250:650 therefore takes the end of
  // segment 1, all of segment 2 and the start of segment 3, which makes three blocks.
  const struct {
    const char* what;
    int ch;
    const char* text;
    int pooledBlocks;
  } cases[] = {
      {"part of a plain channel", 1, "11:20", 1},
      {"one whole segment", 3, "301:600", 1},
      {"parts around a whole segment", 3, "250:650", 3},
      {"every segment whole", 3, "1:900", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Desc direct = open(1);
    Desc pooled = open(1);
    ASSERT_EQ(0, direct->SetTimeRange(3, c.text));
    // The range must be set before the prefetch, because it decides which pieces the pool holds.
    ASSERT_EQ(0, pooled->SetTimeRange(3, c.text));
    int channels[] = {1, 2, 3};
    EXPECT_EQ(3, pooled->CreateChannelPool(3, channels, false));
    EXPECT_EQ(c.pooledBlocks, pooled->chDataWithPool(c.ch));
    int rcPool = 1, rcDirect = 1;
    std::string fromDirect = read(*direct, c.ch, 4096, &rcDirect);
    // Counted after the direct read, so its requests do not blur the check that the pooled read
    // sends none.
    int before = lines("GS,CHDT") + lines("GS,SGDT") + lines("GS,CHPR");
    std::string fromPool = read(*pooled, c.ch, 4096, &rcPool);
    // Every piece and the parameters came from the prefetch.
    EXPECT_EQ(before, lines("GS,CHDT") + lines("GS,SGDT") + lines("GS,CHPR"));
    EXPECT_EQ(0, rcDirect);
    EXPECT_EQ(0, rcPool);
    // Without this, two reads that both returned nothing would pass as equal.
    EXPECT_FALSE(fromDirect.empty());
    EXPECT_EQ(fromDirect, fromPool);
  }
}

TEST_F(ChannelPool, TimeRangesLeaveTheChannelsToTheDirectReads) {
  // The sample channels carry no timing description: their times cannot be placed, the
  // pool keeps nothing of them and the read fails as the direct one does.
  Desc direct = open(1);
  Desc d = open(1);
  ASSERT_EQ(0, direct->SetTimeRange(1, "0.0:1.0"));
  ASSERT_EQ(0, d->SetTimeRange(1, "0.0:1.0"));
  int channels[] = {1, 2};
  // Both clients connect, so the count is 2 although the pool ends up holding no block.
  EXPECT_EQ(2, d->CreateChannelPool(2, channels, false));
  EXPECT_EQ(0, d->chDataWithPool(1));
  EXPECT_EQ(0, d->chDataWithPool(2));
  int rcDirect = 0, rcPool = 0;
  read(*direct, 1, 4096, &rcDirect);
  std::string got = read(*d, 1, 4096, &rcPool);
  EXPECT_NE(0, rcDirect);
  EXPECT_EQ(rcDirect, rcPool);
  EXPECT_EQ("", got);
}

}  // namespace

namespace {

// The prefetch on the calling thread fills the same pool over the descriptor's own
// connection.
TEST_F(ChannelPool, PrefetchOnTheCallingThreadUsesTheOwnConnection) {
  Desc d = open(2);
  // The channel list is filled in by hand because createPoolChannels works from these members and
  // takes only the index to start at.
  d->poolChannelCount = 3;
  d->poolChannels = {1, 2, 3};
  EXPECT_EQ(0, d->createPoolChannels(0));
  EXPECT_EQ(1, server_->connectionCount());
  EXPECT_EQ(1, d->chDataWithPool(1));
  EXPECT_EQ(ferryd_test::kSampleSegments, d->chDataWithPool(3));
  int rc = 1;
  const std::string plain = ferryd_test::sampleChannelBytes(2, 2);
  EXPECT_EQ(plain, read(*d, 2, long(plain.size()), &rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ(joinedSegments(2), read(*d, 3, long(joinedSegments(2).size()), &rc));
  EXPECT_EQ(0, rc);
  // The connection is the descriptor's again: a direct read still works.
  const std::string one = ferryd_test::sampleChannelBytes(1, 2);
  EXPECT_EQ(one, read(*d, 1, long(one.size()), &rc));
  // The first read used up the pooled block, so this identical one has to go over the connection.
  EXPECT_EQ(one, read(*d, 1, long(one.size()), &rc));
  EXPECT_EQ(0, rc);
  EXPECT_EQ(0, d->createPoolChannels(3));  // nothing from there on
}

}  // namespace
