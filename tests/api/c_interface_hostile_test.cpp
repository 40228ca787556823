// The C interface against hostile peers on both roads (a line-protocol server and the data
// service's double), opened directly: counts and lengths a peer announces are never cut to
// fewer bits nor trusted beyond what the channel's parameters allow, and no reply is taken
// for a request it does not answer.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "grpc_double.h"
#include "line_peer.h"
#include "../engine/peak_memory.h"
#include "voridevedoz.h"

namespace {

using namespace enginefx;

// An array of n elements whose last one ends right before an inaccessible page: a write of
// one element too many faults.
template <typename T>
class Guarded {
 public:
  // Rounds the array up to whole pages and adds one more as the guard. With 4096-byte pages, one
  // 8-byte element takes 8192 bytes: the guard starts at 4096 and the element at 4088. If mapping
  // or protection fails, get() returns null, which the caller has to check.
  explicit Guarded(size_t n) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const size_t bytes = n * sizeof(T);
    span_ = (bytes + page - 1) / page * page + page;
    void* base = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    base_ = static_cast<char*>(base);
    char* guard = base_ + span_ - page;
    if (mprotect(guard, page, PROT_NONE) == 0) data_ = reinterpret_cast<T*>(guard - bytes);
  }
  ~Guarded() {
    // Unmaps the whole span with its guard page, also when mprotect failed and data_ stayed null.
    if (base_) munmap(base_, span_);
  }
  // A copy would unmap the same pages a second time.
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
  T* get() const { return data_; }

 private:
  char* base_ = nullptr;
  size_t span_ = 0;
  T* data_ = nullptr;
};

// Both roads of one sample shot; channel 1 is what each test makes of it.
class Roads {
 public:
  // A constructor cannot use the ASSERT macros, so a port of 0 is kept and reported by started().
  // Tests must check that before they open anything.
  Roads() {
    linePort_ = line_.start();
    grpcPort_ = grpc_.start();
    loadLine(line_, SHOT, 1);
    loadGrpc(grpc_, SHOT, 1);
  }
  // The library is released while both peers are still running; only then are they stopped.
  ~Roads() {
    retrieveRelease();
    line_.stop();
    grpc_.stop();
  }
  bool started() const { return linePort_ != 0 && grpcPort_ != 0; }
  LinePeer& line() { return line_; }
  GrpcDouble& grpc() { return grpc_; }

  void setChText(bool onGrpc, int ch, const std::string& text) {
    if (onGrpc)
      grpc_.setChText(DIAG, SHOT, 1, ch, text);
    else
      line_.setChText(pathOf(SHOT, 1), DIAG, SHOT, 1, ch, text);
  }
  int open(bool onGrpc) {
    if (!onGrpc)
      return retrieveOpenDirect(DIAG, "127.0.0.1", pathOf(SHOT, 1).c_str(), SHOT, 1, linePort_);
    const std::string host = "127.0.0.1:" + std::to_string(grpcPort_);
    // On the gRPC road the real port is part of the host text, while the port argument is 443. The
    // line road passes a bare address and its port as the argument.
    return retrieveOpenDirect(DIAG, host.c_str(), pathOf(SHOT, 1).c_str(), SHOT, 1, 443);
  }

 private:
  LinePeer line_;
  GrpcDouble grpc_;
  int linePort_ = 0, grpcPort_ = 0;
};

const char* roadName(bool onGrpc) { return onGrpc ? "gRPC" : "line"; }

// A plain channel's parameter text with `count` parameters in all.
std::string channelWithParams(int count, long dataLength) {
  // Three fixed parameters come first, so the numbered ones start at X3 and the last is X(count -
  // 1): for 65535 it is X65534. A count below 3 still gives three.
  std::string t = "Ch1,ChannelNumber,1,4\nCh1,DataLength(byte)," + std::to_string(dataLength) +
                  ",7\nCh1,DataType,RAW,1\n";
  for (int i = 3; i < count; ++i)
    t += "Ch1,X" + std::to_string(i) + ",v" + std::to_string(i) + ",1\n";
  return t;
}

// Keeps only the count and the data length; the other outputs need room but are dropped. The code
// is returned unchanged.
int chInfo(int h, int ch, unsigned short* count, long* dataLength) {
  long comp = 0;
  short type = 0;
  unsigned short resolution = 0;
  int frames = 0;
  char image[256] = "", management[256] = "", comment[256] = "";
  return retrieveChInfo_ex(h, ch, dataLength, &comp, count, &type, image, &resolution, &frames,
                           management, comment, int(sizeof comment));
}

