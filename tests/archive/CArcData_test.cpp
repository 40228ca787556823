// Archive data model: data-type rules, blocks, frame and segment sets, channel parameters.
#include "CArcData.h"

#include <zlib.h>

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "CParamSet.h"
#include "JlsEncoderSeam.h"
#include "ThreadPool.h"
#include "archive_fixtures.h"

using vdz_test::Bytes;

namespace {

// The three answers are separate rules: GRAY4 has file type 1 although its method is NONE, and
// INT24 is ZLIB although its file type is -1. GRAY depths 8 to 16 are accepted by numeric value,
// so leading zeros do no harm and a 20-digit number is refused. Colour texts need distinct
// letters, which rules out RRG. Matching is case-sensitive.
TEST(ArcDataRules, TypeTextsGiveMethodSampleSizeAndFileType) {
  const struct {
    const char* type;
    const char* method;
    int size;
    int fileType;
  } cases[] = {
      {nullptr, "NONE", 1, -1},
      {"INT8", "ZLIB", 1, 0},
      {"INT16", "ZLIB", 2, 0},
      {"INT32", "ZLIB", 4, 0},
      {"INT64", "ZLIB", 8, 0},
      {"FLT32", "ZLIB", 4, 0},
      {"FLT64", "ZLIB", 8, 0},
      {"GRAY8", "JPEG-LS", 1, 1},
      {"GREY8", "JPEG-LS", 1, 1},
      {"GRAY12", "JPEG-LS", 2, 1},
      {"GRAY16", "JPEG-LS", 2, 1},
      {"GRAY9", "JPEG-LS", 2, 1},
      {"GRAY4", "NONE", 1, 1},
      {"GRAY17", "NONE", 1, 1},
      {"GRAY", "NONE", 1, 1},
      {"GRAY00000000000000000008", "JPEG-LS", 1, 1},
      {"GRAY12345678901234567890", "NONE", 1, 1},
      {"YUY2", "ZLIB", 2, 2},
      {"YUV422", "ZLIB", 2, 2},
      {"BayerBG12", "ZLIB", 1, 3},
      {"BayerBG16", "ZLIB", 2, 3},
      {"BayerBG", "ZLIB", 0, 3},
      {"RGB", "JPEG-LS", 3, 1},
      {"BGR", "JPEG-LS", 3, 1},
      {"RGBA", "JPEG-LS", 4, 1},
      {"BGR0", "JPEG-LS", 4, 1},
      {"0RGB", "JPEG-LS", 4, 1},
      {"BGRX", "NONE", 1, -1},
      {"RRG", "NONE", 1, -1},
      {"RGBAA", "ZLIB", 1, -1},
      {"INT24", "ZLIB", 1, -1},
      {"gray8", "ZLIB", 1, -1},
      {"int8", "NONE", 1, -1},
      {"", "ZLIB", 1, -1},
      {"X", "ZLIB", 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type ? c.type : "(null)");
    EXPECT_STREQ(CArcData::CompressMethod(c.type), c.method);
    EXPECT_EQ(CArcData::SampleByteSize(c.type), c.size);
    EXPECT_EQ(CArcData::ArcFileType(c.type), c.fileType);
  }
}

// The CRC is that of the raw bytes, not of the zlib stream. Once a block is compressed, its block
// length is the compressed length.
TEST(ArcSamples, ZlibCompressionKeepsCrcAndDecompressesBack) {
  const Bytes raw = vdz_test::rampBytes(100000, 31);
  CArcSamples s;
  ASSERT_EQ(s.setAll("INT16", "NONE", false, raw.size(), 0, raw.data(), 0), 0);
  EXPECT_TRUE(s.isOwned());
  EXPECT_NE(s.getData(), reinterpret_cast<const unsigned char*>(raw.data()));
  ASSERT_EQ(s.ZLIBcompress(), 0);
  EXPECT_TRUE(s.isCompressed());
  EXPECT_STREQ(s.getCompMethod(), "ZLIB");
  EXPECT_EQ(s.getCRC32(), vdz_test::crcOf(raw));
  EXPECT_EQ(s.getBlockLen(), s.getCompLen());
  Bytes back(raw.size(), '\0');
  // On entry n is the room in back, and uncompress replaces it with the bytes produced.
  uLongf n = back.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(&back[0]), &n, s.getData(), s.getCompLen()), Z_OK);
  EXPECT_EQ(back, raw);
  // Compressed already: nothing changes.
  const unsigned char* before = s.getData();
  EXPECT_EQ(s.ZLIBcompress(), 0);
  EXPECT_EQ(s.getData(), before);

  // An empty block is valid and becomes the zlib stream of zero bytes. A block that claims 10
  // bytes but has no data fails with -1 and stays uncompressed.
  CArcSamples empty;
  ASSERT_EQ(empty.ZLIBcompress(), 0);
  EXPECT_EQ(empty.getCompLen(), vdz_test::zlibStream("").size());
  CArcSamples noData;
  noData.setAll("INT8", "NONE", false, 10, 0, nullptr, 0);
  EXPECT_EQ(noData.ZLIBcompress(), -1);
  EXPECT_FALSE(noData.isCompressed());
}

