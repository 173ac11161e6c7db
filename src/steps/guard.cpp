#include "steps/guard.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <variant>

#include "proc/interrupt.hpp"
#include "proc/proc.hpp"
#include "project/git_query.hpp"
#include "project/git_tree.hpp"
#include "steps/bump_leftovers.hpp"
#include "steps/history_secrets.hpp"
#include "steps/scan_secrets.hpp"

namespace kest {

namespace {

Action dry_run_blocked() { return action_skip("registry dry run", "the manifest blocks publishing"); }

// A push stopped by a signal or killed at its deadline may have updated
// origin's ref before it ended (origin's post-receive hook runs after the
// update, and the client waits for it): origin is asked, and the answer says
// what it holds. A push that landed is added to `ran`.
void judge_stopped_push(const StepContext& ctx, const Cmd& cmd, const std::string& commit, StepError& err, Json& ran) {
  const std::string display = proc_display_command(cmd);
  const bool stopped = err.code == ErrorCode::E_TIMEOUT ||
                       (interrupt_is(err) && interrupt_stopped_while_running(display));
  const auto ref = git_pushed_ref(cmd);
  if (!stopped || !ref || commit.empty()) return;
  const auto on_origin = git_ls_remote_ref_after_stop(ctx.root, *ref, ctx.logger);
  if (!on_origin) {
    err.message += "; the push may have gone through: run `git ls-remote origin " + *ref +
                   "` to see whether origin has it";
  } else if (*on_origin == commit) {
    err.message += "; origin has " + *ref + " at " + commit.substr(0, 7) + " all the same: the push went through";
    ran.push_back(display);
  } else {
    err.message += "; origin does not have " + *ref + " at " + commit.substr(0, 7) + ": the push did not go through";
  }
}

}  // namespace

Result<bool> guard_preconditions(const StepContext& ctx, const Registry& registry, bool allow_dirty,
                                 std::vector<Action>& actions, FindingList sent) {
  KEST_TRY_LET(work_tree, git_is_work_tree(ctx.root, ctx.logger));
  if (!*work_tree) {
    if (auto enclosed = git_refuse_enclosed(ctx.root, ctx.logger)) return std::move(*enclosed);
    return StepError(ErrorCode::E_PRECONDITION, "no commits yet; run `kest commit` first");
  }
  KEST_TRY_LET(has_head, git_has_head(ctx.root, ctx.logger));
  if (!*has_head) return StepError(ErrorCode::E_PRECONDITION, "no commits yet; run `kest commit` first");

  // A work tree from here on: the questions below need not ask again.
  KEST_TRY_LET(dirty, git_dirty_paths(ctx.root, true, ctx.logger));
  // What an interrupted kest run left behind is no change of the user's,
  // and `kest commit` leaves it out: "commit them first" cannot help there.
  const auto leftovers = replace_leftover_paths(ctx.root, *dirty);
  std::erase_if(*dirty, [&](const std::string& path) {
    return std::find(leftovers.begin(), leftovers.end(), path) != leftovers.end();
  });
  std::optional<BumpLeftovers> judged;
  if (!leftovers.empty() && !allow_dirty) {
    judged = bump_leftovers_judge(ctx.root, &registry, leftovers);
    // An unfinished bump comes first: it explains a changed CHANGELOG.md,
    // which committed alone would be half of it.
    if (auto at_risk = bump_leftovers_at_risk(*judged))
      return StepError(ErrorCode::E_DIRTY_TREE, std::move(*at_risk), Json{{"files", leftovers}});
  }
  if (!dirty->empty() && !allow_dirty) {
    return StepError(ErrorCode::E_DIRTY_TREE,
                     "the working tree has uncommitted changes; commit them first or pass --allow-dirty",
                     Json{{"files", *dirty}});
  }
  if (judged) return StepError(ErrorCode::E_DIRTY_TREE, bump_leftovers_remedy(*judged), Json{{"files", leftovers}});

  KEST_TRY_LET(report, scan_commit_files(ctx.root, true, ctx.logger));
  scan_report_put_first(*report, std::move(sent));
  if (auto refused = scan_findings_error(*report)) return std::move(*refused);

  // Built apart and appended last, so a failure below leaves the caller's
  // list as it was.
  std::vector<Action> added;
  added.push_back(action_skip(std::string(kSecretScanAction), scan_passed_reason(*report)));

  std::error_code ec;
  const bool has_manifest = std::filesystem::is_regular_file(ctx.root / registry.manifest_file(), ec);
  bool dry_run = false;
  if (has_manifest) {
    KEST_TRY_LET(manifest, registry.read_manifest(ctx.root));
    dry_run = manifest->publishable;
  }
  if (dry_run) {
    // Shown only: the package inspection runs them before anything goes public.
    for (const auto& cmd : registry.dry_run_cmds(ctx.root))
      added.push_back(RunAction{proc_display_command(cmd), "registry dry run must pass first"});
  } else {
    added.push_back(dry_run_blocked());
  }
  for (auto& action : added) actions.push_back(std::move(action));
  return dry_run;
}

Json guard_warnings(const Plan& plan) {
  Json warnings = Json::array();
  for (const Action& action : plan.actions) {
    const auto* skip = std::get_if<SkipAction>(&action);
    if (!skip) continue;
    const bool noted = skip->what == kSecretScanAction ? skip->reason != kScanPassed
                                                       : skip->what == kHistorySecretsAction ||
                                                             skip->what == kHistoryNotScannedAction;
    if (noted) warnings.push_back(skip->what + ": " + skip->reason);
  }
  return warnings;
}

Result<Json> guard_run_all(const StepContext& ctx, const std::vector<Cmd>& cmds, const std::string& pushed_commit) {
  Json ran = Json::array();
  for (const auto& cmd : cmds) {
    auto run = proc_run_checked(cmd, ctx.logger);
    if (!run) {
      StepError err = std::move(run).error();
      judge_stopped_push(ctx, cmd, pushed_commit, err, ran);
      Json details = err.details && err.details->is_object() ? std::move(*err.details) : Json::object();
      details["completed"] = std::move(ran);
      err.details = std::move(details);
      return err;
    }
    ran.push_back(proc_display_command(cmd));
  }
  return ran;
}

}  // namespace kest
