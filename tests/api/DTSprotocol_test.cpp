// The process-wide protocol choice of the timing calls. Each case runs in a process of its
// own (see timing.cmake), since the first decision holds for the life of the process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "CretrieveDescriptor.h"
#include "DTSframe.h"
#include "DTSretrieve.h"

namespace {

// FERRYD_GRPC points at a port where nothing listens.
TEST(ProtocolFromSetting, ChoosesV2WhateverTheArgumentSays) {
  ASSERT_NE(std::getenv("FERRYD_GRPC"), nullptr);
  char t[5][32] = {"k", "k", "k", "k", "k"};
  short a = 9, b = 9;
  int cv = 9, smp = 9, pre = 9, iv = 9, id = 9;
  EXPECT_EQ(retrieveGetDTSinfox("D", 1, 1, 1, 1, "indexhost/tkv", t[0], t[1], t[2], &a, &b, &cv,
                                &smp, t[3], &pre, &iv, &id, t[4]),
            -599);
  EXPECT_EQ(pre, 0);
  EXPECT_EQ(iv, 1);
  EXPECT_EQ(id, 0);
  EXPECT_STREQ(t[0], "k");
  EXPECT_EQ(cv, 9);
  EXPECT_EQ(isRetrieveProtocolV2(nullptr), 1);
  EXPECT_EQ(CretrieveDescriptor::v2ServerNameCopy(), std::getenv("FERRYD_GRPC"));
  EXPECT_EQ(IndexNoClosing(0), 0);  // releases the data client
}

TEST(ProtocolFromText, PlainTextChoosesV1ForGood) {
  EXPECT_EQ(isRetrieveProtocolV2("host/site"), 0);
  EXPECT_EQ(isRetrieveProtocolV2("grpc://host/site"), 0);
  EXPECT_EQ(isRetrieveProtocolV2(nullptr), 0);
}

TEST(ProtocolFromText, SchemeChoosesV2ForGood) {
  EXPECT_EQ(isRetrieveProtocolV2("grpcs://host:81/site"), 1);
  EXPECT_EQ(isRetrieveProtocolV2("host/site"), 1);
  EXPECT_EQ(CretrieveDescriptor::v2ServerNameCopy(), "grpcs://host:81/site");
}

}  // namespace