// The caller's buffer is only read: after compression the block holds its own copy, and
// destroying the block never frees the caller's buffer (ASan sees both).
TEST(ArcSamples, CallerBufferIsNeverOwnedOrTouched) {
  unsigned char* caller = new unsigned char[5000];
  for (int i = 0; i < 5000; ++i) caller[i] = static_cast<unsigned char>(i / 100);
  const Bytes copy(reinterpret_cast<char*>(caller), 5000);
  {
    CArcSamples s;
    ASSERT_EQ(s.setAndZLIBCompress("INT16", 5000, caller), 0);
    EXPECT_TRUE(s.isOwned());
    EXPECT_NE(s.getData(), caller);
  }
  {
    // Failure: raw, still pointing at the caller's data, not owning it.
    CArcSamples s;
    // Level 42 lies outside zlib's range of -1 to 9, which forces the failure. The level is static
    // and shared by all blocks, so it is put back at once, before the checks.
    CArcSamples::ZLIB_LEVEL = 42;
    EXPECT_EQ(s.setAndZLIBCompress("INT16", 5000, caller), Z_STREAM_ERROR);
    CArcSamples::ZLIB_LEVEL = -1;
    EXPECT_FALSE(s.isCompressed());
    EXPECT_EQ(s.getData(), caller);
    EXPECT_FALSE(s.isOwned());
    EXPECT_STREQ(s.getCompMethod(), "NONE");
  }
  EXPECT_EQ(Bytes(reinterpret_cast<char*>(caller), 5000), copy);
  delete[] caller;
}

TEST(ArcSamples, SetAllCopiesAdoptsAndCreates) {
  CArcSamples s;
  // For compressed data the compressed length decides the copy: 3 bytes are taken, although the
  // raw length is given as 100.
  ASSERT_EQ(s.setAll("INT8", "ZLIB", true, 100, 3, "abcdef", 7), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(s.getData()), 3), "abc");
  EXPECT_EQ(s.getBlockLen(), 3u);
  const unsigned char* own = s.getData();
  // The block's own buffer given again: kept, not copied.
  ASSERT_EQ(s.setAll(nullptr, nullptr, false, 3, 0, own, 9), 0);
  EXPECT_EQ(s.getData(), own);
  // A null type text reads back as an empty string, not as null.
  EXPECT_STREQ(s.getArcDataType(), "");
  // Unlike setAll, setAllRef keeps this very pointer and takes ownership of it, so the test must
  // not delete it.
  unsigned char* adopted = new unsigned char[4]{1, 2, 3, 4};
  ASSERT_EQ(s.setAllRef("INT8", "NONE", false, 4, 0, adopted, 0), 0);
  EXPECT_EQ(s.getData(), adopted);
  EXPECT_TRUE(s.isOwned());
  EXPECT_EQ(s.createSampleData(10), adopted);  // has data: returns it
  s.releaseSampleData();
  EXPECT_EQ(s.getData(), nullptr);
  // After the release the block has no data, so this call allocates and also sets the data length
  // to 10. A length of 0 gives null.
  unsigned char* fresh = s.createSampleData(10);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(s.getDataLen(), 10u);
  CArcSamples none;
  EXPECT_EQ(none.createSampleData(0), nullptr);
}

