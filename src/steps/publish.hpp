#pragma once
// `kest publish`: uploads the manifest's version to the package registry
// through the registry's own tool and the user's existing login. It never
// publishes over a version the registry already lists, holds off a registry
// for 24 hours after it rate-limited a publish (unless --force), and when the
// registry asks for a one-time password runs the same command again on the
// person's terminal for the approval.

#include <vector>

#include "cli/records.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"
#include "proc/proc.hpp"
#include "steps/step_context.hpp"

namespace kest {

Result<Plan> publish_build_plan(const Publish& args, const StepContext& ctx);
Result<Json> publish_execute(const Publish& args, const StepContext& ctx, Plan plan);

// publish_execute with its own wait for the approval window.
Result<Json> publish_execute_waiting(const Publish& args, const StepContext& ctx, Plan plan, WindowWait wait);

// Removes every run action, keeping the others in their order.
void plan_drop_run_actions(std::vector<Action>& actions);

}  // namespace kest
