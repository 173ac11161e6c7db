/*
 * Splits an index range among the calling thread and its helpers through one shared atomic
 * counter, so a faster thread simply takes more slices. The first exception caught is kept under a
 * lock and rethrown after the helpers are joined.
 */
#include "util/parallel.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kest {

namespace {

// Joins every started thread however the caller leaves: a thread destroyed
// while joinable would end the process.
class Joined {
 public:
  ~Joined() {
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  std::vector<std::thread>& threads() { return threads_; }

 private:
  std::vector<std::thread> threads_;
};

std::size_t shares(std::size_t count, std::size_t size) {
  // A size of 0 counts as 1, which keeps the division valid; 10 items in shares of 4 give 2 + 1 =
  // 3.
  size = std::max<std::size_t>(size, 1);
  return count / size + (count % size != 0);
}

}  // namespace

std::size_t parallel_threads_for(std::size_t count, std::size_t slice, std::size_t threads, const ParallelPace& pace) {
  const std::size_t most = std::min(shares(count, slice), shares(count, pace.items_per_thread));
  // The inner max keeps the upper bound at 1 when there are no items, since clamp needs its bounds
  // in order.
  return std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(most, 1));
}

void parallel_slices(std::size_t count, std::size_t slice, std::size_t threads,
                     const std::function<void(std::size_t, std::size_t, std::size_t)>& work, const ParallelPace& pace) {
  threads = parallel_threads_for(count, slice, threads, pace);
  slice = std::max<std::size_t>(slice, 1);
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  const auto run = [&](std::size_t thread) {
    try {
      // Each fetch_add claims a slice no other thread gets: 10 items in slices of 4 begin at 0, 4
      // and 8, and the last is cut to end at 10.
      for (std::size_t begin; (begin = next.fetch_add(slice)) < count;)
        work(thread, begin, std::min(count, begin + slice));
    } catch (...) {
      // Later claims now start at the end and stop their loops; slices already claimed still run.
      next.store(count);
      const std::lock_guard<std::mutex> hold(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  };
  {
    // This scope joins the helpers before `failure` is read and before the locals they reference
    // go away.
    Joined pool;
    pool.threads().reserve(threads - 1);
    for (std::size_t k = 1; k < threads; ++k) {
      try {
        pool.threads().emplace_back(run, k);
      } catch (const std::system_error&) {
        break;
      }
    }
    run(0);
  }
  if (failure) std::rethrow_exception(failure);
}

std::size_t parallel_threads(std::size_t cap) {
  // hardware_concurrency may return 0 when the count is unknown. 8 cores give 8 - 2 = 6 threads.
  const std::size_t cores = std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
  return std::clamp<std::size_t>(cores - cores / 4, 1, std::max<std::size_t>(cap, 1));
}

}  // namespace kest
