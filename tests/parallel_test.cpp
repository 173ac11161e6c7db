#include "util/parallel.hpp"

#include <atomic>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace kest {
namespace {

TEST(Parallel, EveryItemOnceWhateverTheSlicesAndThreads) {
  struct Case {
    std::size_t count, slice, threads;
  };
  const Case cases[] = {{0, 4, 8}, {1, 4, 8}, {3, 1, 8}, {100, 7, 3}, {1000, 8, 8}, {50, 100, 8}, {64, 0, 0}};
  for (const auto& c : cases) {
    // Checked here, not on the worker threads.
    std::vector<std::atomic<int>> seen(c.count);
    std::atomic<bool> bad_slice{false};
    parallel_slices(c.count, c.slice, c.threads, [&](std::size_t thread, std::size_t begin, std::size_t end) {
      if (thread >= std::max<std::size_t>(c.threads, 1) || begin >= end ||
          end - begin > std::max<std::size_t>(c.slice, 1))
        bad_slice = true;
      for (std::size_t k = begin; k < end; ++k) ++seen[k];
    });
    EXPECT_FALSE(bad_slice) << c.count << " " << c.slice << " " << c.threads;
    for (std::size_t k = 0; k < c.count; ++k) ASSERT_EQ(seen[k].load(), 1) << c.count << " item " << k;
  }
  EXPECT_GE(parallel_threads(8), 1u);
  EXPECT_LE(parallel_threads(8), 8u);
  EXPECT_EQ(parallel_threads(1), 1u);
}

// A slice that throws: every thread ends, and then the caller gets the
// exception.
TEST(Parallel, AFailingSliceReachesTheCallerAfterEveryThreadEnds) {
  std::atomic<int> running{0};
  bool thrown = false;
  try {
    parallel_slices(10000, 1, 8, [&](std::size_t, std::size_t begin, std::size_t) {
      ++running;
      if (begin == 50) {
        --running;
        throw std::runtime_error("slice 50");
      }
      --running;
    });
  } catch (const std::runtime_error& e) {
    thrown = true;
    EXPECT_STREQ(e.what(), "slice 50");
  }
  EXPECT_TRUE(thrown);
  EXPECT_EQ(running.load(), 0);
}

}  // namespace
}  // namespace kest
