/*
 * Feeds hand-built pieces to the assembler and checks the bytes or the error code that come out. A
 * good stream is one meta piece followed by chunks that add up to its compressed length. Pieces go
 * through take in order, finish then gives the verdict, and release hands over an array the caller
 * frees with delete[].
 */
#include "CquorixStreamAssembler.h"

#include <gtest/gtest.h>

namespace qd = quorix::data;

namespace {

// The raw length is not compared with the chunks: 6 compressed bytes pass with the default raw
// length of 10.
qd::DataPiece meta(int64_t comp, int64_t raw = 10, int code = 0) {
  qd::DataPiece p;
  p.mutable_meta()->set_comp_length(comp);
  p.mutable_meta()->set_data_length(raw);
  p.mutable_meta()->set_code(code);
  p.mutable_meta()->set_method("ZLIB");
  return p;
}

qd::DataPiece chunk(const std::string& bytes) {
  qd::DataPiece p;
  p.set_chunk(bytes);
  return p;
}

struct Case {
  const char* name;
  std::vector<qd::DataPiece> pieces;
  int expected;
};

}  // namespace

TEST(CquorixStreamAssembler, pieces_in_order_give_the_announced_bytes) {
  CquorixStreamAssembler a;
  EXPECT_EQ(a.take(meta(6)), 0);
  EXPECT_EQ(a.take(chunk("abc")), 0);
  EXPECT_EQ(a.take(chunk("def")), 0);
  ASSERT_EQ(a.finish(), 0);
  EXPECT_EQ(a.meta().method(), "ZLIB");
  char* data = a.release();
  EXPECT_EQ(std::string(data, 6), "abcdef");
  delete[] data;
}

TEST(CquorixStreamAssembler, empty_data_gives_a_non_null_array) {
  CquorixStreamAssembler a;
  EXPECT_EQ(a.take(meta(0)), 0);
  ASSERT_EQ(a.finish(), 0);
  char* data = a.release();
  EXPECT_NE(data, nullptr);
  delete[] data;
}

TEST(CquorixStreamAssembler, malformed_streams_give_their_codes) {
  // Both signs of a refusal code come out negative: 20004 and -20004 give -20004.
  std::vector<Case> cases = {
      {"no pieces", {}, -598},
      {"chunk first", {chunk("ab")}, -598},
      {"negative compressed length", {meta(-1)}, -598},
      {"negative raw length", {meta(2, -5)}, -598},
      {"size beyond the limit", {meta(int64_t(1) << 62)}, -596},
      {"short", {meta(4), chunk("abc")}, -597},
      {"surplus", {meta(2), chunk("abc")}, -595},
      {"surplus in a later chunk", {meta(3), chunk("ab"), chunk("cd")}, -595},
      {"second meta", {meta(4), chunk("ab"), meta(4)}, -597},
      {"refusal", {meta(0, 0, 20004)}, -20004},
      {"refusal with negative code", {meta(0, 0, -20004)}, -20004},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CquorixStreamAssembler a;
    int code = 0;
    for (const qd::DataPiece& p : c.pieces)
      if ((code = a.take(p)) != 0) break;
    // An error from take must persist, so finish repeats it. A short stream (4 announced, 3
    // received) shows up only here, hence the check on code below.
    EXPECT_EQ(a.finish(), c.expected);
    if (code != 0) {
      EXPECT_EQ(code, c.expected);
    }
  }
}
