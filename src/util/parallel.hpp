#pragma once
// Work split into slices run on a few threads, for work that reads many
// files: the slices' results are written by index, so they come out in the
// order of the input whichever thread did them. A thread costs more than its
// share of short work (its start, its memory, the reads of the others it
// slows), so the calling thread starts alone and others join only while the
// work left is long enough to be worth them.

#include <chrono>
#include <cstddef>
#include <functional>

namespace kest {

// When further threads join.
struct ParallelPace {
  // How long the calling thread works alone before it first judges the work
  // left, and then between two judgements; each one at most doubles the
  // threads, so that one slow slice early on does not start them all.
  std::chrono::microseconds look{2000};
  // The least time one more thread must save: with k threads, the k-th saves
  // a k (k - 1)-th of the work left, so the work left buys threads slowly;
  // what a thread costs grows with the work too (the others' reads and
  // caches it shares), not only its start.
  std::chrono::microseconds saving{4000};
};

// Threads from the first slices on, however short the work: for checking
// that results do not depend on which thread did what.
inline constexpr ParallelPace kParallelEager{std::chrono::microseconds{0}, std::chrono::microseconds{0}};

// Calls `work(thread, begin, end)` for consecutive slices of [0, count) of
// at most `slice` items each, on the calling thread and on up to `threads` - 1
// more, started as `pace` and parallel_threads_worth judge from the calling
// thread's own pace; returns when every slice is done. `thread` (below
// `threads`) tells the threads apart, for state kept per thread. A thread
// that cannot be started leaves its share to the others. An exception thrown
// by `work` stops the handing out of slices and is thrown again here once
// every thread has ended.
void parallel_slices(std::size_t count, std::size_t slice, std::size_t threads,
                     const std::function<void(std::size_t, std::size_t, std::size_t)>& work,
                     const ParallelPace& pace = {});

// How many threads, the calling one among them, the items left are worth
// when `done` items took `busy` of one thread's time: the most k, up to
// `cap`, whose k-th thread saves at least `saving` of the time the items left
// would take one thread at that pace; at least one.
std::size_t parallel_threads_worth(std::chrono::nanoseconds busy, std::size_t done, std::size_t left, std::size_t cap,
                                   std::chrono::nanoseconds saving);

// The threads worth running for such work on this machine: one per core, at
// most `cap`, at least one.
std::size_t parallel_threads(std::size_t cap);

}  // namespace kest
