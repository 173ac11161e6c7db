#pragma once
// Work split into slices run on a few threads, for work that reads many
// files: the slices' results are written by index, so they come out in the
// order of the input whichever thread did them. The threads start at once:
// one started later only leaves the others to work longer alone, and a
// thread held back until the work is seen to be long costs more wall time on
// a short scan than it saves in CPU time.

#include <cstddef>
#include <functional>

namespace kest {

// How many threads the work is given.
struct ParallelPace {
  // The fewest items that a thread of its own is worth: no more threads
  // start than there are such shares of the items, at least one.
  std::size_t items_per_thread = 1;
};

// A thread for every slice, up to the threads asked for: the most threads the
// work can have, all of them started at once (tests use it to see that
// results do not depend on which thread did what).
inline constexpr ParallelPace kParallelEager{1};

// Calls `work(thread, begin, end)` for consecutive slices of [0, count) of
// at most `slice` items each, on the calling thread and on up to `threads` - 1
// more, no more than there are slices and than `pace` finds the items worth,
// all started before the calling thread works; returns when every slice is
// done. `thread` (below `threads`) tells the threads apart, for state kept
// per thread. A thread that cannot be started leaves its share to the
// others. An exception thrown by `work` stops the handing out of slices and
// is thrown again here once every thread has ended.
void parallel_slices(std::size_t count, std::size_t slice, std::size_t threads,
                     const std::function<void(std::size_t, std::size_t, std::size_t)>& work,
                     const ParallelPace& pace = kParallelEager);

// How many threads, the calling one among them, `parallel_slices` runs for
// `count` items in slices of `slice` when asked for `threads`.
std::size_t parallel_threads_for(std::size_t count, std::size_t slice, std::size_t threads, const ParallelPace& pace);

// The threads worth running for such work on this machine: three for every
// four cores (all of one to three), at most `cap`. More contend in the
// kernel over the file system calls they make: on 8 cores, 6 threads scan a
// tree of a few thousand files in the wall time of 8, with a tenth to a
// third less CPU time.
std::size_t parallel_threads(std::size_t cap);

}  // namespace kest
