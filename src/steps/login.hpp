#pragma once
// `kest login`: runs a service's own interactive login on the person's
// terminal (opening the token page first where a token is pasted), then
// checks the login state again. kest never sees what is typed there.

#include "cli/records.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"
#include "proc/proc.hpp"
#include "steps/step_context.hpp"

namespace kest {

Result<Plan> login_build_plan(const Login& args, const StepContext& ctx);
Result<Json> login_execute(const Login& args, const StepContext& ctx, Plan plan);

// login_execute with its own wait for the login window.
Result<Json> login_execute_waiting(const Login& args, const StepContext& ctx, Plan plan, WindowWait wait);

}  // namespace kest
