#pragma once
// `kest install-tool`: installs gh, git, node or uv with winget when it does
// not answer its version probe. Gated: it changes the machine.

#include "cli/records.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"
#include "steps/step_context.hpp"

namespace kest {

Result<Plan> install_tool_build_plan(const InstallTool& args, const StepContext& ctx);
Result<Json> install_tool_execute(const InstallTool& args, const StepContext& ctx, Plan plan);

}  // namespace kest
