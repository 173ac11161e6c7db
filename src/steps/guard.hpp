#pragma once
// Running a plan's command list after the gate: in plan order, stopping at
// the first failure, which reports how far the plan got.

#include <vector>

#include "output/error.hpp"
#include "proc/cmd.hpp"
#include "steps/step_context.hpp"
#include "util/json.hpp"

namespace kest {

// The display texts of the commands run (a JSON array of strings), or the
// first failing command's error with `completed` (the commands that finished
// before it) added to its details.
Result<Json> guard_run_all(const StepContext& ctx, const std::vector<Cmd>& cmds);

}  // namespace kest
