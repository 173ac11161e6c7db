/*
 * Turns the folder's state into one commit, or into the answer that there is nothing to commit.
 * commit_preconditions settles the message, the leftovers and the refusals; commit_build_plan
 * turns its result into actions for display, and commit_execute calls it again before it touches
 * the repository. Execution takes one thing from the plan: whether the commit was skipped. After
 * that the order is package inspection, `git init`, staging, a look at the index, then the commit.
 */
#include "steps/commit.hpp"

#include <variant>

#include "proc/proc.hpp"
#include "project/git_query.hpp"
#include "project/git_tree.hpp"
#include "project/history_scan.hpp"
#include "registry/registry.hpp"
#include "steps/argument_text.hpp"
#include "steps/bump_leftovers.hpp"
#include "steps/package_inspection.hpp"
#include "steps/scan_secrets.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInitialMessage = "Initial commit";
constexpr std::string_view kNothingToCommit = "nothing to commit";

Cmd git_init(const fs::path& folder) { return git_command(folder, {"init", "-b", "main"}); }
// Everything, but the files an interrupted replacement left behind.
Cmd git_add_all(const fs::path& folder, const std::vector<std::string>& leftovers) {
  Cmd cmd = git_command(folder, {"add", "-A"});
  if (leftovers.empty()) return cmd;
  cmd.args.emplace_back("--");
  // `exclude` takes the path out of what `-A` would stage, and `literal` keeps characters such as
  // `*` or `[` in a file name from acting as a pattern: `a[1].tmp` is left out, `a1.tmp` is still
  // staged.
  for (const auto& path : leftovers) cmd.args.push_back(":(exclude,literal)" + path);
  return cmd;
}

Cmd git_commit(const fs::path& folder, const std::string& message) {
  return git_command(folder, {"commit", "--quiet", "-m", message});
}

// Whether the project's manifest exists and allows publishing.
Result<bool> project_publishable(const Commit& args, const fs::path& folder) {
  KEST_TRY_LET(registry, registry_select(args.registry, folder));
  std::error_code ec;
  // With `ec` a failed file query does not throw; it counts as having no manifest. A manifest that
  // is there but cannot be read is an error.
  if (!fs::is_regular_file(folder / std::string((*registry)->manifest_file()), ec)) return false;
  KEST_TRY_LET(manifest, (*registry)->read_manifest(folder));
  return manifest->publishable;
}

// "a.txt\nb.txt\n" gives 2: after the last newline the text is empty and the loop ends. A last
// line without a newline is counted too.
std::size_t non_empty_lines(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (!trim_view(text.substr(0, nl)).empty()) ++count;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return count;
}

// Depends on the exact text "commit" that commit_build_plan gives its skip action; change both
// together. The skips for `git init` or the dry run do not match.
bool plan_skips_commit(const Plan& plan) {
  for (const auto& action : plan.actions) {
    const auto* skip = std::get_if<SkipAction>(&action);
    if (skip && skip->what == "commit") return true;
  }
  return false;
}

Json nothing_to_commit() { return Json{{"committed", false}, {"reason", kNothingToCommit}}; }

}  // namespace

Result<CommitPreconditions> commit_preconditions(const Commit& args, const StepContext& ctx) {
  if (args.message) KEST_TRY(argument_text_check("message", *args.message));
  const fs::path& folder = ctx.root;
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return StepError(ErrorCode::E_NOT_FOUND, utf8_lossy(folder.string()) + " does not exist");

  CommitPreconditions pre;
  KEST_TRY_LET(is_repo, git_is_work_tree(folder, ctx.logger));
  pre.is_repo = *is_repo;
  // `git init` there would nest a second repository inside the first.
  if (!pre.is_repo)
    if (auto enclosed = git_refuse_enclosed(folder, ctx.logger)) return std::move(*enclosed);
  bool has_head = false;
  if (pre.is_repo) {
    KEST_TRY_LET(head, git_has_head(folder, ctx.logger));
    has_head = *head;
  }
  if (has_head) {
    KEST_TRY_LET(dirty, git_dirty_paths(folder, pre.is_repo, ctx.logger));
    pre.clean = dirty->empty();
  }

  // A message of blanks only counts as none. Without one, changes after the first commit are
  // refused, and a repository with no commit yet gets the initial message. A clean repository
  // leaves the message unset, so an unset message implies `clean`.
  if (args.message && !trim_view(*args.message).empty()) {
    pre.message = *args.message;  // used as given, blanks included
  } else if (has_head && !pre.clean) {
    return StepError(ErrorCode::E_INPUT, "--message is required after the first commit");
  } else if (!has_head) {
    pre.message = std::string(kInitialMessage);
  }

  KEST_TRY_LET(identity, git_identity(folder, ctx.logger));
  if (!*identity)
    return StepError(ErrorCode::E_PRECONDITION,
                     "git identity is not set; run `git config --global user.name` and `user.email` yourself");

  // Also fills pre.leftovers, which the interrupted-bump check below and later the staging command
  // rely on.
  KEST_TRY_LET(report, scan_commit_files(folder, pre.is_repo, ctx.logger, &pre.leftovers));
  // The message goes into the history with the files, and is read by the
  // same rules (as the scan of what a push publishes reads it again). Its
  // findings come first, so that a flood in the files cannot hide them.
  if (pre.message) {
    FindingList findings;
    secrets_scan_text(*pre.message, std::string(kCommitMessagePath), findings);
    scan_report_put_first(*report, std::move(findings));
  }
  if (auto refused = scan_findings_error(*report)) return std::move(*refused);
  // Committed now, an interrupted bump's work would go in by halves: its
  // notes without its version, or its version without its notes.
  if (!pre.leftovers.empty()) {
    // A registry that cannot be selected becomes null here instead of ending the step;
    // project_publishable below makes the same selection and returns its error.
    const auto registry = registry_select(args.registry, folder);
    const auto judged = bump_leftovers_judge(folder, registry ? *registry : nullptr, pre.leftovers);
    if (auto at_risk = bump_leftovers_at_risk(judged))
      return StepError(ErrorCode::E_PRECONDITION, std::move(*at_risk), Json{{"files", pre.leftovers}});
  }
  // The commit plan leaves plan.cmds empty, so the length check in gate_apply does not see this
  // command. Checked here, an overlong message is refused before `git init` or staging changes
  // anything.
  if (pre.message) KEST_TRY(proc_check_command_length(git_commit(folder, *pre.message)));
  pre.scan_reason = scan_passed_reason(*report);

  KEST_TRY_LET(publishable, project_publishable(args, folder));
  pre.publishable = *publishable;
  return pre;
}

