// Copies of large buffers spread over helper threads give memcpy's bytes for every size
// around the split points, from several callers at once; large arrays handed over for
// freeing go (no leak under the sanitizers) whatever thread hands them over; arrays kept
// for reuse come back for a request of about their size and no other, and the newest
// ones are kept where the bound leaves no room for all; pages given back are exactly the
// whole ones inside an array; new large arrays ask for no 2 MiB pages.
#include "LargeBuffers.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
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

TEST(LargeBuffers, a_kept_array_serves_the_next_request_of_about_its_size) {
  vdz::keepSeconds(3600);
  struct Case {
    const char* what;
    std::size_t kept, asked;
    bool keep, reused;      // kept (received bytes: by the release itself), reused
    bool received = false;  // made for and handed back as received bytes
  };
  const std::vector<Case> cases = {
      {"same size", 32 * kMiB, 32 * kMiB, true, true},
      {"a quarter more", 5 * kMiB, 4 * kMiB, true, true},
      {"more than a quarter more", 6 * kMiB, 4 * kMiB, true, false},
      {"too small", 4 * kMiB, 4 * kMiB + 1, true, false},
      {"not to be kept", 8 * kMiB, 8 * kMiB, false, false},
      {"from 32 KiB on", 32 * 1024, 32 * 1024, true, true},
      {"a block of 64 KiB", 64 * 1024, 60 * 1024, true, true},
      {"arrays below 32 KiB are never kept", 32 * 1024 - 1, 32 * 1024 - 1, true, false},
      {"received bytes of 24 MiB", 24 * kMiB, 24 * kMiB, true, true, true},
      {"received bytes of 64 KiB", 64 * 1024, 64 * 1024, true, true, true},
      {"received bytes of 32 KiB less the NUL", 32 * 1024 - 1, 32 * 1024 - 1, true, true, true},
      {"received bytes of 4 MiB for 4 MiB less one", 4 * kMiB, 4 * kMiB - 1, true, true, true},
      {"received bytes of 4 MiB for one more", 4 * kMiB, 4 * kMiB + 1, true, false, true},
      {"received bytes of 64 MiB", 64 * kMiB, 64 * kMiB, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Received bytes: an array of one more, for the receive's NUL behind them.
    const std::size_t room = c.received ? c.asked + 1 : c.asked;
    char* a = c.received ? vdz::newReceived(c.kept) : vdz::newLarge(c.kept);
    ASSERT_NE(a, nullptr);
    a[c.received ? c.kept : c.kept - 1] = 'x';
    const std::size_t before = vdz::keptBytes();
    if (c.received) {
      vdz::releaseReceived(a, c.kept);
      EXPECT_EQ(c.keep ? c.kept + 1 : 0, vdz::keptBytes() - before);
    } else {
      vdz::releaseLarge(a, c.kept, c.keep);
    }
    char* b = c.received ? vdz::newReceived(c.asked) : vdz::newLarge(c.asked);
    ASSERT_NE(b, nullptr);
    if (c.reused) {
      EXPECT_EQ(b, a);
    }
    b[room - 1] = 'y';  // the whole room is there
    delete[] b;         // a kept array is an array of new char[] like any other
    // What stayed kept goes with a request that takes it.
    char* rest = vdz::newLarge(c.kept);
    delete[] rest;
  }
}

TEST(LargeBuffers, no_more_than_the_bound_is_kept) {
  vdz::keepSeconds(3600);
  const std::size_t each = 64 * kMiB;
  for (std::size_t i = 0; i < vdz::kKeepBytes / each + 2; ++i)
    vdz::releaseLarge(new char[each], each, true);
  EXPECT_LE(vdz::keptBytes(), vdz::kKeepBytes);
  EXPECT_GT(vdz::keptBytes(), vdz::kKeepBytes - each);  // filled up to the bound
  // Taken again, the kept bytes go down by each array taken.
  const std::size_t full = vdz::keptBytes();
  char* a = vdz::newLarge(each);
  EXPECT_EQ(vdz::keptBytes(), full - each);
  delete[] a;
}

// Empties the kept arrays: with a keeping time of 0 the next call lets every one go.
void dropKept() {
  vdz::keepSeconds(0);
  delete[] vdz::newLarge(vdz::kKeepFrom);
  vdz::keepSeconds(3600);
}

TEST(LargeBuffers, the_oldest_arrays_make_room_for_the_newest) {
  dropKept();
  ASSERT_EQ(vdz::keptBytes(), 0u);
  // In 256ths of the bound: 60 + 61 + 62 + 63 fill all but 10 of it; 64 more leave no room
  // for the oldest (60), but for all the others.
  const std::size_t unit = vdz::kKeepBytes / 256;
  std::vector<char*> arrays;
  for (std::size_t parts = 60; parts <= 64; ++parts) {
    arrays.push_back(new char[parts * unit]);
    vdz::releaseLarge(arrays.back(), parts * unit, true);
  }
  EXPECT_EQ(vdz::keptBytes(), (61 + 62 + 63 + 64) * unit);
  char* newest = vdz::newLarge(64 * unit);
  EXPECT_EQ(newest, arrays[4]);
  delete[] newest;
  // The oldest went: a request of its size gets the next larger one.
  char* next = vdz::newLarge(60 * unit);
  EXPECT_EQ(next, arrays[1]);
  delete[] next;
  dropKept();
  EXPECT_EQ(vdz::keptBytes(), 0u);
}

TEST(LargeBuffers, an_array_larger_than_the_bound_is_not_kept_and_keeps_the_others) {
  dropKept();
  char* small = new char[vdz::kKeepFrom];
  vdz::releaseLarge(small, vdz::kKeepFrom, true);
  vdz::releaseLarge(new char[vdz::kKeepBytes + 1], vdz::kKeepBytes + 1, true);
  EXPECT_EQ(vdz::keptBytes(), vdz::kKeepFrom);
  char* again = vdz::newLarge(vdz::kKeepFrom);
  EXPECT_EQ(again, small);
  delete[] again;
}

// For each page of [p, p + pages pages), whether it is resident; empty when the kernel
// cannot tell.
std::vector<bool> resident(const char* p, std::size_t pages) {
  std::vector<unsigned char> v(pages);
  if (mincore(const_cast<char*>(p), pages * 4096, v.data()) != 0) return {};
  std::vector<bool> out;
  for (unsigned char c : v) out.push_back((c & 1) != 0);
  return out;
}

TEST(LargeBuffers, giving_back_drops_exactly_the_whole_pages_inside_and_keeps_the_rest) {
  constexpr std::size_t kPage = 4096;
  ASSERT_EQ(sysconf(_SC_PAGESIZE), long(kPage));
  constexpr std::size_t kPages = 6;
  char* base = static_cast<char*>(
      mmap(nullptr, kPages * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  struct Case {
    const char* what;
    std::size_t from, length;  // the array, from base
    std::size_t first, pages;  // the pages given back, from base
  };
  const std::vector<Case> cases = {
      {"less than a page", kPage, kPage - 1, 0, 0},
      {"a page on its boundary", kPage, kPage, 1, 1},
      {"a page less one byte off its boundary", kPage + 1, kPage, 0, 0},
      {"four pages less 100 bytes at each end", 100, 4 * kPage - 200, 1, 2},
      {"five pages on their boundaries", 0, 5 * kPage, 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::memset(base, 'z', kPages * kPage);  // every page resident
    vdz::giveBack(base + c.from, c.length);
    const std::vector<bool> in = resident(base, kPages);
    ASSERT_EQ(in.size(), kPages);
    for (std::size_t page = 0; page < kPages; ++page) {
      SCOPED_TRACE(page);
      const bool given = page >= c.first && page < c.first + c.pages;
      EXPECT_EQ(in[page], !given);
      // A page given back reads as zeros, the others keep their bytes.
      EXPECT_EQ(base[page * kPage], given ? '\0' : 'z');
      EXPECT_EQ(base[page * kPage + kPage - 1], given ? '\0' : 'z');
    }
  }
  vdz::giveBack(nullptr, 5 * kPage);
  munmap(base, kPages * kPage);
}

// Whether the mapping that holds addr carries the advice for 2 MiB pages ("hg" among its
// VmFlags in /proc/self/smaps); false when no mapping holds it.
bool hugeAdvised(const void* addr) {
  const auto at = reinterpret_cast<std::uintptr_t>(addr);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    // A mapping's line begins "begin-end "; the lines of its fields begin "Name:".
    const std::size_t dash = line.find('-'), space = line.find(' ');
    unsigned long long begin = 0, end = 0;
    if (dash < space && space != std::string::npos &&
        std::sscanf(line.c_str(), "%llx-%llx ", &begin, &end) == 2) {
      inside = at >= begin && at < end;
      continue;
    }
    if (inside && line.compare(0, 8, "VmFlags:") == 0)
      return (line + " ").find(" hg ") != std::string::npos;
  }
  return false;
}

TEST(LargeBuffers, a_new_large_array_asks_for_no_2_MiB_pages) {
  // The kernel would compact memory to find them as the array is first written.
  dropKept();
  const std::size_t n = 64 * kMiB;
  char* a = vdz::newLarge(n);
  ASSERT_NE(a, nullptr);
  for (std::size_t at = 0; at < n; at += 2 * kMiB) {
    SCOPED_TRACE(at);
    EXPECT_FALSE(hugeAdvised(a + at));
  }
  delete[] a;
}

}  // namespace
