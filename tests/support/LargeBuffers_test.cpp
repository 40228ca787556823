// Copies of large buffers spread over helper threads give memcpy's bytes for every size
// around the split points, from several callers at once; large arrays handed over for
// freeing go (no leak under the sanitizers) whatever thread hands them over.
#include "LargeBuffers.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kMiB = std::size_t(1) << 20;

std::string pattern(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 24);
  }
  return s;
}

TEST(LargeBuffers, copies_split_from_eight_mebibytes_into_parts_of_four) {
  struct Case {
    std::size_t n, atLeast, atMost;
  };
  const std::vector<Case> cases = {
      {0, 1, 1}, {8 * kMiB - 1, 1, 1}, {8 * kMiB, 2, 2}, {32 * kMiB, 2, 8}, {33 * kMiB + 5, 2, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_GE(vdz::copyParts(c.n), c.atLeast);
    EXPECT_LE(vdz::copyParts(c.n), c.atMost);
  }
}

TEST(LargeBuffers, a_copy_gives_memcpys_bytes_and_nothing_beyond) {
  for (std::size_t n : {std::size_t(0), std::size_t(1), 8 * kMiB - 1, 8 * kMiB, 8 * kMiB + 13,
                        17 * kMiB + 3, 33 * kMiB + 5}) {
    SCOPED_TRACE(n);
    const std::string from = pattern(n, unsigned(n));
    std::string to(n + 64, 'G');
    vdz::copyLarge(&to[0], from.data(), n);
    EXPECT_TRUE(to.compare(0, n, from) == 0);
    EXPECT_EQ(to.substr(n), std::string(64, 'G'));
  }
}

TEST(LargeBuffers, callers_on_several_threads_copy_and_free_at_once) {
  const std::string from = pattern(20 * kMiB + 7, 3);
  std::vector<std::string> to(6, std::string(from.size(), '\0'));
  std::vector<std::thread> callers;
  for (std::size_t k = 0; k < to.size(); ++k)
    callers.emplace_back([&, k] {
      for (int round = 0; round < 3; ++round) {
        vdz::copyLarge(&to[k][0], from.data(), from.size());
        vdz::releaseLarge(new char[3 * kMiB], 3 * kMiB);  // on a helper
        vdz::releaseLarge(new char[100], 100);            // at once
      }
    });
  for (std::thread& t : callers) t.join();
  for (const std::string& t : to) EXPECT_TRUE(t == from);
  vdz::releaseLarge(nullptr, 5 * kMiB);
}

}  // namespace
