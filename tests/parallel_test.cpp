#include "util/parallel.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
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
  for (const ParallelPace& pace : {kParallelEager, ParallelPace{16}}) {
    for (const auto& c : cases) {
      // Checked here, not on the worker threads.
      std::vector<std::atomic<int>> seen(c.count);
      std::atomic<bool> bad_slice{false};
      parallel_slices(
          c.count, c.slice, c.threads,
          [&](std::size_t thread, std::size_t begin, std::size_t end) {
            if (thread >= parallel_threads_for(c.count, c.slice, c.threads, pace) || begin >= end ||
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

// As many threads as asked for, but never more than there are slices, nor
// than there are shares of the items that a thread is worth; at least one.
TEST(Parallel, ThreadsForTheWork) {
  struct Case {
    std::size_t count, slice, threads, items_per_thread, expected;
  };
  const Case cases[] = {
      {0, 4, 8, 1, 1},      // nothing to do: the calling thread alone
      {1, 4, 8, 1, 1},      // one slice
      {9, 4, 8, 1, 3},      // three slices, the last one short
      {32, 4, 8, 1, 8},     // a slice each
      {1000, 4, 8, 1, 8},   // never more than asked for
      {1000, 4, 0, 1, 1},   // none asked for is one
      {1000, 0, 8, 1, 8},   // a slice of none is one item
      {100, 4, 8, 16, 7},   // shares of 16 items
      {100, 4, 8, 0, 8},    // a share of none is one item
      {100, 50, 8, 16, 2},  // the slices are fewer than the shares
  };
  for (const auto& c : cases)
    EXPECT_EQ(parallel_threads_for(c.count, c.slice, c.threads, ParallelPace{c.items_per_thread}), c.expected)
        << c.count << " items in slices of " << c.slice << ", " << c.threads << " threads, " << c.items_per_thread
        << " items per thread";
}

// Every thread runs from the start: each one's first slice waits until all
// of them have one, which only ends if they all run at once.
TEST(Parallel, AllThreadsStartAtOnce) {
  const std::size_t threads = parallel_threads_for(64, 1, 4, kParallelEager);
  ASSERT_EQ(threads, 4u);
  std::mutex lock;
  std::condition_variable all_in;
  std::set<std::size_t> arrived;
  std::atomic<std::size_t> items{0};
  parallel_slices(64, 1, threads, [&](std::size_t thread, std::size_t begin, std::size_t end) {
    std::unique_lock<std::mutex> hold(lock);
    arrived.insert(thread);
    all_in.notify_all();
    all_in.wait(hold, [&] { return arrived.size() == threads; });
    items += end - begin;
  });
  EXPECT_EQ(arrived.size(), threads);
  EXPECT_EQ(items.load(), 64u);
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
