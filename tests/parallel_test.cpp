#include "util/parallel.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kest {
namespace {

TEST(Parallel, EveryItemOnceWhateverTheSlicesAndThreads) {
  struct Case {
    std::size_t count, slice, threads;
  };
  const Case cases[] = {{0, 4, 8}, {1, 4, 8}, {3, 1, 8}, {100, 7, 3}, {1000, 8, 8}, {50, 100, 8}, {64, 0, 0}};
  // Short work stays on the calling thread at the usual pace; eagerly, the
  // other threads start at once.
  for (const ParallelPace& pace : {ParallelPace{}, kParallelEager}) {
    for (const auto& c : cases) {
      // Checked here, not on the worker threads.
      std::vector<std::atomic<int>> seen(c.count);
      std::atomic<bool> bad_slice{false};
      parallel_slices(
          c.count, c.slice, c.threads,
          [&](std::size_t thread, std::size_t begin, std::size_t end) {
            if (thread >= std::max<std::size_t>(c.threads, 1) || begin >= end ||
                end - begin > std::max<std::size_t>(c.slice, 1))
              bad_slice = true;
            for (std::size_t k = begin; k < end; ++k) ++seen[k];
          },
          pace);
      EXPECT_FALSE(bad_slice) << c.count << " " << c.slice << " " << c.threads;
      for (std::size_t k = 0; k < c.count; ++k) ASSERT_EQ(seen[k].load(), 1) << c.count << " item " << k;
    }
  }
  EXPECT_GE(parallel_threads(8), 1u);
  EXPECT_LE(parallel_threads(8), 8u);
  EXPECT_EQ(parallel_threads(1), 1u);
}

// The threads the work left is worth: the k-th thread saves a k (k - 1)-th
// of the time left, at least `saving` of it.
TEST(Parallel, ThreadsWorthTheWorkLeft) {
  using std::chrono::microseconds;
  using std::chrono::nanoseconds;
  struct Case {
    std::int64_t busy_us;
    std::size_t done, left, cap;
    std::int64_t saving_us;
    std::size_t threads;
  };
  const std::size_t huge = std::numeric_limits<std::size_t>::max();
  // 1 ms for 10 items: 100 us per item.
  const Case cases[] = {
      {1000, 0, 100, 8, 1000, 1},  // nothing done yet: no pace to judge by
      {0, 10, 100, 8, 1000, 1},    // nor in no time
      {1000, 10, 0, 8, 1000, 1},   // nothing left
      {1000, 10, 19, 8, 1000, 1},  // 1.9 ms left: a second thread would save 0.95
      {1000, 10, 20, 8, 1000, 2},  // 2 ms: it saves 1
      {1000, 10, 59, 8, 1000, 2},  // a third would save 5.9 / 6
      {1000, 10, 60, 8, 1000, 3},
      {1000, 10, 120, 8, 1000, 4},
      {1000, 10, 559, 8, 1000, 7},
      {1000, 10, 560, 8, 1000, 8},
      {1000, 10, 100000, 8, 1000, 8},  // never more than the cap
      {1000, 10, 100000, 0, 1000, 1},  // a cap of none is one
      {1000, 10, 100, 8, 0, 8},        // no saving asked: every thread allowed
      // An hour per item, and as many left as can be: no overflow.
      {3600LL * 1000 * 1000, 1, huge, 8, 1000, 8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parallel_threads_worth(nanoseconds(microseconds(c.busy_us)), c.done, c.left, c.cap,
                                     nanoseconds(microseconds(c.saving_us))),
              c.threads)
        << c.busy_us << " us, " << c.done << " done, " << c.left << " left, cap " << c.cap;
}

// Until the first look, and when the work left is not worth another thread,
// the calling thread does every slice.
TEST(Parallel, WorkNotWorthMoreThreadsStaysOnTheCallingThread) {
  using std::chrono::hours;
  using std::chrono::microseconds;
  const ParallelPace paces[] = {{std::chrono::duration_cast<microseconds>(hours(1)), microseconds(0)},
                                {microseconds(0), std::chrono::duration_cast<microseconds>(hours(1))}};
  for (const auto& pace : paces) {
    std::atomic<std::size_t> elsewhere{0};
    std::size_t items = 0;
    parallel_slices(
        2000, 1, 8,
        [&](std::size_t thread, std::size_t begin, std::size_t end) {
          if (thread != 0) ++elsewhere;
          items += end - begin;  // one thread: no race
        },
        pace);
    EXPECT_EQ(elsewhere.load(), 0u);
    EXPECT_EQ(items, 2000u);
  }
}

// Work that lasts (here each item waits a while) gets more threads, and each
// item is still done once. A millisecond: Windows sleeps no shorter.
TEST(Parallel, WorkThatLastsIsSharedOut) {
  std::vector<std::atomic<int>> seen(60);
  std::atomic<std::size_t> elsewhere{0};
  parallel_slices(seen.size(), 1, 4, [&](std::size_t thread, std::size_t begin, std::size_t end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (thread != 0) ++elsewhere;
    for (std::size_t k = begin; k < end; ++k) ++seen[k];
  });
  EXPECT_GT(elsewhere.load(), 0u);
  for (std::size_t k = 0; k < seen.size(); ++k) ASSERT_EQ(seen[k].load(), 1) << "item " << k;
}

// A slice that throws: every thread ends, and then the caller gets the
// exception.
TEST(Parallel, AFailingSliceReachesTheCallerAfterEveryThreadEnds) {
  for (const ParallelPace& pace : {ParallelPace{}, kParallelEager}) {
    std::atomic<int> running{0};
    bool thrown = false;
    try {
      parallel_slices(
          10000, 1, 8,
          [&](std::size_t, std::size_t begin, std::size_t) {
            ++running;
            if (begin == 50) {
              --running;
              throw std::runtime_error("slice 50");
            }
            --running;
          },
          pace);
    } catch (const std::runtime_error& e) {
      thrown = true;
      EXPECT_STREQ(e.what(), "slice 50");
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(running.load(), 0);
  }
}

}  // namespace
}  // namespace kest
