#include "steps/gate_apply.hpp"

#include "gate/gate.hpp"
#include "proc/interrupt.hpp"
#include "proc/proc.hpp"
#include "util/invariant.hpp"

namespace kest {

StepOutcome gate_apply(std::string_view step, Plan plan, const StepContext& ctx, const ExecuteBody& execute) {
  const auto cls = gate_class_of(step);
  if (!cls) invariant_stop(kInvariantEveryStepListed);
  // A command that the platform cannot start would fail part-way, after the
  // ones before it (a push) have run: the plan is refused whole instead.
  for (const Cmd& cmd : plan.cmds) KEST_TRY(proc_check_command_length(cmd));
  if (ctx.dry_run) {
    Json shown = plan_to_json(plan);
    logger_event(ctx.logger, "dry_run", {{"plan", shown}});
    return StepSuccess{Json{{"plan", std::move(shown)}}, true};
  }
  if (*cls == GateClass::PublicOrIrreversible && !ctx.confirm) {
    logger_event(ctx.logger, "refused", {{"reason", "missing --confirm"}});
    return gate_refusal(step, plan);
  }
  // A signal that came while the plan was made stops the step before any of
  // it is done.
  if (auto interrupted = interrupt_before_execution()) return std::move(*interrupted);
  logger_event(ctx.logger, "execute", {{"plan", plan_to_json(plan)}});
  KEST_TRY_LET(result, execute(std::move(plan)));
  return StepSuccess{std::move(*result), false};
}

}  // namespace kest
