#pragma once
// `kest checks`: the project's quality commands in the registry's order,
// stopping at the first failure, with the time each passing one took.

#include "cli/records.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"
#include "steps/step_context.hpp"

namespace kest {

Result<Plan> checks_build_plan(const Checks& args, const StepContext& ctx);
Result<Json> checks_execute(const Checks& args, const StepContext& ctx, Plan plan);

// Elapsed seconds rounded to one decimal, halves away from zero.
double checks_round_seconds(double seconds);

}  // namespace kest
