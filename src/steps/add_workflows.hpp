#pragma once
// `kest add-workflows`: the CI and release workflows of an existing project,
// written only where no file exists yet. The plan says whether an existing
// workflow equals the text that would have been generated.

#include "cli/records.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"
#include "steps/step_context.hpp"

namespace kest {

inline constexpr std::string_view kWorkflowDiffers =
    "already exists and differs from the generated version; left unchanged";

Result<Plan> add_workflows_build_plan(const AddWorkflows& args, const StepContext& ctx);
Result<Json> add_workflows_execute(const AddWorkflows& args, const StepContext& ctx, Plan plan);

}  // namespace kest
