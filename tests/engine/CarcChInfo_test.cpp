/*
 * Checks how CarcChInfo turns a set of named text parameters into sizes and counts: bytes per
 * sample, samples, frames, samples per sub-shot, last sample number, pre-samples and trigger
 * delay. Each test fills a CParamSet through params(), passes it to the constructor and reads
 * public fields or getters. Which parameters feed a value depends on the module type, on the
 * presence of an image type and on the sub-shot number. Absent, negative and overflowing numbers
 * are covered beside ordinary ones.
 */
#include "CarcChInfo.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "CParamSet.h"

namespace {

// A channel parameter set from name=value pairs (all as text parameters).
CParamSet* params(std::initializer_list<std::pair<const char*, const char*>> items) {
  CParamSet* s = new CParamSet;
  for (const auto& it : items) s->AddParam(it.first, it.second);
  return s;
}

}  // namespace

// The bit count is rounded up to a size of 1, 2, 4, 8 or 16 bytes: 12 bits take 2 bytes, 17 take 4
// and 65 take 16. An absent or zero resolution counts as 1 byte. 65544 is 65536 + 8 and gives the
// same single byte as 8, as its low 16 bits alone would.
TEST(CarcChInfo, sample_size_follows_the_resolution) {
  struct Case {
    const char* resolution;
    unsigned bytes;
  } cases[] = {{nullptr, 1}, {"0", 1},  {"8", 1},  {"12", 2},  {"16", 2},
               {"17", 4},    {"32", 4}, {"64", 8}, {"65", 16}, {"65544", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resolution ? c.resolution : "absent");
    CParamSet* s = params({{"DataLength(byte)", "4096"}});
    if (c.resolution) s->AddParam("Resolution(bit)", c.resolution);
    CarcChInfo info(s);
    EXPECT_EQ(info.getBytesPerSample(), c.bytes);
    // 4096 is a multiple of each size in the table, so the division leaves no remainder; at 16
    // bytes it gives 256 samples.
    EXPECT_EQ(info.getSamples(), long(4096 / c.bytes));
  }
}

TEST(CarcChInfo, plain_fields_and_defaults) {
  CarcChInfo info(params({{"DataType", "ANA"},
                          {"ImageType", "MONO8"},
                          {"Comment", "c"},
                          {"ManagementVersion", "m1"},
                          {"ChannelNumber", "7"},
                          {"CompLength(byte)", "99"},
                          {"SegSize", "10"}}));
  EXPECT_EQ(info.dataType, 2);
  EXPECT_STREQ(info.imageType, "MONO8");
  EXPECT_STREQ(info.comment, "c");
  EXPECT_STREQ(info.managementVersion, "m1");
  EXPECT_EQ(info.channel, 7);
  // SubShot is not among the pairs above, so this 1 is the default.
  EXPECT_EQ(info.subShot, 1);
  EXPECT_EQ(info.compLength, 99);
  EXPECT_EQ(info.segSize, 10);
  // An absent module type is a null pointer, whereas an absent image type is an empty string (see
  // below). Code that compares moduleType has to test for null first.
  EXPECT_EQ(info.moduleType, nullptr);
  EXPECT_EQ(info.paramCount, 7);
  CarcChInfo empty(params({}));
  EXPECT_STREQ(empty.imageType, "");
  EXPECT_EQ(empty.dataType, 0);
  EXPECT_EQ(CarcChInfo::cnvDataType("RAW"), 1);
  // The type names are case-sensitive; an unknown name gives the same 0 as a missing DataType.
  EXPECT_EQ(CarcChInfo::cnvDataType("raw"), 0);
  EXPECT_EQ(CarcChInfo::SEC2PICO, 1000000000000L);
  EXPECT_EQ(CarcChInfo::dSEC2PICO, 1e12);
}

