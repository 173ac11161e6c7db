#include "steps/step_table.hpp"

#include <type_traits>

#include "project/project_lock.hpp"

// The module of every step whose row names a runner.
#include "steps/add_workflows.hpp"
#include "steps/bump.hpp"
#include "steps/check_names.hpp"
#include "steps/checks.hpp"
#include "steps/commit.hpp"
#include "steps/create_repo.hpp"
#include "steps/inspect.hpp"
#include "steps/install_tool.hpp"
#include "steps/login.hpp"
#include "steps/preflight.hpp"
#include "steps/publish.hpp"
#include "steps/release.hpp"
#include "steps/scaffold/scaffold.hpp"
#include "steps/scan_secrets.hpp"
#include "steps/trusted_publishing.hpp"
#include "steps/verify.hpp"
#include "steps/watch.hpp"

namespace kest {

namespace {

// The rows' runner column, as runners of their record `Record`. Whether a
// row has none is read off the expression's type: comparing a function's
// address with null is no constant expression in the sanitizer build.
struct RowRunner {
  StepRunner run;
  bool none;
};
#define planned(build_plan, execute) &planned_step<Record, build_plan, execute>
#define own_road nullptr
#define KEST_SUBCOMMAND(record, name, list, cls, project, runner, about)    \
  [] {                                                                      \
    using Record [[maybe_unused]] = record;                                 \
    return RowRunner{runner, std::is_null_pointer_v<decltype(runner)>};     \
  }(),
constexpr auto kRowRunners = std::to_array<RowRunner>({
#include "subcommands/subcommands.def"
});
#undef KEST_SUBCOMMAND
#undef planned
#undef own_road

static_assert(kRowRunners.size() == std::variant_size_v<CliCommand>);
static_assert([] {
  for (std::size_t i = 0; i < kRowRunners.size(); ++i)
    if (kRowRunners[i].none != (kSubcommands[i].runner == RunnerKind::OwnRoad)) return false;
  return true;
}(), "a step row names a runner; only the app's own roads have none");

}  // namespace

Result<FolderLock> step_project_lock(std::string_view step, const StepContext& ctx) {
  const auto row = subcommand_row(step);
  if (!row || row->project != ProjectUse::writes || ctx.dry_run) return FolderLock();
  if (row->cls == GateClass::PublicOrIrreversible && !ctx.confirm) return FolderLock();
  return project_lock_take(ctx.root);
}

const std::array<StepRunner, kStepCount> STEP_RUNNERS = [] {
  std::array<StepRunner, kStepCount> runners{};
  for (std::size_t i = 0; i < kStepCount; ++i) runners[i] = kRowRunners[i].run;
  return runners;
}();

}  // namespace kest
