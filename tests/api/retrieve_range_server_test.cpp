// Reads within a retrieve range against the test transfer server on loopback, on the
// sample shot: plain and segmented channels, byte counts, range numbers and values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CretrieveDescriptor.h"
#include "sample_shots.h"
#include "values_server_fixture.h"
#include "voridevedoz.h"

namespace {

class RangeServer : public ServerOnShotTree {
 protected:
  static void SetUpTestSuite() {
    root_ = makeTree("vdz_range");
    std::string error;
    ASSERT_TRUE(ferryd_test::writeSampleShots(root_, ferryd_test::SampleShot(), "", &error))
        << error;
  }
  static void TearDownTestSuite() { removeTree(root_); }
  void SetUp() override { startServer(root_); }

  // Opens sub-shot sub with a range of the given type.
  int openWith(int type, const char* text, unsigned sub = 1) {
    // A failed open returns its own code, so the caller's comparison reports that code and no
    // range is set on a missing request.
    if (openDirect("Magnetics", 99, sub) <= 0) return handle_;
    CretrieveDescriptor::Use d = CretrieveDescriptor::use(handle_);
    // The tests use type 1 for times, 3 for samples, 4 for frames and 0 for no range. A text that
    // cannot be parsed is refused here, before any channel is read.
    return d ? d->SetTimeRange(type, text) : -3;
  }

  static std::string root_;
};

std::string RangeServer::root_;

// Joining the uncompressed segments in order lets sample k be found at byte (k - 1) * 2, just as
// in a plain channel.
std::string segmentsJoined(unsigned sub) {
  std::string all;
  for (int s = 1; s <= ferryd_test::kSampleSegments; ++s)
    all += ferryd_test::sampleSegmentBytes(s, sub);
  return all;
}

TEST_F(RangeServer, sample_ranges_read_their_bytes) {
  const std::string plain = ferryd_test::sampleChannelBytes(1, 1);
  const std::string segmented = segmentsJoined(1);
  // Samples are two bytes wide. This number is the expected end of each range that is open or
  // reaches past the data.
  const long plainSamples = long(plain.size() / 2);
  const struct {
    const char* what;
    int ch;
    const char* text;
    long first, last;  // samples
  } cases[] = {
      {"samples 11 to 20", 1, "11:20", 11, 20},
      {"one sample", 1, "7", 7, 7},
      {"to the end", 1, "100:", 100, plainSamples},
      {"the whole channel", 1, "0", 1, plainSamples},
      {"a range past the end is cut", 1, "5:99999999", 5, plainSamples},
      {"within one segment", 3, "20:40", 20, 40},
      {"over three segments", 3, "250:650", 250, 650},
      {"whole segments", 3, "301:600", 301, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(0, openWith(3, c.text));
    const std::string& raw = c.ch == 1 ? plain : segmented;
    // Both bounds belong to the range: 11:20 is 10 samples, 20 bytes, and starts at byte 20 of the
    // channel.
    const long bytes = (c.last - c.first + 1) * 2;
    // The compressed length starts at -1 so that the 0 expected below must have been written by
    // the call.
    long dataLength = 0, compLength = -1;
    ASSERT_EQ(0, retrieveChInfo_ex(handle_, c.ch, &dataLength, &compLength, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(bytes, dataLength);
    EXPECT_EQ(0, compLength);
    // The spare bytes keep their filler, and the first one after the range is checked to show that
    // the read stopped there.
    std::vector<char> buf(size_t(bytes) + 8, '\x5A');
    long length = -1;
    ASSERT_EQ(0, retrieveChData_ex(handle_, c.ch, buf.data(), buf.size(), &length));
    ASSERT_EQ(bytes, length);
    EXPECT_EQ(0, std::memcmp(raw.data() + (c.first - 1) * 2, buf.data(), size_t(bytes)));
    EXPECT_EQ('\x5A', buf[size_t(bytes)]);
    char* array = nullptr;
    int length32 = 0;
    ASSERT_EQ(0, retrieveChData_sa(handle_, c.ch, &array, &length32));
    ASSERT_EQ(bytes, length32);
    EXPECT_EQ(0, std::memcmp(raw.data() + (c.first - 1) * 2, array, size_t(bytes)));
    cleanup_byte_array(array);
    {
      CretrieveDescriptor::Use d = CretrieveDescriptor::use(handle_);
      long f = 0, l = 0;
      ASSERT_EQ(0, d->GetRetrieveNo(c.ch, &f, &l));
      EXPECT_EQ(c.first, f);
      EXPECT_EQ(c.last, l);
      // The numbers belong to the channel just read; asking for the other one gives -131 instead
      // of the wrong channel's bounds.
      EXPECT_EQ(-131, d->GetRetrieveNo(c.ch == 1 ? 3 : 1, &f, &l));
      // Without frames the pseudo numbers are the sample numbers themselves.
      ASSERT_EQ(0, d->GetRetrievePseudoNo(c.ch, &f, &l));  // no pseudo-frames
      EXPECT_EQ(c.first, f);
    }
    ASSERT_EQ(0, retrieveClose(handle_));
    handle_ = 0;
  }
}

TEST_F(RangeServer, a_buffer_one_byte_short_reads_nothing) {
  ASSERT_EQ(0, openWith(3, "11:20"));
  // The range 11:20 needs 20 bytes. With 19 the call must give up before copying: the length
  // becomes 0 and no filler byte changes, so no partial data is delivered.
  std::vector<char> buf(19, '\x5A');
  long length = -1;
  EXPECT_EQ(-113, retrieveChData_ex(handle_, 1, buf.data(), buf.size(), &length));
  EXPECT_EQ(0, length);
  for (char b : buf) EXPECT_EQ('\x5A', b);
}

TEST_F(RangeServer, ranges_that_give_nothing) {
  // A range can fail at two moments. A malformed text is refused when it is set (setRc), while a
  // well-formed one that does not fit the channel is accepted and fails at the read (readRc). A
  // readRc of 0 means that no read is tried.
  const struct {
    const char* what;
    int type;
    const char* text;
    int setRc, readRc;
  } cases[] = {
      {"a sample text with the bounds reversed", 3, "20:10", -130, 0},
      {"a time text without a colon", 1, "5", -130, 0},
      {"samples wholly past the end", 3, "99999990:99999999", 0, -130},
      {"frames without a frame size", 4, "1:2", 0, -130},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.setRc, openWith(c.type, c.text));
    if (c.readRc != 0) {
      char buf[16];
      long length = -1;
      EXPECT_EQ(c.readRc, retrieveChData_ex(handle_, 1, buf, sizeof buf, &length));
      EXPECT_EQ(0, length);
    }
    // A refused range leaves the request open, so it is closed in every case before the next one
    // opens its own.
    ASSERT_EQ(0, retrieveClose(handle_));
    handle_ = 0;
  }
}

TEST_F(RangeServer, without_a_channel_range_the_numbers_are_refused) {
  ASSERT_EQ(0, openWith(0, nullptr));
  CretrieveDescriptor::Use d = CretrieveDescriptor::use(handle_);
  // The two values are markers: a refusal with -2 must leave the caller's variables as they were.
  long f = 5, l = 6;
  EXPECT_EQ(-2, d->GetRetrieveNo(1, &f, &l));
  EXPECT_EQ(-2, d->GetRetrievePseudoNo(1, &f, &l));
  EXPECT_EQ(5, f);
  EXPECT_EQ(6, l);
}

}  // namespace
