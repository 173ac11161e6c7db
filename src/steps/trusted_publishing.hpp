#pragma once
// `kest trusted-publishing`: the values that register the project's release
// workflow as a trusted publisher on the package registry, and the settings
// page opened in the browser. The user submits the form; the tool never does.

#include "cli/records.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"
#include "steps/step_context.hpp"

namespace kest {

// Only reads: the manifest, origin, the workflow file and one registry probe.
// Opening the page is the plan's only command.
Result<Plan> trusted_publishing_build_plan(const TrustedPublishing& args, const StepContext& ctx);

// Runs the plan's command (if any) and returns the plan's context.
Result<Json> trusted_publishing_execute(const TrustedPublishing& args, const StepContext& ctx, Plan plan);

}  // namespace kest
