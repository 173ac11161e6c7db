#pragma once
// Checks a generated GitHub Actions workflow with real tools: Debian's
// Python reads it as YAML, `bash -n` reads every `run:` block and `jq -n`
// compiles every jq filter in them. Returns what the tests compare:
//   {"jobs": [job names in file order],
//    "detail": {job: {"needs": ..., "os": matrix os list or null, "runs-on": ...}},
//    "runs": [every run block, in order],
//    "trigger": [sorted event names],
//    "bash_errors": [messages of run blocks that bash -n refused],
//    "jq_filters": [the filter of every jq call in the run blocks],
//    "jq_errors": [messages of filters that jq could not compile]}
// A workflow that is not YAML fails the test and gives null.

#include <string>

#include "util/json.hpp"

namespace kest::test {

Json inspect_workflow(const std::string& text);

}  // namespace kest::test