TEST(CInterfaceHostile, ParameterCountsBeyondSixteenBitsAreRefusedAndNoCopyPassesTheCount) {
  Roads roads;
  ASSERT_TRUE(roads.started());
  // 65535 is the largest count an unsigned short holds. Cut to 16 bits, 65536 would become 0,
  // 65537 would become 1 and 70000 would become 4464, all of which look like valid counts.
  const struct {
    bool onGrpc;
    int count;
    int code;
  } rows[] = {
      {false, 65535, 0}, {false, 65536, -116}, {false, 65537, -116},
      {true, 65535, 0},  {true, 70000, -116},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(roadName(r.onGrpc)) + " " + std::to_string(r.count));
    roads.setChText(r.onGrpc, 1, channelWithParams(r.count, 2000));
    const int h = roads.open(r.onGrpc);
    ASSERT_GT(h, 0) << retrieveErrorMessage(h);
    unsigned short count = 1234;
    long dataLength = -1;
    EXPECT_EQ(chInfo(h, 1, &count, &dataLength), r.code);
    // A refused channel leaves the outputs; arrays sized by the count cut to 16 bits (at
    // least one entry) show any copy beyond it.
    const size_t n = r.code == 0 ? count : std::max<size_t>(1, size_t(r.count) & 0xffff);
    if (r.code == 0) {
      EXPECT_EQ(count, r.count);
      EXPECT_EQ(dataLength, 2000);
    } else {
      // The start value must survive: a refused channel may not report a shortened count.
      EXPECT_EQ(count, 1234);
    }
    // For a refused 70000 the arrays have 4464 entries, and for 65536 the computed 0 is raised to
    // 1. A call that copied more entries than that would run into the guard page and end the test.
    Guarded<char*> names(n), values(n);
    Guarded<int> types(n);
    ASSERT_TRUE(names.get() && values.get() && types.get());
    std::vector<char> nameRoom(n * 128), valueRoom(n * 256);
    for (size_t i = 0; i < n; ++i) {
      names.get()[i] = &nameRoom[i * 128];
      values.get()[i] = &valueRoom[i * 256];
    }
    EXPECT_EQ(retrieveChParams(h, 1, names.get(), values.get(), types.get()), r.code);
    if (r.code == 0) {
      // The last entry is checked by its number, so a list that is shifted or cut short is
      // noticed.
      EXPECT_STREQ(names.get()[n - 1], ("X" + std::to_string(r.count - 1)).c_str());
      EXPECT_STREQ(values.get()[n - 1], ("v" + std::to_string(r.count - 1)).c_str());
      EXPECT_EQ(types.get()[n - 1], 1);
    }
    EXPECT_EQ(retrieveClose(h), 0);
  }
}

