#pragma once
// The pre-tool-use hook of a coding agent: before the agent runs a shell
// command, deny it when it would run a high-risk step of this tool without
// --confirm or --dry-run, so the user sees the plan first.

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "log/log.hpp"
#include "steps/input.hpp"

namespace kest {

// The deny reason for a shell command line, or none when it may run.
std::optional<std::string> hook_gate_reason(std::string_view command);

// The most of an event that is read, as for --input: an agent's event is a
// few kilobytes, and one that never ends must not take the machine's memory.
inline constexpr std::size_t kHookEventMaxBytes = kInputMaxMiB << 20;

// The line to print (without its newline) for the hook event text `input`, or
// none to let the agent go on. A pre-tool-use event longer than
// kHookEventMaxBytes is denied unread: the command in it cannot be checked.
// Logs a deny and unreadable input through `logger`.
std::optional<std::string> hook_answer(std::string_view event, std::string_view input, const Logger& logger);

// The hook road: reads the event from `in` (no more of it than tells that it
// is too long), writes the answer to `out`, returns the exit code 0.
int hook_run(std::string_view event, std::FILE* in = stdin, std::FILE* out = stdout);

}  // namespace kest