// Data given from inside the block's own buffer are copied before that buffer is freed.
TEST(ArcSamples, SetAllFromItsOwnBufferCopiesBeforeFreeing) {
  CFrame f;
  // The length argument, not 2 x 2 pixels, sets how much is kept: 8 bytes here. The next call
  // takes 4 bytes from offset 2, which gives "cdef".
  ASSERT_EQ(f.setAll(1, 2, 2, "GRAY8", "NONE", false, 8, 0, "abcdefgh", 0), 0);
  ASSERT_EQ(f.setAll(1, 2, 2, "GRAY8", "NONE", false, 4, 0, f.getData() + 2, 0), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(f.getData()), 4), "cdef");
  CSegSamples s;
  // A segment's byte length is its sample count times the sample size, here 4 x 2 = 8. The second
  // call keeps the last two samples.
  ASSERT_EQ(s.setAll(1, 4, "INT16", "NONE", false, 8, 0, "12345678", 0), 0);
  EXPECT_EQ(s.getByteLength(), 8);
  ASSERT_EQ(s.setAll(1, 2, "INT16", "NONE", false, 4, 0, s.getData() + 4, 0), 0);
  EXPECT_EQ(Bytes(reinterpret_cast<const char*>(s.getData()), 4), "5678");
}

// Stands in for the JPEG-LS codec. The frame obtains its encoder through the factory, so a test
// never holds the instance; static members let it set the return codes and see the arguments.
struct FakeEncoder : vdz::archive::JlsEncoder {
  static inline int paramResult = 0;
  static inline int encodeResult = 0;
  static inline int lastOutSize = 0;
  static inline std::string lastType;
  int param(int, int, const char* type) override {
    lastType = type;
    return paramResult;
  }
  // Records the room offered before it can fail, so a changed lastOutSize proves that encode was
  // called. On success it outputs at most the first 8 input bytes, which is why a compressed frame
  // is 8 bytes long.
  int encode(const unsigned char* data, int len, unsigned char* out, int outSize,
             int* written) override {
    lastOutSize = outSize;
    if (encodeResult != 0) return encodeResult;
    int n = len < 8 ? len : 8;
    std::memcpy(out, data, n);
    *written = n;
    return 0;
  }
};

// Returns a new object and keeps no pointer to it, so ownership goes to the caller.
vdz::archive::JlsEncoder* makeFake() { return new FakeEncoder; }

// The factory setting and the fake's statics outlive a single test. SetUp therefore clears both
// return codes, and TearDown passes null to drop the fake, so FrameJpegLsCodec can reach the
// library codec. The recorded size and type are not cleared.
class FrameJpegLs : public ::testing::Test {
 protected:
  void SetUp() override {
    vdz::archive::setJlsEncoderFactory(makeFake);
    FakeEncoder::paramResult = 0;
    FakeEncoder::encodeResult = 0;
  }
  void TearDown() override { vdz::archive::setJlsEncoderFactory(nullptr); }
};

