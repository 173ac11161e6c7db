#pragma once
// How a step plugs into the dispatcher: a plan builder and an execute body,
// between which the dispatcher applies the gate. They are named in the step's
// row (subcommands/subcommands.def).

#include <array>
#include <utility>
#include <variant>

#include "cli/cli.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"
#include "steps/gate_apply.hpp"
#include "steps/step_context.hpp"

namespace kest {

using StepRunner = StepOutcome (*)(const CliCommand&, const StepContext&);

template <class R>
using PlanBuilder = Result<Plan> (*)(const R&, const StepContext&);
template <class R>
using ExecuteStep = Result<Json> (*)(const R&, const StepContext&, Plan);

// A step whose plan builder and execute body meet at the dispatcher's gate.
template <class R, PlanBuilder<R> Build, ExecuteStep<R> Execute>
StepOutcome planned_step(const CliCommand& command, const StepContext& ctx) {
  const R& args = std::get<R>(command);
  KEST_TRY_LET(plan, Build(args, ctx));
  return gate_apply(cli_command_name_of<R>, std::move(*plan), ctx,
                    [&](Plan p) { return Execute(args, ctx, std::move(p)); });
}

// One runner per step, in CliCommand order, taken from the rows.
extern const std::array<StepRunner, kStepCount> STEP_RUNNERS;

}  // namespace kest
