#pragma once
// The pre-tool-use hook of a coding agent: before the agent runs a shell
// command, deny it when it would run a high-risk step of this tool without
// --confirm or --dry-run, so the user sees the plan first.

#include <optional>
#include <string>
#include <string_view>

#include "log/log.hpp"

namespace kest {

// The deny reason for a shell command line, or none when it may run.
std::optional<std::string> hook_gate_reason(std::string_view command);

// The line to print (without its newline) for the hook event text `input`, or
// none to let the agent go on. Logs a deny and unreadable input through
// `logger`.
std::optional<std::string> hook_answer(std::string_view event, std::string_view input, const Logger& logger);

// The hook road: reads standard input, answers, returns the exit code 0.
int hook_run(std::string_view event);

}  // namespace kest