TEST_F(FrameJpegLs, EncoderGetsRoomAndItsCodesPassOn) {
  Bytes raw(1000, 'x');
  CFrame f;
  ASSERT_EQ(f.setAndCompress(1, 40, 25, "GRAY8", raw.size(), raw.data(), false), 0);
  EXPECT_EQ(FakeEncoder::lastOutSize, 2224);  // 1.2 x 1000 + 1024
  EXPECT_EQ(FakeEncoder::lastType, "GRAY8");
  EXPECT_TRUE(f.isCompressed());
  EXPECT_STREQ(f.getCompMethod(), "JPEG-LS");
  EXPECT_EQ(f.getCompLen(), 8u);

  // Whichever step fails, param or encode, its code must come back unchanged, be it positive or
  // negative. The frame then stays raw and still points at the caller's bytes.
  const struct {
    int param;
    int encode;
    int rc;
  } failures[] = {{2, 0, 2}, {0, -118, -118}, {0, 1, 1}};
  for (const auto& c : failures) {
    SCOPED_TRACE(c.rc);
    FakeEncoder::paramResult = c.param;
    FakeEncoder::encodeResult = c.encode;
    CFrame g;
    EXPECT_EQ(g.setAndCompress(1, 40, 25, "GRAY12", raw.size(), raw.data(), false), c.rc);
    EXPECT_FALSE(g.isCompressed());
    EXPECT_EQ(g.getData(), reinterpret_cast<const unsigned char*>(raw.data()));
  }
  // Forced or by type: zlib, none.
  CFrame z;
  // The last argument forces zlib on a type that would otherwise go to JPEG-LS.
  EXPECT_EQ(z.setAndCompress(1, 40, 25, "GRAY8", raw.size(), raw.data(), true), 0);
  EXPECT_STREQ(z.getCompMethod(), "ZLIB");
  CFrame none;
  // A type whose method is NONE is no error: the call returns 0 and the frame stays raw.
  EXPECT_EQ(none.setAndCompress(1, 40, 25, "GRAY4", raw.size(), raw.data(), false), 0);
  EXPECT_FALSE(none.isCompressed());
}

// A frame whose encoder room would not fit an int stays raw without reaching the codec.
TEST_F(FrameJpegLs, FramesTooLargeForTheCodecStayRaw) {
  // A marker that no real room size would match; finding it unchanged at the end shows that encode
  // was never reached.
  FakeEncoder::lastOutSize = -7;
  static const unsigned char byte = 0;
  // The middle length fits an int by itself, but its room does not: 1.2 x 1789569000 + 1024 =
  // 2147483824, which is 177 above INT_MAX. The check must therefore cover the computed room, not
  // just the frame length.
  for (unsigned long len : {static_cast<unsigned long>(INT_MAX) + 1, 1789569000UL, 1UL << 40}) {
    SCOPED_TRACE(len);
    CFrame f;
    // Points at one byte: the length is never used to read before the size check.
    f.setAllRef(1, 1, 1, "GRAY8", "NONE", false, len, 0, nullptr, 0);
    f.setAndCompress(1, 1, 1, "GRAY8", len, &byte, false);
    EXPECT_FALSE(f.isCompressed());
    EXPECT_EQ(f.compress_jpegls(), -1);
  }
  EXPECT_EQ(FakeEncoder::lastOutSize, -7);
}

// Uses the library codec instead of the fake, on 64 x 32 one-byte pixels, and checks only the
// marker bytes at the start of the stream.
TEST(FrameJpegLsCodec, LibraryCodecEncodesAGreyFrame) {
  Bytes raw = vdz_test::rampBytes(64 * 32, 32);
  CFrame f;
  ASSERT_EQ(f.setAndCompress(1, 64, 32, "GRAY8", raw.size(), raw.data(), false), 0);
  ASSERT_TRUE(f.isCompressed());
  EXPECT_STREQ(f.getCompMethod(), "JPEG-LS");
  const unsigned char* d = f.getData();
  EXPECT_EQ(d[0], 0xff);
  EXPECT_EQ(d[1], 0xd8);  // start of image
}

