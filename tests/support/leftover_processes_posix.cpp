#include "support/leftover_processes.hpp"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace kest::test {

namespace {

// Not "KEST_...": a sandbox removes those from the environment.
constexpr const char* kMarkName = "KESTTESTS_RUN";

// How long processes left after a test are given to end by themselves:
// far more than any that is only ending needs on a loaded machine, so that
// what remains after it was left running.
constexpr std::chrono::seconds kEndingGrace{30};

std::string read_proc(long pid, const char* what) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + what, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool has_ended(long pid) {
  const std::string stat = read_proc(pid, "stat");
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return true;
  const char state = stat[paren + 2];
  return state == 'Z' || state == 'X';
}

// This program's mark: its process id and start time, so that a later
// program given the same id does not take over an earlier one's processes.
const std::string& own_mark() {
  static const std::string mark = [] {
    const std::string value = std::to_string(::getpid()) + "-" +
                              std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    ::setenv(kMarkName, value.c_str(), 1);
    return std::string(kMarkName) + "=" + value;
  }();
  return mark;
}

bool carries_mark(long pid, const std::string& mark) {
  // The environment the process was started with, entries ended by NUL;
  // unreadable for another user's process.
  const std::string environ = read_proc(pid, "environ");
  for (std::size_t at = 0; at < environ.size();) {
    const std::size_t end = environ.find('\0', at);
    const std::size_t len = (end == std::string::npos ? environ.size() : end) - at;
    if (environ.compare(at, len, mark) == 0) return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

class LeftoverWatch : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    auto left = marked_processes();
    const auto give_up = std::chrono::steady_clock::now() + kEndingGrace;
    while (!left.empty() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      left = marked_processes();
    }
    for (const auto& process : left) {
      ::kill(static_cast<pid_t>(process.pid), SIGKILL);
      ADD_FAILURE() << "the test left a process running (killed now): " << process.pid << " " << process.command;
    }
  }
};

// Marked before any test starts a process; watched after every test.
[[maybe_unused]] const bool kWatching = [] {
  own_mark();
  ::testing::UnitTest::GetInstance()->listeners().Append(new LeftoverWatch);
  return true;
}();

}  // namespace

std::vector<MarkedProcess> marked_processes() {
  std::vector<MarkedProcess> found;
  const std::string& mark = own_mark();
  const long self = static_cast<long>(::getpid());
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == self) continue;
    if (!carries_mark(pid, mark) || has_ended(pid)) continue;
    std::string command = read_proc(pid, "cmdline");
    while (!command.empty() && command.back() == '\0') command.pop_back();
    for (char& c : command)
      if (c == '\0') c = ' ';
    found.push_back({pid, std::move(command)});
  }
  ::closedir(proc);
  return found;
}

}  // namespace kest::test