TEST(CarcChInfo, frame_counts_of_image_channels) {
  struct Case {
    const char* name;
    const char* sub;
    const char* sampled;
    const char* start;
    const char* frameBytes;
    const char* length;
    int frames;
  } cases[] = {
      {"start frame reduces the count", "1", "40", "11", nullptr, "0", 30},
      {"later sub-shot counts the bytes", "2", "100", nullptr, "100", "3500", 35},
      {"first sub-shot takes the larger", "1", "100", nullptr, "100", "3500", 100},
      {"no frame size", "2", "12", nullptr, nullptr, "3500", 12},
  };
  // Traced by row: 40 - 11 + 1 = 30 frames from the start frame on; 3500 / 100 = 35 for sub-shot
  // 2; the larger of 100 and 35 for sub-shot 1; and the sampled count of 12 where no frame size
  // allows a division.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CParamSet* s = params({{"ImageType", "MONO16"},
                           {"SubShot", c.sub},
                           {"SampledFrame", c.sampled},
                           {"DataLength(byte)", c.length}});
    if (c.start) s->AddParam("StartFrameNo", c.start);
    if (c.frameBytes) s->AddParam("FrameByteSize", c.frameBytes);
    CarcChInfo info(s);
    EXPECT_EQ(info.frames, c.frames);
  }
  CarcChInfo sized(params({{"ImageType", "MONO16"},
                           {"SampledFrame", "100"},
                           {"FrameByteSize", "100"},
                           {"DataLength(byte)", "3500"}}));
  EXPECT_TRUE(sized.frameSized);
  // With a frame size known, the samples of an image channel are the frames its bytes hold, 3500 /
  // 100, whatever the sampled count of 100 says.
  EXPECT_EQ(sized.getSamples(), 35);
  CarcChInfo pseudo(params({{"SampledFrame", "10"},
                            {"FrameByteSize", "64"},
                            {"Resolution(bit)", "16"},
                            {"DataLength(byte)", "640"}}));
  // Without an image type the frame is a group of samples: 64 bytes at 2 bytes each make 32. The
  // frame count stays 0, and the 640 / 64 = 10 groups are reported as pseudo samples.
  EXPECT_EQ(pseudo.samplesPerFrame, 32);
  EXPECT_EQ(pseudo.frames, 0);
  EXPECT_EQ(pseudo.getPseudoSamples(), 10);
}

TEST(CarcChInfo, samples_per_sub_shot_by_module) {
  CarcChInfo field(params({{"ModuleType", "PXI1409"},
                           {"SubShot", "3"},
                           {"ImageType", "MONO8"},
                           {"AcquisitionMode", "Field"},
                           {"AcquisitionField", "Both"},
                           {"SampledFrame", "600"}}));
  EXPECT_EQ(field.subShotLength, 600);
  EXPECT_EQ(field.lastSampleNo, 1800);
  CarcChInfo frame(params({{"ModuleType", "PXI1409"},
                           {"SubShot", "1"},
                           {"ImageType", "MONO8"},
                           {"SampledFrame", "45"}}));
  EXPECT_EQ(frame.subShotLength, 45);
  EXPECT_EQ(frame.lastSampleNo, 45);
  CarcChInfo plain(
      params({{"SubShot", "3"}, {"CountOfSampledData", "3000"}, {"DataLength(byte)", "1000"}}));
  // 3000 samples over 3 sub-shots make 1000 each. The last number is the channel's own 1000
  // samples plus 2 earlier sub-shots of 1000.
  EXPECT_EQ(plain.subShotLength, 1000);
  EXPECT_EQ(plain.lastSampleNo, 3000);
  CarcChInfo unknown(params({{"SubShot", "3"}, {"DataLength(byte)", "1000"}}));
  // -1 marks an unknown sub-shot length. It must not enter the sum, so the last sample number
  // falls back to the channel's own 1000 samples.
  EXPECT_EQ(unknown.subShotLength, -1);
  EXPECT_EQ(unknown.lastSampleNo, 1000);
  long last = 0;
  EXPECT_TRUE(unknown.getLastSampleNo(&last));
  EXPECT_EQ(last, 1000);
}

