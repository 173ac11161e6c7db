#pragma once
// Processes that a test's scripts start, known by the ids the scripts write
// to a file: checked gone, and killed when the test ends if they still run,
// so that a test that fails midway leaves none behind.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.hpp"
#include "support/test_platform.hpp"

namespace kest::test {

// Kills, when it goes away, every process it was given that still runs.
class KillOnExit {
 public:
  KillOnExit() = default;
  KillOnExit(const KillOnExit&) = delete;
  KillOnExit& operator=(const KillOnExit&) = delete;
  ~KillOnExit() {
    for (long pid : pids_) kill_process(pid);
  }
  void add(long pid) { pids_.push_back(pid); }

 private:
  std::vector<long> pids_;
};

// The process ids written to `file`, separated by blanks.
inline std::vector<long> process_ids_in(const std::filesystem::path& file) {
  std::vector<long> pids;
  const std::string text = read_file(file);
  const char* p = text.c_str();
  for (char* end = nullptr;; p = end) {
    const long pid = std::strtol(p, &end, 10);
    if (end == p) break;
    pids.push_back(pid);
  }
  return pids;
}

// Whether every process whose id is in `file` (at least one) ends within
// `limit`; each is left to `leftovers`.
inline bool recorded_processes_end(const std::filesystem::path& file, std::chrono::milliseconds limit,
                                   KillOnExit& leftovers) {
  const auto pids = process_ids_in(file);
  for (long pid : pids) leftovers.add(pid);
  bool all = !pids.empty();
  for (long pid : pids) all = process_ends_within(pid, limit) && all;
  return all;
}

}  // namespace kest::test
