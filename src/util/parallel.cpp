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

using Clock = std::chrono::steady_clock;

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

}  // namespace

std::size_t parallel_threads_worth(std::chrono::nanoseconds busy, std::size_t done, std::size_t left, std::size_t cap,
                                   std::chrono::nanoseconds saving) {
  cap = std::max<std::size_t>(cap, 1);
  if (done == 0 || left == 0 || busy.count() <= 0) return 1;
  if (saving.count() <= 0) return cap;
  // In floating point: a long run's nanoseconds times many items left would
  // overflow.
  const double savings = static_cast<double>(busy.count()) * static_cast<double>(left) / static_cast<double>(done) /
                         static_cast<double>(saving.count());
  std::size_t k = 1;
  while (k < cap && static_cast<double>(k + 1) * static_cast<double>(k) <= savings) ++k;
  return k;
}

void parallel_slices(std::size_t count, std::size_t slice, std::size_t threads,
                     const std::function<void(std::size_t, std::size_t, std::size_t)>& work, const ParallelPace& pace) {
  slice = std::max<std::size_t>(slice, 1);
  const std::size_t slices = count / slice + (count % slice != 0);
  threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(slices, 1));
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  // One slice on `thread`: how many items it held, 0 when none was left.
  const auto one_slice = [&](std::size_t thread) -> std::size_t {
    const std::size_t begin = next.fetch_add(slice);
    if (begin >= count) return 0;
    const std::size_t end = std::min(count, begin + slice);
    work(thread, begin, end);
    return end - begin;
  };
  const auto failed = [&] {
    next.store(count);
    const std::lock_guard<std::mutex> hold(failure_lock);
    if (!failure) failure = std::current_exception();
  };
  const auto run = [&](std::size_t thread) {
    try {
      while (one_slice(thread)) {
      }
    } catch (...) {
      failed();
    }
  };
  {
    Joined pool;
    pool.threads().reserve(threads - 1);
    std::size_t running = 1;
    try {
      // The pace judged is the calling thread's own: it has worked from the
      // start, and the slices the others have under way would make the
      // items done so far say too little or too much.
      const auto begun = Clock::now();
      auto next_look = begun + pace.look;
      std::size_t own = 0;
      while (const std::size_t items = one_slice(0)) {
        own += items;
        if (running >= threads) continue;
        const auto now = Clock::now();
        if (now < next_look) continue;
        next_look = now + pace.look;
        const std::size_t left = count - std::min(count, next.load(std::memory_order_relaxed));
        const std::size_t wanted = std::min(parallel_threads_worth(now - begun, own, left, threads, pace.saving),
                                            2 * running);
        for (; running < wanted; ++running) {
          try {
            pool.threads().emplace_back(run, running);
          } catch (const std::system_error&) {
            threads = running;
            break;
          }
        }
      }
    } catch (...) {
      failed();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

std::size_t parallel_threads(std::size_t cap) {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, std::max<std::size_t>(cap, 1));
}

}  // namespace kest