// Frames and segments follow the same rule. Duplicates, gaps and negative numbers make a set
// incomplete, while an empty set counts as complete. Appended items that are all numbered 0 also
// pass.
TEST(FrameSet, ContainAllNeedsExactlyOneToCountInAnyOrder) {
  const struct {
    std::vector<int> numbers;
    bool byNumber;
    bool all;
  } cases[] = {
      {{3, 1, 2}, true, true},    {{1, 1, 2}, true, false}, {{1, 2, 4}, true, false},
      {{2, 1, 2}, false, false},  {{3, 1, 2}, false, true}, {{0, 0, 0}, false, true},
      {{-1, 1, 2}, false, false}, {{}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.numbers) + (c.byNumber ? " by number" : " appended"));
    CFrameSet frames;
    CSegSamplesSet segs;
    // The sets take over the new items, so nothing is deleted here.
    for (int n : c.numbers) {
      CFrame* f = new CFrame;
      f->setFrameNumber(n);
      EXPECT_TRUE(c.byNumber ? frames.addFrame(n, f) : frames.addFrame(f));
      CSegSamples* s = new CSegSamples;
      s->setSegmentNumber(n);
      EXPECT_TRUE(c.byNumber ? segs.addSegSamples(n, s) : segs.addSegSamples(s));
    }
    EXPECT_EQ(frames.containAll(), c.all);
    EXPECT_EQ(segs.containAll(), c.all);
    EXPECT_EQ(frames.getFrameNum(), static_cast<int>(c.numbers.size()));
  }
  // Equal numbers: the one added first stays first.
  CFrameSet set;
  CFrame* first = new CFrame;
  CFrame* second = new CFrame;
  set.addFrame(1, first);
  set.addFrame(1, second);
  EXPECT_EQ(set.getFrame(1), first);
  // Removes just one of the two frames numbered 1, after which the lookup finds the other.
  set.deleteFrame(1);
  EXPECT_EQ(set.getFrame(1), second);
  EXPECT_FALSE(set.addFrame(nullptr));
}

TEST(FrameSet, ItemsByNumberTotalsAndByteSize) {
  CFrameSet set;
  EXPECT_STREQ(set.getArcDataType(), "INT8");
  EXPECT_STREQ(set.getCompMethod(), "NONE");
  // The method follows from the type, and the frame size is 4 x 3 pixels x 2 bytes = 24.
  set.setAll("GRAY12", 4, 3);
  EXPECT_STREQ(set.getCompMethod(), "JPEG-LS");
  EXPECT_EQ(set.getFrameByteSize(), 24u);
  // Without a number, createFrame numbers the frames 1, 2 and so on. With a number already present
  // it returns the existing frame, and with a new one such as 5 it may leave a gap, which makes
  // containAll false until frame 5 is deleted.
  CFrame* a = set.createFrame();
  CFrame* b = set.createFrame();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->getFrameNumber(), 1);
  EXPECT_EQ(b->getFrameNumber(), 2);
  EXPECT_EQ(set.createFrame(2), b);
  CFrame* five = set.createFrame(5);
  EXPECT_EQ(five->getFrameNumber(), 5);
  a->setAll(1, 4, 3, "GRAY12", "NONE", false, 24, 0, Bytes(24, 'a').data(), 0);
  b->setAll(2, 4, 3, "GRAY12", "JPEG-LS", true, 24, 10, Bytes(10, 'b').data(), 0);
  EXPECT_EQ(set.totalDataLength(), 48u);
  // A raw frame counts with its full length here, so the total is 24 + 10 = 34. Frame 5 has no
  // data and adds nothing to either total.
  EXPECT_EQ(set.totalCompLength(), 34u);
  EXPECT_EQ(set.getDataLen(2), 24u);
  EXPECT_EQ(set.getBlockLen(2), 10u);
  EXPECT_STREQ(set.getCompMethod(2), "JPEG-LS");
  EXPECT_STREQ(set.getImageType(1), "GRAY12");
  EXPECT_EQ(set.getFrameXSize(1), 4);
  EXPECT_EQ(set.getFrameYSize(1), 3);
  // Lookups of a missing number give null or an empty text.
  EXPECT_EQ(set.getBlockBuffer(9), nullptr);
  EXPECT_STREQ(set.getImageType(9), "");
  EXPECT_FALSE(set.containAll());
  set.deleteFrame(5);
  EXPECT_TRUE(set.containAll());
  EXPECT_EQ(set.getFrame(5), nullptr);
  // 32-bit arithmetic, as the parameter holds it.
  set.setAll("INT64", 65536, 65536);
  // The full product is 65536 x 65536 x 8 = 2^35, whose low 32 bits are all zero.
  EXPECT_EQ(set.getFrameByteSize(), 0u);
}

