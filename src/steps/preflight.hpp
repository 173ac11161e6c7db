#pragma once
// `kest preflight`: whether this machine is ready for the rest of the
// pipeline. Every missing piece is reported as a problem (blocks `ready`) or
// a warning; nothing missing is ever an error.

#include <chrono>

#include "cli/records.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"
#include "steps/step_context.hpp"

namespace kest {

Result<Plan> preflight_build_plan(const Preflight& args, const StepContext& ctx);
Result<Json> preflight_execute(const Preflight& args, const StepContext& ctx, Plan plan);

// preflight_execute, with each tool's version probe given `probe_timeout`
// (tests: a tool that does not answer, without waiting the usual 30 s).
Result<Json> preflight_execute_probing(const Preflight& args, const StepContext& ctx, Plan plan,
                                       std::chrono::milliseconds probe_timeout);

}  // namespace kest
