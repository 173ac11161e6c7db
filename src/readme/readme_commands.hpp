#pragma once
// The command lines of a README that `verify` may run: lines of shell code
// blocks that call the package's own executable and can neither reach beyond
// the temporary folder nor change anything public. Every other line of a
// shell block comes back with the reason it was passed over. Reads no file
// and runs nothing.

#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace kest {

// A line of a shell block that is not run: the line as screened (trimmed,
// prompt removed) and why.
struct SkippedLine {
  std::string line;
  std::string reason;
  bool operator==(const SkippedLine&) const = default;
};

struct ReadmeCommands {
  // Accepted lines as words, in README order; the first word is the
  // executable name.
  std::vector<std::vector<std::string>> commands;
  std::vector<SkippedLine> skipped;
};

ReadmeCommands readme_commands(std::string_view text, std::string_view executable);

SkippedLine readme_skipped_line(std::string_view line, std::string_view reason);

// {"line", "reason"}.
Json readme_skipped_to_json(const SkippedLine& skipped);

}  // namespace kest
