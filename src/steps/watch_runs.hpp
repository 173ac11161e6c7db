#pragma once
// The workflow runs of one commit as `gh run list --json` prints them, read
// strictly: a record that lacks a field, repeats one or holds a value of the
// wrong kind makes the whole answer unreadable rather than half-read.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/json.hpp"

namespace kest {

struct Run {
  std::uint64_t database_id = 0;  // `databaseId`
  std::string workflow_name;      // `workflowName`
  std::string head_branch;        // `headBranch`
  std::string status;             // "completed" once finished
  std::string conclusion;         // empty while unfinished
  std::string url;
  std::string event;
  friend bool operator==(const Run&, const Run&) = default;
};

// The fields gh is asked for, in record order (also the order of a record
// written as an array).
inline constexpr std::array<std::string_view, 7> RUN_FIELDS = {
    "databaseId", "workflowName", "headBranch", "status", "conclusion", "url", "event"};

// What the reader names as expected when a record is neither an object nor
// an array.
inline constexpr std::string_view kRunExpecting = "struct Run";

// A JSON array of runs (white space around it allowed, nothing else), or the
// reader's message.
std::variant<std::vector<Run>, std::string> watch_read_runs(std::string_view text);

// The run as the step reports it: {id, workflow, ref, status, conclusion
// (null when empty), url, event}.
Json watch_run_summary(const Run& run);

}  // namespace kest