TEST(CInterfaceHostile, ParameterTextsBeyondSixteenMebibytesGiveOneCodeOnBothRoads) {
  Roads roads;
  ASSERT_TRUE(roads.started());
  // About 60 MiB in a single value, far beyond the 16 MiB limit that both roads must apply with
  // the same code, -110.
  const std::string huge = "Ch1,ChannelNumber,1,4\nCh1,Big," + std::string(60u << 20, 'a') + ",1\n";
  // The 200 bytes taken off leave room for the rest of the text, so the whole stays just below 16
  // MiB.
  const std::string capped =
      "Ch1,ChannelNumber,1,4\nCh1,Big," + std::string((16u << 20) - 200, 'a') + ",1\n";
  for (bool onGrpc : {false, true}) {
    SCOPED_TRACE(roadName(onGrpc));
    roads.setChText(onGrpc, 1, huge);
    roads.setChText(onGrpc, 3, capped);
    const int h = roads.open(onGrpc);
    ASSERT_GT(h, 0) << retrieveErrorMessage(h);
    unsigned short count = 0;
    long dataLength = 0;
    EXPECT_EQ(chInfo(h, 1, &count, &dataLength), -110);
    // A text within the cap is taken, on the same descriptor.
    EXPECT_EQ(chInfo(h, 3, &count, &dataLength), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(retrieveClose(h), 0);
  }
}

TEST(CInterfaceHostile, LengthsAnIntCannotHoldAreRefusedByTheThirtyTwoBitForms) {
  Roads roads;
  ASSERT_TRUE(roads.started());
  const struct {
    // 2147483647 is the largest int. Cut to 32 bits, 3L << 30 would turn negative, while (4L <<
    // 30) + 100 would become a harmless looking 100, so checking the sign of the result would not
    // be enough.
    long length;
    int code;
  } rows[] = {{2147483647L, 0}, {2147483648L, -8}, {3L << 30, -8}, {(4L << 30) + 100, -8}};
  for (bool onGrpc : {false, true}) {
    for (const auto& r : rows) {
      SCOPED_TRACE(std::string(roadName(onGrpc)) + " " + std::to_string(r.length));
      roads.setChText(onGrpc, 1, channelWithParams(3, r.length));
      const int h = roads.open(onGrpc);
      ASSERT_GT(h, 0) << retrieveErrorMessage(h);
      unsigned short count = 0;
      long wide = 0;
      // The form with long outputs takes all four lengths, which shows that the refusals below
      // come from the width of the int and not from the channel.
      EXPECT_EQ(chInfo(h, 1, &count, &wide), 0);
      EXPECT_EQ(wide, r.length);
      short type = 0;
      unsigned short resolution = 0;
      int frames = 0, length = -1, comp = -1;
      char image[256] = "", management[256] = "", comment[256] = "";
      EXPECT_EQ(retrieveChInfo(h, 1, &length, &comp, &count, &type, image, &resolution, &frames,
                               management, comment, int(sizeof comment)),
                r.code);
      // On refusal the length is set to 0; neither the start value -1 nor a cut number may remain.
      EXPECT_EQ(length, r.code == 0 ? int(r.length) : 0);
      char* texts[3] = {nullptr, nullptr, nullptr};
      int lengths[3] = {-1, -1, -1};
      length = -1;
      EXPECT_EQ(
          retrieveChInfo_sa(h, 1, &length, &comp, &count, &type, &texts[0], &lengths[0],
                            &resolution, &frames, &texts[1], &lengths[1], &texts[2], &lengths[2]),
          r.code);
      EXPECT_EQ(length, r.code == 0 ? int(r.length) : 0);
      EXPECT_EQ(texts[0] == nullptr, r.code != 0);
      // delete[] accepts null, so the loop also fits the refused rows, where no text was handed
      // out.
      for (char* t : texts) delete[] t;
      EXPECT_EQ(retrieveClose(h), 0);
    }
  }
}

// The seed shifts the whole pattern: seeds 1 and 3 start with bytes 1 and 3 and differ at every
// position, so data of the wrong channel cannot pass as the right one.
std::string bytesOf(size_t n, int seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + size_t(seed)) & 0xff);
  return s;
}

// Both lengths are equal because a stored piece is not compressed.
std::string storedAck(size_t n) {
  const std::string l = std::to_string(n);
  return "DataLength=" + l + ",CompLength=" + l + ",CompressionMethod=NONE";
}