TEST(CarcChInfo, peer_counts_that_overflow_or_are_negative_count_as_absent) {
  // A negative length never becomes a size.
  CarcChInfo negative(params({{"DataLength(byte)", "-5"}, {"CompLength(byte)", "-7"}}));
  EXPECT_EQ(negative.dataLength, 0);
  EXPECT_EQ(negative.compLength, 0);
  EXPECT_EQ(negative.getSamples(), 0);
  // Rate times frames per sub-shot overflows: no rate, plain counting.
  CarcChInfo rate(params({{"ModuleType", "IKCU44"},
                          {"SubShot", "3"},
                          {"FrameRate", "2147483647"},
                          {"SampledFrame", "10"},
                          {"FrameByteSize", "4294967295"},
                          {"DataLength(byte)", "100"}}));
  // The frame size exceeds an int and is held at INT_MAX. Rate times that is about 4.6e18, and
  // times 10 frames it passes the 64-bit limit of about 9.2e18.
  EXPECT_EQ(rate.samplesPerFrame, INT_MAX);
  EXPECT_EQ(rate.subShotLength, -1);
  EXPECT_EQ(rate.lastSampleNo, rate.samples);
  CarcChInfo huge(params({{"ModuleType", "IKCU44"},
                          {"SubShot", "65535"},
                          {"FrameRate", "2000000000"},
                          {"SampledFrame", "10"},
                          {"FrameByteSize", "2"},
                          {"Resolution(bit)", "8"},
                          {"DataLength(byte)", "100"}}));
  // Large but representable: 2 samples a frame, 2000000000 x 2 x 10 samples a sub-shot,
  // counted exactly over 65534 earlier sub-shots.
  EXPECT_EQ(huge.samplesPerFrame, 2);
  EXPECT_EQ(huge.subShotLength, 40000000000LL);
  EXPECT_EQ(huge.lastSampleNo, 100 + 65534LL * 40000000000LL);
  CarcChInfo sub0(params({{"SubShot", "0"},
                          {"CountOfSampledData", "-9223372036854775807"},
                          {"DataLength(byte)", "9223372036854775807"}}));
  // Sub-shot 0 cannot divide a count, so the length stays unknown even with values at the ends of
  // the 64-bit range.
  EXPECT_EQ(sub0.subShotLength, -1);
}

TEST(CarcChInfo, lazy_pseudo_frame_size_and_pre_samples) {
  CarcChInfo none;
  int v = 5;
  EXPECT_FALSE(none.getPseudoFrameSize(&v));
  EXPECT_FALSE(none.getPreSamples(&v));
  // A getter that returns false leaves the caller's variable as it was.
  EXPECT_EQ(v, 5);
  CarcChInfo toyo(
      params({{"ModuleType", "TOYO629"}, {"ChannelsPerFrame", "4"}, {"Samples/Segment", "9"}}));
  ASSERT_TRUE(toyo.getPseudoFrameSize(&v));
  // For this module ChannelsPerFrame decides, although Samples/Segment is present too; the next
  // object has no module type and uses the 9.
  EXPECT_EQ(v, 4);
  CarcChInfo other(params({{"Samples/Segment", "9"}}));
  ASSERT_TRUE(other.getPseudoFrameSize(&v));
  EXPECT_EQ(v, 9);
  CarcChInfo pxie(params({{"ModuleType", "PXIe5122"},
                          {"NumberOfSamplesPerCH", "1000"},
                          {"ReferenceOfPosition", "0.25"}}));
  ASSERT_TRUE(pxie.getPreSamples(&v));
  // The reference position is a fraction of the samples per channel: 1000 x 0.25.
  EXPECT_EQ(v, 250);
  CarcChInfo we(params({{"ModuleType", "WE7000"}, {"PreSamples/Ch", "12"}}));
  ASSERT_TRUE(we.getPreSamples(&v));
  EXPECT_EQ(v, 12);
  we.sampling0Timing = 1000;
  we.samplingCycle = 10;
  long delay = 0;
  ASSERT_TRUE(we.getTriggerDelay(&delay));
  // 1000 + 12 pre-samples x a cycle of 10 = 1120.
  EXPECT_EQ(delay, 1120);
  CarcChInfo unset(params({}));
  EXPECT_FALSE(unset.getTriggerDelay(&delay));
  double s = 0;
  EXPECT_FALSE(unset.getSamplingCycleTime(&s));
}
