#pragma once
// `kest inspect`: shows what the registry's packer would upload, flags files
// that do not belong in a package, refuses possible secrets in the package's
// files and runs the registry's publish dry run. Read-only; never refused.

#include "cli/records.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"
#include "steps/step_context.hpp"

namespace kest {

Result<Plan> inspect_build_plan(const Inspect& args, const StepContext& ctx);
Result<Json> inspect_execute(const Inspect& args, const StepContext& ctx, Plan plan);

}  // namespace kest
