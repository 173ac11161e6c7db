/*
 * Runs the commands the registry lists for the project, one after another, and builds the JSON
 * that tells how they went. Planning and execution each load the project afresh; the plan carries
 * display text only, and checks_execute ignores it.
 */
#include "steps/checks.hpp"

#include <chrono>
#include <cmath>

#include "proc/proc.hpp"
#include "project/project.hpp"

namespace kest {

Result<Plan> checks_build_plan(const Checks& args, const StepContext& ctx) {
  KEST_TRY_LET(project, project_load(args.registry, ctx.root));
  Plan plan;
  // Shown only: the execute body asks the registry again.
  for (const auto& check : project->registry->checks(ctx.root))
    plan.actions.push_back(RunAction{proc_display_command(check.cmd), check.name});
  return plan;
}

// 1.25 s becomes 12.5, rounds to 13 and is reported as 1.3; 0.04 s is reported as 0.
double checks_round_seconds(double seconds) { return std::round(seconds * 10.0) / 10.0; }

Result<Json> checks_execute(const Checks& args, const StepContext& ctx, Plan) {
  KEST_TRY_LET(project, project_load(args.registry, ctx.root));
  Json passed = Json::array();
  for (const auto& check : project->registry->checks(ctx.root)) {
    const auto started = std::chrono::steady_clock::now();
    // A command that ran and failed is a value here, not an error, so the code below can report
    // its exit code, its output tail and the checks that passed before it.
    KEST_TRY_LET(out, proc_run(check.cmd, ctx.logger));
    const double elapsed = std::max(0.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    const std::string display = proc_display_command(check.cmd);
    if (out->succeeded()) {
      passed.push_back({{"name", check.name}, {"cmd", display}, {"seconds", checks_round_seconds(elapsed)}});
      continue;
    }
    Json failed = {{"name", check.name},
                   {"cmd", display},
                   {"exit", out->code ? Json(*out->code) : Json(nullptr)},
                   {"timed_out", out->timed_out},
                   {"output", proc_output_tail(*out, 80)}};
    return StepError(ErrorCode::E_CHECK_FAILED, "`" + check.name + "` failed: " + display,
                     {{"failed", std::move(failed)}, {"passed", std::move(passed)}});
  }
  return Json{{"passed", std::move(passed)}};
}

}  // namespace kest
