#pragma once
// The command runner: every run passes through it. It parses the arguments,
// takes one of four roads (usage error, hook, self-test, step), prints at
// most one line and returns the process exit code. Nothing below it prints
// results or decides exit codes.

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "cli/cli.hpp"
#include "output/error.hpp"

namespace kest {

// The process arguments, program path first.
int run_cli(std::span<const std::string> args);

// Whether the arguments are exactly the hook's usual command line
// (`kest hook pre-tool-use`), which the runner answers without the parser.
bool runner_is_plain_hook_call(std::span<const std::string> args);

// The project folder of a step run: an absolute --dir unchanged (on Windows
// also a share, a "\\?\" or "\\.\" path), a relative one joined to the
// current folder as the system reads it, else the current folder, else ".".
std::filesystem::path resolve_project_dir(const std::optional<std::filesystem::path>& dir);

// The E_USAGE error of the usage-error road for the parser's rendered text.
StepError usage_error(const std::string& usage_text);

}  // namespace kest
