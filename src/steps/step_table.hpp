#pragma once
// How a step plugs into the dispatcher: a plan builder and an execute body,
// between which the dispatcher applies the gate. They are named in the step's
// row (subcommands/subcommands.def).

#include <array>
#include <string_view>
#include <utility>
#include <variant>

#include "cli/cli.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"
#include "platform/folder_lock.hpp"
#include "steps/gate_apply.hpp"
#include "steps/step_context.hpp"

namespace kest {

using StepRunner = StepOutcome (*)(const CliCommand&, const StepContext&);

template <class R>
using PlanBuilder = Result<Plan> (*)(const R&, const StepContext&);
template <class R>
using ExecuteStep = Result<Json> (*)(const R&, const StepContext&, Plan);

// The project's lock for a run of `step` that may write the project (its
// row says `writes`, and the run is no dry run nor a gated step without
// --confirm, which only plan); an empty lock for any other run.
Result<FolderLock> step_project_lock(std::string_view step, const StepContext& ctx);

// A step whose plan builder and execute body meet at the dispatcher's gate.
// The project's lock is taken before the plan is made, since the plan reads
// what the execute body then changes, and held until the step returns.
template <class R, PlanBuilder<R> Build, ExecuteStep<R> Execute>
StepOutcome planned_step(const CliCommand& command, const StepContext& ctx) {
  const R& args = std::get<R>(command);
  KEST_TRY_LET(lock, step_project_lock(cli_command_name_of<R>, ctx));
  KEST_TRY_LET(plan, Build(args, ctx));
  return gate_apply(cli_command_name_of<R>, std::move(*plan), ctx,
                    [&](Plan p) { return Execute(args, ctx, std::move(p)); });
}

// One runner per step, in CliCommand order, taken from the rows.
extern const std::array<StepRunner, kStepCount> STEP_RUNNERS;

}  // namespace kest
