/*
 * Implements the platform helpers with POSIX calls and /proc. Both waiting functions poll
 * runs_now, which reads a process's state from its stat file, so liveness needs no parent relation
 * to the process.
 */
#include "support/test_platform.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace kest::test {

void set_env_var(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unset_env_var(const std::string& name) { ::unsetenv(name.c_str()); }

std::optional<std::string> get_env_var(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::vector<std::string> env_var_names() {
  std::vector<std::string> names;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    // Cuts at the first '=', so "A=b=c" gives "A".
    names.push_back(entry.substr(0, entry.find('=')));
  }
  return names;
}

long test_process_id() { return static_cast<long>(::getpid()); }

namespace {

bool runs_now(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program's name stands in parentheses and may itself hold ")" or spaces, so the last one is
  // sought: in "12 (a) b) S 1" the state is the S two places on. A process that is gone gives
  // empty text and counts as not running.
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  const char state = stat[paren + 2];
  return state != 'Z' && state != 'X';
}

}  // namespace

bool process_still_runs(long pid) { return !process_ends_within(pid, std::chrono::seconds(60)); }

bool process_ends_within(long pid, std::chrono::milliseconds limit) {
  if (pid <= 0) return true;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (runs_now(pid) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Looks once more, so an end during the last sleep still counts.
  return !runs_now(pid);
}

void kill_process(long pid) {
  // Pids of 0 and below are refused because kill() would address process groups.
  if (pid > 0 && runs_now(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(text); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }

bool is_program_file(const std::filesystem::path& path) {
  std::error_code ec;
  // access() alone would accept a folder, whose execute bit means it can be searched.
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

bool make_link(const std::filesystem::path& link, const std::string& target, bool folder) {
  std::error_code ec;
  if (folder) std::filesystem::create_directory_symlink(target, link, ec);
  else std::filesystem::create_symlink(target, link, ec);
  return !ec;
}

void remove_tree(const std::filesystem::path& folder) {
  // The removal never follows a link here.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace kest::test