// The tasks use raw pointers to segments that the set owns, so its destructor must let the pool
// finish all queued work before it frees them. The counter is declared outside the block because
// it is read after the set is gone.
TEST(SegSamplesSet, SegmentsCompressAndThePoolDrainsBeforeDestruction) {
  const Bytes raw = vdz_test::rampBytes(4000, 33);
  std::atomic<int> ran{0};
  {
    CSegSamplesSet set;
    EXPECT_EQ(set.setAll("INT16", 1000), 2000);
    for (int i = 1; i <= 3; ++i) {
      CSegSamples* s = set.createSegSamples();
      // The offsets are 0, 1000 and 2000, so neighbouring segments share half their bytes and the
      // third ends exactly at byte 4000.
      ASSERT_EQ(s->setAndCompress(i, 1000, "INT16", 2000, raw.data() + 2000 * (i - 1) / 2), 0);
      EXPECT_EQ(s->getByteLength(), 2000);
      EXPECT_STREQ(s->getCompMethod(), "ZLIB");
    }
    EXPECT_EQ(set.totalDataLength(), 6000u);
    EXPECT_TRUE(set.containAll());
    // The thread count is static and is read when the pool is created, so it is restored directly
    // afterwards. A second createUncoPool keeps the existing pool.
    int saved = CSegSamplesSet::SegmentThreads;
    CSegSamplesSet::SegmentThreads = 2;
    set.createUncoPool();
    CSegSamplesSet::SegmentThreads = saved;
    ASSERT_NE(set.getUncoPool(), nullptr);
    ThreadPool* pool = set.getUncoPool();
    set.createUncoPool();
    EXPECT_EQ(set.getUncoPool(), pool);
    for (int i = 1; i <= 3; ++i) {
      CSegSamples* s = set.getSegSamples(i);
      set.getFutures().push_back(pool->enqueue([s, &ran] {
        // The delay keeps tasks pending when the block ends: two threads need two rounds for three
        // tasks.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Bytes back(2000, '\0');
        uLongf n = back.size();
        int rc = uncompress(reinterpret_cast<Bytef*>(&back[0]), &n, s->getData(), s->getCompLen());
        ++ran;
        return rc;
      }));
    }
  }
  EXPECT_EQ(ran.load(), 3);
  EXPECT_GE(CSegSamplesSet::SegmentThreads, 1);
  CSegSamplesSet none;
  int saved = CSegSamplesSet::SegmentThreads;
  // With no threads configured, no pool is created and the getter returns null.
  CSegSamplesSet::SegmentThreads = 0;
  none.createUncoPool();
  CSegSamplesSet::SegmentThreads = saved;
  EXPECT_EQ(none.getUncoPool(), nullptr);
}

// Without a block the format comes from the parameters: 0 with none, 1 when they describe no
// image, 2 with a positive SampledFrame, and 3 with SampledFrame 0 and a SegSize.
TEST(ArcData, ArcFormatFromBlockOrParameters) {
  CArcData a;
  EXPECT_EQ(a.getArcFormat(), 0);
  CParamSet* p = a.createParameters();
  EXPECT_EQ(a.createParameters(), p);
  EXPECT_EQ(a.getArcFormat(), 1);
  p->AddParam("ImageType", "GRAY8");
  p->AddParam("SampledFrame", 5);
  EXPECT_EQ(a.getArcFormat(), 2);
  EXPECT_TRUE(a.isFrameFormat());
  CParamSet* q = new CParamSet;
  q->AddParam("ImageType", "INT16");
  q->AddParam("SampledFrame", 0);
  q->AddParam("SegSize", 1000L);
  // Replaces the earlier set and takes over q, so p must not be used after this.
  a.setParameters(q);
  EXPECT_EQ(a.getArcFormat(), 3);
  EXPECT_TRUE(a.isSegmentFormat());
  a.createSegSamplesSet();
  EXPECT_EQ(a.getArcFormat(), 3);
  EXPECT_NE(a.getSegSamplesSet(), nullptr);
  EXPECT_EQ(a.getFrameSet(), nullptr);
  a.deleteParameters();
  EXPECT_EQ(a.getParameters(), nullptr);
}

