#pragma once
// Runs the built kest binary as a child, for end-to-end tests: its printed
// line, its standard error, its exit code and the log lines of the run.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace kest::test {

struct KestRun {
  std::string stdout_text;
  std::string stderr_text;
  int code = -1;

  // The one printed JSON line; fails the test when there is not exactly one.
  Json json() const;
};

struct KestOptions {
  std::optional<std::string> stdin_text{};          // none: /dev/null
  std::optional<std::filesystem::path> cwd{};       // none: the test's folder
  // A program (and its arguments) that kest runs under, given the binary and
  // its arguments after its own: a tracer, or a shell that sets limits.
  std::vector<std::string> wrapper{};
};

KestRun run_kest(const std::vector<std::string>& args, const KestOptions& options = {});

// The JSON lines of a log file, in order.
std::vector<Json> log_lines(const std::filesystem::path& log_file);

}  // namespace kest::test