Result<Plan> commit_build_plan(const Commit& args, const StepContext& ctx) {
  KEST_TRY_LET(pre, commit_preconditions(args, ctx));
  Plan plan;
  if (pre->is_repo)
    plan.actions.push_back(action_skip("git init", "already a git repository"));
  else
    plan.actions.push_back(RunAction{proc_display_command(git_init(ctx.root)), "create the repository on branch main"});
  if (pre->clean) {
    plan.actions.push_back(action_skip("commit", "nothing to commit; the working tree is clean"));
    return plan;
  }
  plan.actions.push_back(action_skip(std::string(kSecretScanAction), pre->scan_reason));
  if (pre->publishable) {
    KEST_TRY_LET(registry, registry_select(args.registry, ctx.root));
    for (const auto& cmd : (*registry)->dry_run_cmds(ctx.root))
      plan.actions.push_back(RunAction{proc_display_command(cmd), "registry dry run must pass before committing"});
  } else {
    plan.actions.push_back(action_skip("registry dry run", "no publishable manifest"));
  }
  for (const auto& path : pre->leftovers)
    plan.actions.push_back(action_skip(path, "left behind by an interrupted kest run; not staged"));
  // Shown only: the execute body settles the message again.
  plan.actions.push_back(RunAction{proc_display_command(git_add_all(ctx.root, pre->leftovers)), "stage all changes"});
  plan.actions.push_back(
      RunAction{proc_display_command(git_command(ctx.root, {"commit", "-m", pre->message.value_or("")})), "commit"});
  return plan;
}

Result<Json> commit_execute(const Commit& args, const StepContext& ctx, Plan plan) {
  if (plan_skips_commit(plan)) return nothing_to_commit();
  // Asked again because the folder may have changed since planning: the scan, the message and the
  // leftovers must fit what is staged below.
  KEST_TRY_LET(pre, commit_preconditions(args, ctx));
  const fs::path& folder = ctx.root;

  if (pre->publishable) {
    KEST_TRY_LET(registry, registry_select(args.registry, folder));
    // Comes before `git init` and staging, so a failed inspection leaves the index as it was.
    KEST_TRY_LET(inspection, inspect_package(**registry, folder, ctx));
  }
  if (!pre->is_repo) {
    KEST_TRY(proc_run_checked(git_init(folder), ctx.logger));
  }
  KEST_TRY(proc_run_checked(git_add_all(folder, pre->leftovers), ctx.logger));

  // Exit code 1 is the normal answer "something is staged", so this uses proc_run, not
  // proc_run_checked. Only 0 without a timeout means an empty commit; after another failure the
  // commands below go on and report their own errors.
  KEST_TRY_LET(staged, proc_run(git_command(folder, {"diff", "--cached", "--quiet"}), ctx.logger));
  // A clean tree that planning did not see (or ignored files only) ends here.
  if (staged->code == 0 && !staged->timed_out) return nothing_to_commit();
  if (!pre->message) return nothing_to_commit();

  // Counted before the commit, since afterwards the index equals HEAD and the list would be empty.
  // A cut-off listing would give too low a count, hence the demand for the whole output.
  const Cmd changed = cmd_as_listing(git_command(folder, {"diff", "--cached", "--name-only"}));
  KEST_TRY_LET(names, proc_run_checked(changed, ctx.logger));
  KEST_TRY(proc_require_whole_stdout(changed, *names));
  const std::size_t files_changed = non_empty_lines(names->stdout_text);

  const std::string& message = *pre->message;
  KEST_TRY(proc_run_checked(git_commit(folder, message), ctx.logger));
  KEST_TRY_LET(head, proc_run_checked(git_command(folder, {"rev-parse", "HEAD"}), ctx.logger));
  KEST_TRY_LET(branch, proc_run_checked(git_command(folder, {"branch", "--show-current"}), ctx.logger));

  // Committed without the plan being read: files the scan could not read
  // are named here too.
  Json warnings = Json::array();
  if (pre->scan_reason != kScanPassed) warnings.push_back(std::string(kSecretScanAction) + ": " + pre->scan_reason);
  return Json{{"branch", trim(branch->stdout_text)},
              {"commit", trim(head->stdout_text)},
              {"committed", true},
              {"files_changed", files_changed},
              {"message", message},
              {"registry_dry_run", pre->publishable},
              {"warnings", std::move(warnings)}};
}

}  // namespace kest
