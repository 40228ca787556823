// Element converters, release functions and the type and text helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "bind_entries.h"
#include "voridevedoz.h"

// Array deallocations of this program, counted so that the release functions can show
// what they freed. Allocation and release stay malloc and free.
std::atomic<int> arrayDeletes{0};
// Only non-null addresses land here. A test compares it with the pointer it handed over and never
// dereferences it, since the memory is already freed by then.
std::atomic<void*> lastArrayDeleted{nullptr};

// Replaces the global array allocation so that it pairs with the free below. A request for 0 bytes
// still asks malloc for 1, because malloc(0) may return null and that would be taken for exhausted
// memory.
void* operator new[](std::size_t size) {
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete[](void* p) noexcept {
  // A null deallocation is legal and frees nothing, so it changes neither the count nor the last
  // address.
  if (p) {
    lastArrayDeleted = p;
    ++arrayDeletes;
  }
  std::free(p);
}
// The compiler may pick the sized or the unsized form for a delete expression. Forwarding keeps
// both in the same count, once each.
void operator delete[](void* p, std::size_t) noexcept { operator delete[](p); }

namespace {

using Converter = long (*)(int, void**);

// Has exactly the Converter type, so the tables below can hold this entry beside the PV-WAVE ones.
long idlIntegerFromByte(int argc, void** argv) { return IdlIntegerFromByte(argc, argv); }

// Runs a converter on the source bytes; the destination starts filled with 0x5a so that a
// write past `count` elements shows.
template <typename To, typename From>
std::vector<To> convert(Converter f, const std::vector<From>& src, uint32_t count, long* rc,
                        int argc = 3) {
  // One element more than the source: the last one is the guard that must keep its 0x5a bytes.
  std::vector<To> dst(src.size() + 1);
  std::memset(dst.data(), 0x5a, dst.size() * sizeof(To));
  // The converters take destination, source and the address of the count, in this order. The array
  // has three entries whatever argc says, so with argc 4 a converter must refuse before it reads a
  // fourth.
  void* argv[] = {dst.data(), const_cast<From*>(src.data()), &count};
  *rc = f(argc, argv);
  return dst;
}

TEST(ElementConverters, WidenEachElementWithOrWithoutItsSign) {
  long rc = 0;
  {
    SCOPED_TRACE("integer from byte, IDL and PV-WAVE");
    for (Converter f : {Converter(idlIntegerFromByte), Converter(PvwIntegerFromByte)}) {
      // The bytes are signed: -128 stays -128 and does not become 128. The fifth expected value is
      // the guard element, two bytes of 0x5a.
      auto d = convert<int16_t, int8_t>(f, {-128, -1, 0, 127}, 4, &rc);
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(d, (std::vector<int16_t>{-128, -1, 0, 127, int16_t(0x5a5a)}));
    }
  }
  {
    SCOPED_TRACE("long64 from 32");
    auto d = convert<int64_t, int32_t>(PvwLong64From32, {INT32_MIN, -1, 7, INT32_MAX}, 4, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(d[0], int64_t(INT32_MIN));
    EXPECT_EQ(d[1], -1);
    EXPECT_EQ(d[3], int64_t(INT32_MAX));
    EXPECT_EQ(uint64_t(d[4]), 0x5a5a5a5a5a5a5a5aull);
  }
  {
    SCOPED_TRACE("long from unsigned 32");
    // Here the top bit is part of the value: 0xffffffff must give 4294967295, where a sign
    // extension would give -1.
    auto d = convert<int64_t, uint32_t>(PvwLongFromU32, {0xffffffffu, 0x80000000u}, 2, &rc);
    EXPECT_EQ(d[0], 0xffffffffll);
    EXPECT_EQ(d[1], 0x80000000ll);
  }
  {
    SCOPED_TRACE("long from unsigned 16");
    // The same for 16 bits: 0x8000 gives 32768, not -32768.
    auto d = convert<int64_t, uint16_t>(PvwLongFromU16, {0xffff, 0x8000, 1}, 3, &rc);
    EXPECT_EQ(d, (std::vector<int64_t>{0xffff, 0x8000, 1, 0x5a5a5a5a5a5a5a5all}));
  }
  {
    SCOPED_TRACE("int32 from unsigned 16");
    auto d = convert<int32_t, uint16_t>(PvwI32FromU16, {0xffff, 0}, 2, &rc);
    EXPECT_EQ(d, (std::vector<int32_t>{0xffff, 0, 0x5a5a5a5a}));
  }
}

TEST(ElementConverters, CountZeroConvertsNothingAndAnotherArgumentCountFails) {
  const Converter all[] = {Converter(idlIntegerFromByte),
                           PvwIntegerFromByte,
                           PvwLong64From32,
                           PvwLongFromU32,
                           PvwLongFromU16,
                           PvwI32FromU16};
  for (Converter f : all) {
    // Starts at 1 so that the expected 0 can only come from the converter.
    long rc = 1;
    // One instantiation serves all converters: 8-byte elements on both sides are at least as wide
    // as any element they read or write.
    auto d = convert<int64_t, int64_t>(f, {-1, -1}, 0, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(uint64_t(d[0]), 0x5a5a5a5a5a5a5a5aull);
    for (int argc : {0, 2, 4}) {
      SCOPED_TRACE(argc);
      // The count is 2 here, so an untouched destination shows that the argument count alone
      // stopped the conversion.
      d = convert<int64_t, int64_t>(f, {-1, -1}, 2, &rc, argc);
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(uint64_t(d[0]), 0x5a5a5a5a5a5a5a5aull);
    }
  }
}

TEST(ElementConverters, WideningInPlaceKeepsEveryElement) {
  // An array of 8 bytes per element whose first half holds the 32-bit elements.
  std::vector<int64_t> cells(5, 0);
  const int32_t values[] = {-5, 6, INT32_MIN, INT32_MAX, -1};
  std::memcpy(cells.data(), values, sizeof values);
  // Source and destination overlap. Writing cell 0 covers bytes 0 to 7, which hold both -5 and 6,
  // so a plain loop from the front would destroy 6 before reading it; going from the last element
  // down reads each one in time.
  pvw_long64From32_ex(cells.data(), reinterpret_cast<int32_t*>(cells.data()), 5);
  EXPECT_EQ(cells, (std::vector<int64_t>{-5, 6, INT32_MIN, INT32_MAX, -1}));

  std::vector<int64_t> untouched(2, 9);
  const int32_t src[] = {1, 2};
  pvw_long64From32_ex(untouched.data(), src, 0);
  // The count is signed, and a negative one must act like 0 instead of turning into a huge
  // unsigned length.
  pvw_long64From32_ex(untouched.data(), src, -3);
  pvw_long64From32(untouched.data(), src, 0);
  EXPECT_EQ(untouched, (std::vector<int64_t>{9, 9}));
  pvw_long64From32(untouched.data(), src, 1);
  EXPECT_EQ(untouched, (std::vector<int64_t>{1, 9}));
}

// Each release function hands its array to the array deallocation exactly once and a null
// array to none.
template <typename T>
void expectReleasedOnce(const char* name, int (*release)(T*)) {
  SCOPED_TRACE(name);
  // These element types have no destructors, so the array starts at the allocated address and the
  // pointer can be compared with the one the deallocation saw.
  T* data = new T[3];
  // Read after the allocation and compared as a difference, since other code in the process frees
  // arrays too.
  const int before = arrayDeletes.load();
  EXPECT_EQ(release(data), 0);
  EXPECT_EQ(arrayDeletes.load(), before + 1);
  EXPECT_EQ(lastArrayDeleted.load(), static_cast<void*>(data));
  EXPECT_EQ(release(nullptr), 0);
  EXPECT_EQ(arrayDeletes.load(), before + 1);
}

TEST(ReleaseFunctions, FreeHandedOutArraysAndAcceptNull) {
  expectReleasedOnce("short", cleanup_short_array);
  expectReleasedOnce("int", cleanup_int_array);
  expectReleasedOnce("long", cleanup_long_array);
  expectReleasedOnce("float", cleanup_float_array);
  expectReleasedOnce("double", cleanup_double_array);
  expectReleasedOnce("byte", cleanup_byte_array);
}

TEST(TypeHelpers, SuffixAndSampleSizeFollowTheArchiveDataType) {
  // Null, empty and unknown type names fall back to "dat" and 1 byte. Suffix and size are separate
  // results: INT16 shares "dat" with the fallback yet has 2 bytes, and GRAY12 needs 2 bytes for
  // its 12 bits.
  struct Case {
    const char* type;
    const char* suffix;
    int size;
  } cases[] = {
      {nullptr, "dat", 1}, {"INT16", "dat", 2}, {"FLT64", "dat", 8},     {"GRAY12", "jls", 2},
      {"GREY8", "jls", 1}, {"YUY2", "yuv", 2},  {"BayerBG16", "bay", 2}, {"BGR", "jls", 3},
      {"RGBA", "jls", 4},  {"XYZ", "dat", 1},   {"", "dat", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type ? c.type : "(null)");
    EXPECT_STREQ(retrieveFileSuffix(c.type), c.suffix);
    EXPECT_EQ(sampleByteSize(c.type), c.size);
  }
}

TEST(TextHelpers, CheckStringTellsTextsThatNeedQuotes) {
  struct Case {
    const char* text;
    int quoted;
  } cases[] = {{"a b", 1}, {"a,b", 1}, {"ab", 0}, {"", 0}, {nullptr, 0}, {"a\tb", 0}};
  // Of these texts only those with a space or a comma need quotes; a tab does not count, and null
  // is treated like an empty text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    EXPECT_EQ(retrieve_check_string(c.text), c.quoted);
  }
}

TEST(TextHelpers, BufferStringCopyTakesTheIndexedFixedWidthText) {
  // Text n starts at (n - 1) * 5, so index 3 begins at byte 10. Texts shorter than the width are
  // padded with zero bytes.
  const char block[] = "abc\0\0defghxyz\0\0";  // three texts of width 5
  struct Case {
    int width, index;
    // Built with an explicit length of 8, because the zero bytes inside would otherwise end the
    // string early.
    std::string expected;  // the 8 destination bytes after the copy
  } cases[] = {
      {5, 1, std::string("abc\0\0###", 8)},
      {5, 2, std::string("defgh###", 8)},  // fills the width: no terminator
      {5, 3, std::string("xyz\0\0###", 8)},
      {5, 0, std::string("########", 8)},  // nothing before the block
      {0, 1, std::string("########", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "/" + std::to_string(c.index));
    char dst[8];
    std::memset(dst, '#', sizeof dst);
    // The destination comes back even when index 0 or width 0 copies nothing.
    EXPECT_EQ(bufferStringCopy(dst, block, c.width, c.index), dst);
    // Compares all 8 bytes, so zeros copied from the padding and '#' bytes left alone are told
    // apart.
    EXPECT_EQ(std::string(dst, sizeof dst), c.expected);
  }
  EXPECT_EQ(bufferStringCopy(nullptr, block, 5, 1), nullptr);
}

}  // namespace
