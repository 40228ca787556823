// Reads over a shot of three sub-shots through the C interface, against the test transfer
// server: every form returns every byte, a read gives the same bytes whatever was read
// before it, frames are numbered by the retrieve range, and the timing parameters of a
// channel the server refuses are not another channel's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CretrieveDescriptor.h"
#include "three_sub_shots_fixture.h"
#include "voridevedoz.h"

namespace {

using namespace three_subs;

// One channel read both ways: code, bytes of the buffer form, and of the array form.
struct Read {
  int code = 0;
  std::string bytes;
  int arrayCode = 0;
  std::string arrayBytes;
};

Read readChannel(int handle, int ch) {
  Read r;
  // The buffer exceeds the largest channel read here, so a short result cannot come from lack of
  // room.
  std::vector<char> buf(4096, '\x5A');
  long length = -1;
  r.code = retrieveChData_ex(handle, ch, buf.data(), buf.size(), &length);
  // Bytes are taken over only for a positive length. After a failed read both strings stay empty,
  // which lets two results be compared field by field.
  if (length > 0) r.bytes.assign(buf.data(), size_t(length));
  char* array = nullptr;
  int length32 = -1;
  r.arrayCode = retrieveChData_sa(handle, ch, &array, &length32);
  if (array && length32 > 0) r.arrayBytes.assign(array, size_t(length32));
  cleanup_byte_array(array);
  return r;
}

using Reads = ThreeSubShots;

TEST_F(Reads, array_forms_return_every_byte_of_a_channel_whose_length_names_one_sub_shot) {
  // Channel 2 has no module type: its length over all sub-shots is one sub-shot's.
  const int h = openRequest(1, 3, false);
  ASSERT_GT(h, 0);
  long dataLength = 0;
  ASSERT_EQ(0, retrieveChInfo_ex(h, 2, &dataLength, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, 0));
  // The information call reports 200 bytes, yet the reads below must deliver three times that. An
  // array sized from this length would hold only the first sub-shot.
  EXPECT_EQ(200, dataLength);
  const Read r = readChannel(h, 2);
  EXPECT_EQ(0, r.code);
  EXPECT_EQ(allSubShots(2), r.bytes);
  EXPECT_EQ(0, r.arrayCode);
  EXPECT_EQ(allSubShots(2), r.arrayBytes);
  {
    CretrieveDescriptor::Use d = CretrieveDescriptor::use(h);
    char* data = nullptr;
    long length = -1;
    ASSERT_EQ(0, d->ChData(2, &data, &length));
    EXPECT_EQ(allSubShots(2), std::string(data, size_t(length)));
    // ChData hands its array to the caller, who releases it with delete[]; the C interface's
    // arrays go through cleanup_byte_array instead.
    delete[] data;
  }
  EXPECT_EQ(0, retrieveClose(h));
}

// What a request gives for one channel read on its own.
struct Request {
  const char* what;
  unsigned first, last;
  bool allLocations;
  int rangeType;
  const char* range;
  // The expected bytes depend on the channel as well as the range, so each request carries a
  // function of the channel number.
  std::string (*expected)(int ch);
};

std::string whole(int ch) { return allSubShots(ch); }
// Samples 1 to 150 counted over the sub-shots; channel 2 counts one sub-shot's 100.
std::string first150(int ch) {
  // 150 samples of two bytes are 300 bytes, reaching halfway into the second sub-shot. Channel 2
  // is cut at its sample 100 and so gives its whole first sub-shot.
  return ch == 2 ? channelBytes(2, 1) : allSubShots(ch).substr(0, 300);
}
// Samples 30 to 120; channel 2's last sample is 100.
std::string from30To120(int ch) {
  // Sample 30 starts at byte (30 - 1) * 2 = 58, and 30 to 120 is 91 samples or 182 bytes. Channel
  // 2 ends at sample 100, which leaves 142 bytes.
  return ch == 2 ? channelBytes(2, 1).substr(58) : allSubShots(ch).substr(58, 182);
}

TEST_F(Reads, a_read_gives_the_same_bytes_whatever_channel_was_read_before_it) {
  // In the second request sub-shot 2 is named, but the range still counts from the start of
  // sub-shot 1, so its first sample is number 30 of the shot and not of sub-shot 2.
  const Request requests[] = {
      {"one sub-shot, range 1:150 over all sub-shots", 1, 1, true, 3, "1:150", first150},
      {"sub-shot 2, range 30:120 over all sub-shots", 2, 2, true, 3, "30:120", from30To120},
      {"sub-shots 1 to 3, range 1:150", 1, 3, true, 3, "1:150", first150},
      {"sub-shots 1 to 3 without a range", 1, 3, false, 0, nullptr, whole},
  };
  const int channels[] = {1, 2, 4};
  for (const Request& q : requests) {
    SCOPED_TRACE(q.what);
    for (int b : channels) {
      SCOPED_TRACE("then channel " + std::to_string(b));
      int h = openRequest(q.first, q.last, q.allLocations, q.rangeType, q.range);
      ASSERT_GT(h, 0);
      // The read on a fresh request is checked against known bytes first, which makes it a sound
      // reference for the reads that follow another channel.
      const Read alone = readChannel(h, b);
      EXPECT_EQ(0, alone.code);
      EXPECT_EQ(q.expected(b), alone.bytes);
      EXPECT_EQ(0, alone.arrayCode);
      EXPECT_EQ(q.expected(b), alone.arrayBytes);
      ASSERT_EQ(0, retrieveClose(h));
      // Each pair gets a request of its own, so exactly one earlier read can influence the result.
      // The pairs include a channel after itself, which covers reading the same one twice.
      for (int a : channels) {
        SCOPED_TRACE("after channel " + std::to_string(a));
        h = openRequest(q.first, q.last, q.allLocations, q.rangeType, q.range);
        ASSERT_GT(h, 0);
        // The result is dropped on purpose: only the state this read leaves behind in the request
        // matters.
        readChannel(h, a);
        const Read after = readChannel(h, b);
        EXPECT_EQ(alone.code, after.code);
        EXPECT_EQ(alone.bytes, after.bytes);
        EXPECT_EQ(alone.arrayCode, after.arrayCode);
        EXPECT_EQ(alone.arrayBytes, after.arrayBytes);
        ASSERT_EQ(0, retrieveClose(h));
      }
    }
  }
}

TEST_F(Reads, frames_of_a_one_sub_shot_request_are_numbered_by_the_frame_range) {
  const int h = openRequest(1, 1, true, 4, "1:30");
  ASSERT_GT(h, 0);
  // Each sub-shot has 10 frames, so frame 15 is in sub-shot (15 - 1) / 10 + 1 = 2 as its frame 5,
  // and 20 is still the last one of sub-shot 2. The closing case goes back from frame 30 to 1, so
  // the location must also change backwards.
  const struct {
    int frame;
    unsigned sub;
    int inSub;
  } cases[] = {{5, 1, 5}, {10, 1, 10}, {15, 2, 5}, {20, 2, 10}, {25, 3, 5}, {30, 3, 10}, {1, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    // The server's log is emptied so that the lines counted below come from this frame's two calls
    // alone.
    server_->clearRequests();
    std::vector<char> buf(kFrameBytes + 8, '\x5A');
    long length = -1;
    ASSERT_EQ(0, retrieveFrameData_ex(h, 3, c.frame, buf.data(), buf.size(), &length));
    ASSERT_EQ(kFrameBytes, length);
    EXPECT_EQ(frameBytes(c.sub, c.inSub), std::string(buf.data(), size_t(length)));
    long infoLength = -1;
    char type[RETRIEVE_TEXT_SIZE] = "";
    unsigned w = 0, hgt = 0;
    ASSERT_EQ(0, retrieveFrameInfo_ex(h, 3, c.frame, &infoLength, type, &w, &hgt));
    EXPECT_EQ(kFrameBytes, infoLength);
    EXPECT_STREQ("MONO16", type);
    // A request line ends with the sub-shot and the frame's number within it. For frame 25 the
    // tail must end in "3,3,5": sub-shot 3, channel 3, frame 5, and not the 25 that the caller
    // passed.
    const std::string tail = std::string(kDiag) + "," + std::to_string(kShot) + "," +
                             std::to_string(c.sub) + ",3," + std::to_string(c.inSub);
    std::vector<std::string> frameLines;
    for (const auto& r : server_->requests())
      if (r.line.rfind("GS,FRDT,", 0) == 0 || r.line.rfind("GT,FRDT,", 0) == 0)
        frameLines.push_back(r.line);
    // One line is expected for the data call and one for the information call. The count also
    // ensures that the loop below has something to check.
    ASSERT_EQ(2u, frameLines.size());
    // Only the end of the line is compared, since what stands before it is not part of this test.
    for (const std::string& line : frameLines)
      EXPECT_EQ(tail, line.substr(line.size() - tail.size())) << line;
  }
  EXPECT_EQ(0, retrieveClose(h));
}

TEST_F(Reads, timing_parameters_of_a_refused_channel_are_not_the_channel_read_before) {
  const int h = openRequest(1, 1, false);
  ASSERT_GT(h, 0);
  // Reading channel 1 first fills the request with a valid channel, whose values a refused one
  // could wrongly hand out.
  ASSERT_EQ(0, retrieveChInfo_ex(h, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, 0));
  char t[13][32];
  // Every text and number starts with a marker value, so any output written despite the refusal
  // shows up.
  for (auto& text : t) std::strcpy(text, "keep");
  int clockValue = -7, result = -7;
  long sampleCount = -7, sampledCount = -7;
  unsigned shot = 7;
  unsigned short sub = 7;
  bool freeRunning = true;
  double horizOffset = 7;
  int clockDelay = -7;
  // Channel 9 is not in the archive: the server refuses its parameters.
  EXPECT_EQ(-999, retrieveChDTSparameters2(h, 9, 1, 32, &shot, &sub, t[0], t[1], t[2], t[3], t[4],
                                           t[5], t[6], t[7], &clockValue, &sampleCount, t[8], t[9],
                                           t[10], t[11], &sampledCount, &result, &freeRunning,
                                           &horizOffset, t[12], t[12], &clockDelay, t[12]));
  // t[12] was passed for three outputs at once, which is enough because a refusal must write none
  // of them.
  for (const auto& text : t) EXPECT_STREQ("keep", text);
  EXPECT_EQ(-7, clockValue);
  EXPECT_EQ(-7, sampleCount);
  EXPECT_EQ(-7, sampledCount);
  EXPECT_EQ(-7, result);
  EXPECT_EQ(7u, shot);
  EXPECT_EQ(7, sub);
  EXPECT_EQ(-7, clockDelay);
  // The second form returns two of its numbers as int, so they get markers of their own; the other
  // variables still hold theirs from the first call.
  int clock32 = -7, sampling32 = -7;
  EXPECT_EQ(-999, retrieveChDTSparameters(h, 9, 1, 32, &shot, &sub, t[0], t[1], t[2], t[3], t[4],
                                          t[5], t[6], t[7], &clock32, &sampling32, t[8], t[9],
                                          t[10], t[11], &sampledCount, &result));
  for (const auto& text : t) EXPECT_STREQ("keep", text);
  EXPECT_EQ(-7, clock32);
  EXPECT_EQ(-7, sampling32);
  // The channel read before still answers for itself.
  EXPECT_EQ(0, retrieveChDTSparameters2(h, 1, 1, 32, &shot, &sub, t[0], t[1], t[2], t[3], t[4],
                                        t[5], t[6], t[7], &clockValue, &sampleCount, t[8], t[9],
                                        t[10], t[11], &sampledCount, &result, &freeRunning,
                                        &horizOffset, t[12], t[12], &clockDelay, t[12]));
  // Two refusals must not have spoiled the request: channel 1 was answered on the same handle, and
  // it closes normally.
  EXPECT_EQ(0, retrieveClose(h));
}

}  // namespace
