#pragma once
// Work split into slices run on a few threads, for work that reads many
// files: the slices' results are written by index, so they come out in the
// order of the input whichever thread did them.

#include <cstddef>
#include <functional>

namespace kest {

// Calls `work(thread, begin, end)` for consecutive slices of [0, count) of
// at most `slice` items each, on the calling thread and on up to `threads` - 1
// more; returns when every slice is done. `thread` (below `threads`) tells
// the threads apart, for state kept per thread. A thread that cannot be
// started leaves its share to the others. An exception thrown by `work` stops
// the handing out of slices and is thrown again here once every thread has
// ended.
void parallel_slices(std::size_t count, std::size_t slice, std::size_t threads,
                     const std::function<void(std::size_t, std::size_t, std::size_t)>& work);

// The threads worth running for such work on this machine: one per core, at
// most `cap`, at least one.
std::size_t parallel_threads(std::size_t cap);

}  // namespace kest
