#pragma once
// The gate between a step's plan and its execution.

#include <functional>
#include <string_view>

#include "output/error.hpp"
#include "plan/plan.hpp"
#include "steps/step_context.hpp"

namespace kest {

using ExecuteBody = std::function<Result<Json>(Plan)>;

// A plan holding a command that the platform could not start (too long) is
// refused first, E_PRECONDITION. A dry run returns the plan (and wins over
// --confirm); a class-2 step without --confirm is refused with the plan in
// the error; otherwise the execute body runs with the plan. Every branch is
// logged.
StepOutcome gate_apply(std::string_view step, Plan plan, const StepContext& ctx, const ExecuteBody& execute);

}  // namespace kest