// One reply is followed by bytes that nobody asked for. The first read must still deliver its own
// data, the second must fail, and the third must succeed on a new connection, whichever channel or
// data call is used.
TEST(CInterfaceHostile, BytesNoRequestAskedForCloseTheConnectionAndAreNeverDelivered) {
  Roads roads;
  ASSERT_TRUE(roads.started());
  const std::string path = pathOf(SHOT, 1);
  const std::string one = bytesOf(2000, 1), three = bytesOf(2000, 3);
  roads.setChText(false, 3, channelWithParams(3, 2000));
  roads.line().setData(path, DIAG, SHOT, 1, 1, LinePeer::Blob{one, "NONE", 2000, "", 0, 0});
  roads.line().setData(path, DIAG, SHOT, 1, 3, LinePeer::Blob{three, "NONE", 2000, "", 0, 0});
  // The surplus reply carries zeros, so if it were delivered as an answer it could not be mistaken
  // for either channel's data.
  const std::string zeros(2000, '\0');
  const struct {
    const char* name;
    std::string extra;  // what follows the first channel-data reply
    int nextChannel;
    bool array;
  } rows[] = {
      {"reply twice, same channel", okReplyWithData(storedAck(2000), zeros), 1, false},
      {"reply twice, same channel, new array", okReplyWithData(storedAck(2000), zeros), 1, true},
      {"reply twice, next channel", okReplyWithData(storedAck(2000), zeros), 3, false},
      {"more than announced, next channel, new array", std::string(10, '\0'), 3, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The raw part is the length between commas, the 2000 bytes and then the extra ones, so the
    // surplus follows directly behind a complete and valid reply.
    roads.line().refuseRaw("GS,CHDT", "OK", storedAck(2000), 1,
                           "," + std::to_string(one.size()) + "," + one + r.extra);
    const int h = roads.open(false);
    ASSERT_GT(h, 0) << retrieveErrorMessage(h);
    // Taken after the open, so that the later comparison counts only the connections made while
    // reading.
    const int opens = roads.line().count("OP");
    std::vector<char> buf(2000);
    long length = -1;
    ASSERT_EQ(retrieveChData_ex(h, 1, buf.data(), buf.size(), &length), 0);
    EXPECT_EQ(std::string(buf.data(), size_t(length)), one);
    const std::string& next = r.nextChannel == 1 ? one : three;
    // The read that meets the extra bytes fails; the one after connects again.
    for (int attempt = 0; attempt < 2; ++attempt) {
      SCOPED_TRACE(attempt);
      int rc = 0;
      std::string got;
      if (r.array) {
        char* data = nullptr;
        int length32 = -1;
        rc = retrieveChData_sa(h, r.nextChannel, &data, &length32);
        if (rc == 0) got.assign(data, size_t(length32));
        // data starts as null, so this call also suits a failed read that allocated nothing.
        cleanup_byte_array(data);
      } else {
        length = -1;
        rc = retrieveChData_ex(h, r.nextChannel, buf.data(), buf.size(), &length);
        if (rc == 0) got.assign(buf.data(), size_t(length));
      }
      if (attempt == 0) {
        EXPECT_LT(rc, 0);
      } else {
        EXPECT_EQ(rc, 0);
        // A plain comparison keeps 2000 raw bytes out of the failure message.
        EXPECT_TRUE(got == next);
      }
    }
    // Exactly one more open: the failed read gives up the connection and the next one makes a new
    // one. None would mean the old stream went on being used.
    EXPECT_EQ(roads.line().count("OP"), opens + 1);
    EXPECT_EQ(retrieveClose(h), 0);
  }
}

using peak_memory::statusBytes;

TEST(CInterfaceHostile, APieceAnnouncedFarBeyondTheChannelIsRefusedBeforeItsBytes) {
  // Channel 1 says 4,000 bytes; the peer announces and sends 1 GiB for its piece.
  Roads roads;
  ASSERT_TRUE(roads.started());
  const std::string path = pathOf(SHOT, 1);
  const std::string whole = channelWithParams(3, 4000);
  // With 1000 bytes per segment, the 4000 bytes of the channel are read as segments instead of one
  // piece, which takes the other request on each road.
  const std::string segmented = whole + "Ch1,SegSize,1000,7\n";
  const std::string gib = std::to_string(1L << 30);
  const std::string small = bytesOf(1000, 5);
  const struct {
    const char* name;
    bool onGrpc;
    bool segments;
  } rows[] = {
      {"line, segment", false, true},
      {"line, channel", false, false},
      {"gRPC, segment", true, true},
      {"gRPC, channel", true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    roads.setChText(r.onGrpc, 1, r.segments ? segmented : whole);
    if (r.onGrpc) {
      GrpcDouble::Blob b{small, "NONE", 1000, "", 0, 0};
      roads.grpc().setData(DIAG, SHOT, 1, 1, b);
      roads.grpc().setSegment(DIAG, SHOT, 1, 1, 1, b);
      // Both data requests get the fault, so the row works whichever of them the channel's text
      // leads to.
      roads.grpc().fault("GetChData", GrpcDouble::Fault::Flood);
      roads.grpc().fault("GetSegData", GrpcDouble::Fault::Flood);
    } else {
      roads.line().flood(r.segments ? "GS,SGDT" : "GS,CHDT",
                         "DataLength=" + gib + ",CompLength=" + gib + ",CompressionMethod=NONE",
                         1L << 30);
    }
    const int h = roads.open(r.onGrpc);
    ASSERT_GT(h, 0) << retrieveErrorMessage(h);
    const bool peak = peak_memory::resetPeak();
    const long before = statusBytes("VmRSS:");
    // Holds the whole channel as its parameters describe it, so -113 cannot come from a buffer
    // that is too small.
    std::vector<char> buf(4000);
    long length = -1;
    EXPECT_EQ(retrieveChData_ex(h, 1, buf.data(), buf.size(), &length), -113);
    // The memory check runs only if the peak could be reset, the current size could be read and
    // kShadowed is not set; otherwise the figures would not describe this read alone.
    if (peak && before > 0 && !peak_memory::kShadowed) {
      // The growth must stay under 256 MiB, a quarter of the announced 1 GiB. Taking in the piece
      // first and refusing it afterwards would exceed that.
      EXPECT_LT(statusBytes("VmHWM:") - before, 256L << 20);
    }
    EXPECT_EQ(retrieveClose(h), 0);
    // Switches the faults off again so that they do not carry over into the next row.
    roads.grpc().fault("GetChData", GrpcDouble::Fault::None);
    roads.grpc().fault("GetSegData", GrpcDouble::Fault::None);
  }
}

}  // namespace