// Turns a null text into an empty string, since std::string cannot be built from null.
std::string lines(CParamSet* p) {
  p->ReleaseString();
  const char* s = p->GetString();
  return s ? s : "";
}

// Each parameter line reads ",name,value,code", where the code is 1 for texts and 4 for integers.
// Whole texts are compared, so the order of the parameters matters as well.
TEST(ArcData, SelfParametersPerBlockKind) {
  {
    CArcData a;
    a.setChannelNumber(3);
    CFrameSet* set = a.createFrameSet();
    set->setAll("GRAY12", 4, 3);
    for (int i = 0; i < 2; ++i) {
      CFrame* f = set->createFrame();
      f->setAll(f->getFrameNumber(), 4, 3, "GRAY12", "NONE", false, 24, 0, Bytes(24, 'f').data(),
                0);
    }
    // The method written is the one that belongs to the type: JPEG-LS, although both frames are
    // stored raw. The data length is the sum over the frames, 2 x 24 = 48.
    ASSERT_TRUE(a.addSelfParameters());
    EXPECT_EQ(lines(a.getParameters()),
              ",ChannelNumber,3,4\n,ImageType,GRAY12,1\n,DataLength(byte),48,4\n"
              ",CompressionMethod,JPEG-LS,1\n,SampledFrame,2,4\n,FrameByteSize,24,4\n"
              ",AcquisitionWindowWidth,4,4\n,AcquisitionWindowHeight,3,4\n");
    EXPECT_EQ(a.getDataLen(), 48u);
  }
  {
    CArcData a;
    CArcSamples* s = a.createArcSamples();
    Bytes raw(100, 's');
    s->setAndZLIBCompress("INT16", raw.size(), raw.data());
    // A single block reports SampledFrame 0 and adds the CRC of its raw bytes. The channel number
    // is 1 when none was set.
    ASSERT_TRUE(a.addSelfParameters());
    EXPECT_EQ(lines(a.getParameters()),
              ",ChannelNumber,1,4\n,ImageType,INT16,1\n,DataLength(byte),100,4\n"
              ",CompressionMethod,ZLIB,1\n,SampledFrame,0,4\n,CRC32," +
                  std::to_string(vdz_test::crcOf(raw)) + ",4\n");
    EXPECT_EQ(a.getCompLen(), s->getCompLen());
  }
  {
    CArcData a;
    CSegSamplesSet* set = a.createSegSamplesSet();
    set->setAll("INT32", 10);
    set->createSegSamples()->setAll(1, 10, "INT32", "NONE", false, 40, 0, Bytes(40, 'g').data(), 0);
    // Segments add the samples per segment and the segment count, with no CRC line. ZLIB again
    // comes from the type, not from the raw segment.
    ASSERT_TRUE(a.addSelfParameters());
    EXPECT_EQ(lines(a.getParameters()),
              ",ChannelNumber,1,4\n,ImageType,INT32,1\n,DataLength(byte),40,4\n"
              ",CompressionMethod,ZLIB,1\n,SampledFrame,0,4\n,SegSize,10,4\n,Segments,1,4\n");
  }
  {
    CArcData none;
    // A false result does not mean that nothing changed: the channel number has already been
    // written.
    EXPECT_FALSE(none.addSelfParameters());
    EXPECT_EQ(lines(none.getParameters()), ",ChannelNumber,1,4\n");
  }
  {
    // A frame byte size past 32 bits is refused rather than written wrapped.
    CArcData big;
    // The size is 2^35 bytes, which wraps to 0 in getFrameByteSize, so the refusal has to rest on
    // a wider calculation.
    big.createFrameSet()->setAll("INT64", 65536, 65536);
    EXPECT_FALSE(big.addSelfParameters());
    EXPECT_EQ(lines(big.getParameters()).find("FrameByteSize"), std::string::npos);
  }
}

}  // namespace
