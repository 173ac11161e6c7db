#pragma once
// `kest scaffold`: a new project's files, created in the project folder
// without ever overwriting anything.

#include "cli/records.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"
#include "steps/step_context.hpp"
#include "util/json.hpp"

namespace kest {

// One create_file or skip action per file, the decisions as context. Only
// reads; a refusal is found here, so a dry run shows it too.
Result<Plan> scaffold_build_plan(const Scaffold& args, const StepContext& ctx);

// Writes the paths the plan plans as create_file, with texts made afresh:
// {"created", "skipped_existing", "project"}.
Result<Json> scaffold_execute(const Scaffold& args, const StepContext& ctx, Plan plan);

}  // namespace kest
