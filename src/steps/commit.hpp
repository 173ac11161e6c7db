#pragma once
// `kest commit`: makes the folder a repository on `main` when needed and
// records one commit of everything, but only after the checks that guard
// publishing: no possible secrets, a configured git identity and, for a
// publishable project, the package inspection with the registry's dry run.
// Never pushes, amends or changes git configuration.

#include <optional>
#include <string>

#include "cli/records.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"
#include "steps/step_context.hpp"

namespace kest {

struct CommitPreconditions {
  std::optional<std::string> message;  // none: nothing to commit and no message given
  bool is_repo = false;
  bool clean = false;  // a first commit exists and git reports no change
  bool publishable = false;
  // Files an interrupted replacement left behind: never staged.
  std::vector<std::string> leftovers;
  std::string scan_reason;  // the secret scan action's reason (scan_passed_reason)
};

Result<CommitPreconditions> commit_preconditions(const Commit& args, const StepContext& ctx);

Result<Plan> commit_build_plan(const Commit& args, const StepContext& ctx);
Result<Json> commit_execute(const Commit& args, const StepContext& ctx, Plan plan);

}  // namespace kest
