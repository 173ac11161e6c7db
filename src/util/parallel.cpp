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

}  // namespace

void parallel_slices(std::size_t count, std::size_t slice, std::size_t threads,
                     const std::function<void(std::size_t, std::size_t, std::size_t)>& work) {
  slice = std::max<std::size_t>(slice, 1);
  const std::size_t slices = count / slice + (count % slice != 0);
  threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(slices, 1));
  std::atomic<std::size_t> next{0};
  std::mutex failure_lock;
  std::exception_ptr failure;
  const auto run = [&](std::size_t thread) {
    try {
      for (std::size_t begin; (begin = next.fetch_add(slice)) < count;)
        work(thread, begin, std::min(count, begin + slice));
    } catch (...) {
      next.store(count);
      const std::lock_guard<std::mutex> hold(failure_lock);
      if (!failure) failure = std::current_exception();
    }
  };
  {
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
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, std::max<std::size_t>(cap, 1));
}

}  // namespace kest
