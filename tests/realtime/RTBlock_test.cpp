// Block buffers kept for reuse.
#include "RTBlock.h"

#include <gtest/gtest.h>

#include <vector>

using rtblock::BlockPool;

TEST(BlockPool, KeptBuffersComeBackSmallestFittingFirst) {
  BlockPool pool;
  char* a = pool.take(1000);
  char* b = pool.take(5000);
  char* c = pool.take(3000);
  ASSERT_TRUE(a && b && c);
  // Given back in the order 5000, 1000, 3000, so neither first-in nor last-in order would satisfy
  // the takes below; only a choice by size does.
  pool.give(b, 5000);
  pool.give(a, 1000);
  pool.give(c, 3000);
  EXPECT_EQ(pool.kept(), 3u);
  EXPECT_EQ(pool.take(2000), c);  // 3000 is the smallest that holds 2000
  EXPECT_EQ(pool.take(900), a);
  char* fresh = pool.take(6000);  // none holds 6000: a new one
  EXPECT_NE(fresh, b);
  EXPECT_EQ(pool.take(5000), b);
  EXPECT_EQ(pool.kept(), 0u);
  for (char* p : {a, b, c, fresh}) delete[] p;  // still plain array allocations
}

TEST(BlockPool, KeepsAtMostItsCountAndBytes) {
  BlockPool pool;
  std::vector<char*> many;
  // All are taken before any is given back; otherwise the pool would hand out the same buffer
  // again and never reach its count limit.
  for (size_t i = 0; i < BlockPool::kMaxBuffers + 3; ++i) many.push_back(pool.take(64));
  for (char* p : many) pool.give(p, 64);
  EXPECT_EQ(pool.kept(), BlockPool::kMaxBuffers);  // the rest were freed

  BlockPool bytes;
  char* large = bytes.take(BlockPool::kMaxBytes);
  char* more = bytes.take(1);
  // This buffer alone uses up the whole byte budget, so a single further byte exceeds it.
  bytes.give(large, BlockPool::kMaxBytes);
  bytes.give(more, 1);  // beyond the byte budget: freed
  EXPECT_EQ(bytes.kept(), 1u);
  bytes.give(nullptr, 10);
  EXPECT_EQ(bytes.kept(), 1u);
}

TEST(BlockPool, TheAllocationLimitHoldsForKeptBuffersToo) {
  BlockPool pool;
  char* p = pool.take(4096);
  pool.give(p, 4096);
  rtblock::setAllocLimitForTest(1000);
  // The kept 4096 bytes could hold 2000, but the limit of 1000 is applied to the request first and
  // the buffer stays in the pool.
  EXPECT_EQ(pool.take(2000), nullptr);
  EXPECT_EQ(pool.kept(), 1u);
  // The limit is not tied to this pool, so it is lifted again before the test goes on.
  rtblock::setAllocLimitForTest(SIZE_MAX);
  EXPECT_EQ(pool.take(2000), p);
  delete[] p;
}
