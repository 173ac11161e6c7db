#pragma once
// Runs the built kest binary as a child, for end-to-end tests: its printed
// line, its standard error, its exit code and the log lines of the run.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.hpp"

namespace kest::test {

struct KestRun {
  std::string stdout_text;
  std::string stderr_text;
  int code = -1;
  std::string terminal_text;  // what a pseudo-terminal showed (run_kest_on_terminal)

  // The one printed JSON line; fails the test when there is not exactly one.
  Json json() const;
};

struct KestOptions {
  std::optional<std::string> stdin_text{};          // none: /dev/null
  std::optional<std::filesystem::path> cwd{};       // none: the test's folder
  // A program (and its arguments) that kest runs under, given the binary and
  // its arguments after its own: a tracer, or a shell that sets limits.
  std::vector<std::string> wrapper{};
  // Standard input is a pipe that stays open with nothing written to it
  // while kest runs (stdin_text is then not used).
  bool stdin_held_open = false;
};

KestRun run_kest(const std::vector<std::string>& args, const KestOptions& options = {});

// Runs kest as a person at a terminal would: on a pseudo-terminal of its own
// (under `script`), with its standard output and error sent to files, so that
// what a child writes to the terminal cannot pass for kest's printed line.
// Standard input is the terminal unless stdin_text is given.
KestRun run_kest_on_terminal(const std::vector<std::string>& args, const KestOptions& options = {});

// Runs kest in a session of its own that has no controlling terminal
// (setsid), whatever terminal the test itself was started from.
KestRun run_kest_without_terminal(const std::vector<std::string>& args, const KestOptions& options = {});

// Runs kest as run_kest does and, once `ready` says so (what kest runs has
// got where the test wants it), stops it as the user would: on POSIX sends
// `signal` to kest's process group, as a terminal does for Ctrl-C (kest
// leads that group, its children lead their own); on Windows `signal` is a
// console event (CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT), handed to
// kest the way its console hands it over. Fails the test when kest ends
// before.
KestRun run_kest_signalled(const std::vector<std::string>& args, const std::function<bool()>& ready, int signal,
                           const KestOptions& options = {});

// What stops a run on this platform, as run_kest_signalled sends it, with
// the name that kest's answer gives it: SIGINT, SIGTERM and SIGHUP on POSIX;
// Ctrl-C, Ctrl-Break and the console's closing on Windows.
std::vector<std::pair<int, std::string>> stop_signals();

// The JSON lines of a log file, in order.
std::vector<Json> log_lines(const std::filesystem::path& log_file);

// The commands that the log records as run more than once ("CMD (N times)",
// sorted): a run asks each question once.
std::vector<std::string> repeated_runs(const std::filesystem::path& log_file);

}  // namespace kest::test
