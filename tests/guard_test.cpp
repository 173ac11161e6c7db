/*
 * Tests the checks that run before a publish and the runner that then carries out a plan's
 * commands, using real git repositories and child processes in a sandbox. The precondition tests
 * build a small project, put it into one state, call the guard with a list of actions, and compare
 * both the returned error or flag and what was added to that list. The runner tests pass command
 * lists and check which commands are reported as completed, with marker files showing that nothing
 * ran after a failure. The push test also reads the sandbox's log to count how often origin was
 * asked.
 */
#include "steps/guard.hpp"

#include <gtest/gtest.h>

#include "proc/proc.hpp"
#include "project/git_query.hpp"
#include "support/git.hpp"
#include "support/sandbox.hpp"
#include "support/text_lines.hpp"
#include "support/tokens.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

const std::string kPackageJson = R"({"name":"guarded","version":"1.0.0"})";
// Compared as exact text with the planned action, so a change in the order or spelling of the
// flags fails the tests that use it.
const std::string kNpmDryRun = "npm publish --dry-run --json --ignore-scripts --access public";

using test::git;

// A project folder "p" whose files are committed.
struct GuardProject {
  // Members are initialised in declaration order: dir is built from box and ctx from dir, so these
  // three must stay in this order.
  test::Sandbox box;
  fs::path dir = box.root() / "p";
  StepContext ctx{dir, Logger{"test", "publish", std::nullopt}, false, false};

  // Passing nullopt leaves package.json out, while passing no argument writes the valid default.
  // With commit false the folder is not even a git repository, because the return comes before
  // `git init`.
  explicit GuardProject(std::optional<std::string> package_json = kPackageJson, bool commit = true) {
    fs::create_directories(dir);
    if (package_json) box.write_file("p/package.json", *package_json);
    box.write_file("p/index.js", "export const x = 1;\n");
    if (!commit) return;
    git(dir, {"init", "--quiet"});
    git(dir, {"add", "-A"});
    git(dir, {"commit", "--quiet", "-m", "first"});
  }
  // The reference outlives the temporary that registry_select returns, so the registry it leads to
  // has to be owned elsewhere.
  const Registry& npm() const { return **registry_select("npm", dir); }
};

// Keeps the order of the list, so comparisons on the result check the sequence of actions as well
// as their content.
std::vector<Json> actions_json(const std::vector<Action>& actions) {
  std::vector<Json> out;
  for (const auto& a : actions) out.push_back(action_to_json(a));
  return out;
}

const Json kSecretScanPassed = {{"kind", "skip"}, {"what", "secret scan"}, {"reason", "passed"}};
const Json kDryRunBlocked = {{"kind", "skip"}, {"what", "registry dry run"}, {"reason", "the manifest blocks publishing"}};

TEST(GuardPreconditions, NoFirstCommitIsRefusedTheSameWayEverywhere) {
  // One entry is there from the start, so the comparison proves that a refusal keeps earlier
  // actions as well as adding none.
  const std::vector<Action> before = {action_skip("earlier", "kept")};
  const auto check = [&](GuardProject& p) {
    std::vector<Action> actions = before;
    auto out = guard_preconditions(p.ctx, p.npm(), false, actions);
    // A failed ASSERT inside the lambda returns from the lambda only, so the remaining cases still
    // run.
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, ErrorCode::E_PRECONDITION);
    EXPECT_EQ(out.error().message, "no commits yet; run `kest commit` first");
    EXPECT_FALSE(out.error().details.has_value());
    EXPECT_EQ(actions_json(actions), actions_json(before));
  };
  {
    SCOPED_TRACE("not a repository");
    GuardProject p(kPackageJson, false);
    check(p);
  }
  {
    SCOPED_TRACE("a repository without a commit");
    GuardProject p(kPackageJson, false);
    git(p.dir, {"init", "--quiet"});
    check(p);
  }
  {
    SCOPED_TRACE("git cannot be started");
    GuardProject p;
    // PATH is narrowed only after the constructor has finished, since the constructor itself needs
    // git to make the commit.
    p.box.set_env("PATH", p.box.bin_dir().string());
    check(p);
  }
}

TEST(GuardPreconditions, DirtyTreeIsRefusedUnlessAllowed) {
  GuardProject p;
  p.box.write_file("p/index.js", "export const x = 2;\n");
  // An untracked file beside a modified one: both count as changes. The space in the name shows
  // that details carry the plain name, without quotes or escapes.
  p.box.write_file("p/new file.js", "export const y = 1;\n");
  std::vector<Action> actions;
  auto refused = guard_preconditions(p.ctx, p.npm(), false, actions);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::E_DIRTY_TREE);
  EXPECT_EQ(refused.error().message,
            "the working tree has uncommitted changes; commit them first or pass --allow-dirty");
  EXPECT_EQ(refused.error().details, (Json{{"files", {"index.js", "new file.js"}}}));
  // The same list goes into the next call, whose exact comparison would fail if the refusal had
  // left an entry behind.
  EXPECT_TRUE(actions.empty());

  // Allowed: the changed files are reported nowhere.
  auto allowed = guard_preconditions(p.ctx, p.npm(), true, actions);
  ASSERT_TRUE(allowed) << allowed.error().message;
  // The returned flag says that a registry dry run is wanted, which a dirty tree does not change
  // once it is allowed.
  EXPECT_TRUE(*allowed);
  EXPECT_EQ(actions_json(actions),
            (std::vector<Json>{kSecretScanPassed,
                               {{"kind", "run"}, {"cmd", kNpmDryRun}, {"purpose", "registry dry run must pass first"}}}));
}

// What a killed bump left behind is no change of the user's, and `kest
// commit` leaves it out: the guard must not answer "commit them first" for
// it, but name it, say what it holds and what to do.
TEST(GuardPreconditions, LeftoversOfAKilledRunAreNamedWithTheirRemedy) {
  GuardProject p;
  // The shell prints its own process id and exits, which gives the id of a process that is already
  // over, as after a killed run.
  auto ended = proc_run(cmd_new("sh", {"-c", "echo $$"}), p.ctx.logger);
  ASSERT_TRUE(ended && ended->succeeded());
  // std::stol drops the newline after the id: output "4711\n" gives package.json.kest-tmp-4711-0.
  const std::string leftover = "package.json.kest-tmp-" + std::to_string(std::stol(ended->stdout_text)) + "-0";
  p.box.write_file("p/" + leftover, R"({"name":"guarded","version":"1.0.1"})");
  std::vector<Action> actions;
  auto refused = guard_preconditions(p.ctx, p.npm(), false, actions);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::E_DIRTY_TREE);
  EXPECT_EQ(refused.error().message,
            "an interrupted `kest bump` left these files behind: new texts of package.json that it never put in "
            "place (`kest commit` leaves them out); compare each with its file, keep what you need, then delete "
            "them");
  EXPECT_EQ(refused.error().details, (Json{{"files", {leftover}}}));

  // The user's own changes come first, named without the leftovers.
  p.box.write_file("p/index.js", "export const x = 2;\n");
  // The leftover is still in place, so this call meets both kinds of file at once. The ordinary
  // change decides the message, and the file list holds index.js alone.
  refused = guard_preconditions(p.ctx, p.npm(), false, actions);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "the working tree has uncommitted changes; commit them first or pass --allow-dirty");
  EXPECT_EQ(refused.error().details, (Json{{"files", {"index.js"}}}));
  EXPECT_TRUE(actions.empty());
  // Allowing a dirty tree lets the leftover pass as well as the user's change.
  EXPECT_TRUE(guard_preconditions(p.ctx, p.npm(), true, actions));
}

TEST(GuardPreconditions, PossibleSecretsInCommitFilesStopIt) {
  GuardProject p;
  p.box.write_file("p/config.js", "const token = \"" + test::fake_github_token() + "\";\n");
  // The token has to be committed: an uncommitted file would be refused as a dirty tree, and the
  // test would not reach the secret scan's error.
  git(p.dir, {"add", "-A"});
  git(p.dir, {"commit", "--quiet", "-m", "oops"});
  std::vector<Action> actions;
  auto out = guard_preconditions(p.ctx, p.npm(), false, actions);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, ErrorCode::E_SECRETS_FOUND);
  // An ASSERT, not an EXPECT, because the next lines dereference the optional details.
  ASSERT_TRUE(out.error().details);
  EXPECT_EQ((*out.error().details)["findings"][0]["file"], "config.js");
  EXPECT_EQ((*out.error().details)["findings"][0]["line"], 1);
  EXPECT_TRUE(actions.empty());
}

TEST(GuardPreconditions, DryRunIsPlannedOnlyForAPublishableManifest) {
  struct Case {
    std::string name;
    std::optional<std::string> package_json;
    // The flag the guard is expected to return: true only when the manifest lets the package be
    // published.
    bool dry_run;
    std::vector<Json> actions;
  };
  // Built the same way as the entry the guard adds: the command is shown as one display string,
  // together with the reason for it.
  const Json planned_dry_run = {{"kind", "run"}, {"cmd", kNpmDryRun}, {"purpose", "registry dry run must pass first"}};
  const std::vector<Case> cases = {
      {"publishable", kPackageJson, true, {kSecretScanPassed, planned_dry_run}},
      {"private", R"({"name":"guarded","version":"1.0.0","private":true})", false, {kSecretScanPassed, kDryRunBlocked}},
      {"no manifest", std::nullopt, false, {kSecretScanPassed, kDryRunBlocked}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GuardProject p(c.package_json);
    Plan plan;
    // One command is queued beforehand, so the size check below would notice both an added and a
    // removed command.
    plan.cmds.push_back(cmd_new("true", {}));
    auto out = guard_preconditions(p.ctx, p.npm(), false, plan.actions);
    // A private or absent manifest is no error here: the guard succeeds, returns false and records
    // why the dry run is skipped.
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, c.dry_run);
    EXPECT_EQ(actions_json(plan.actions), c.actions);
    EXPECT_EQ(plan.cmds.size(), 1u);  // the dry run is shown, never queued
  }
}

TEST(GuardPreconditions, MalformedManifestFailsWithItsReadError) {
  // The JSON ends after the colon. It is committed like a valid manifest, so the tree is clean and
  // the read error is what comes back.
  GuardProject p("{\"name\": ");
  std::vector<Action> actions;
  auto out = guard_preconditions(p.ctx, p.npm(), false, actions);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, ErrorCode::E_PRECONDITION);
  // Only the start is compared, as the rest is the detail of the parse failure. The prefix also
  // tells this error from the missing commit, which has the same code.
  EXPECT_TRUE(out.error().message.starts_with("package.json is not valid JSON: ")) << out.error().message;
  EXPECT_TRUE(actions.empty());
}

// ---- guard_run_all ---------------------------------------------------------

TEST(GuardRunAll, StopsAtTheFirstFailureAndSaysWhatCompleted) {
  test::Sandbox box;
  const StepContext ctx{box.root(), Logger{"test", "release", std::nullopt}, true, false};
  // Created by a `touch` placed after the failing command, so its absence shows that the run
  // stopped in time.
  const auto marker = box.root() / "third-ran";

  // Nothing to run counts as success and gives an empty array, not null.
  auto ran = guard_run_all(ctx, {});
  ASSERT_TRUE(ran);
  EXPECT_EQ(*ran, Json::array());

  // The second command has an argument with spaces, which the completed list shows in quotes so
  // that its bounds stay visible.
  const std::vector<Cmd> all_pass = {cmd_new("true", {}), cmd_new("sh", {"-c", "echo two words"})};
  ran = guard_run_all(ctx, all_pass);
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_EQ(*ran, (Json{"true", "sh -c \"echo two words\""}));

  const std::vector<Cmd> second_fails = {cmd_new("true", {}), cmd_new("sh", {"-c", "echo broke >&2; exit 1"}),
                                         cmd_new("touch", {marker.string()})};
  ran = guard_run_all(ctx, second_fails);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().code, ErrorCode::E_COMMAND_FAILED);
  EXPECT_EQ(ran.error().message, "`sh -c \"echo broke >&2; exit 1\"` exited with Some(1)");
  // The failing command's stderr is reported without its final newline, and completed names only
  // the command before it.
  EXPECT_EQ(ran.error().details, (Json{{"output", "broke"}, {"completed", {"true"}}}));
  EXPECT_FALSE(fs::exists(marker));

  // A program that cannot be started has no output to report, so details name the tool instead.
  // The completed list is present even when it is empty.
  const std::vector<Cmd> missing_first = {cmd_new("kest-no-such-program", {}), cmd_new("touch", {marker.string()})};
  ran = guard_run_all(ctx, missing_first);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().code, ErrorCode::E_TOOL_MISSING);
  EXPECT_EQ(ran.error().details, (Json{{"tool", "kest-no-such-program"}, {"completed", Json::array()}}));
  EXPECT_FALSE(fs::exists(marker));

  // The 200 ms limit ends a 30 second sleep. Nothing was printed, so output is an empty string but
  // still there.
  const std::vector<Cmd> times_out = {
      cmd_new("true", {}), cmd_with_timeout(cmd_new("sleep", {"30"}), std::chrono::milliseconds(200))};
  ran = guard_run_all(ctx, times_out);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().code, ErrorCode::E_TIMEOUT);
  EXPECT_EQ(ran.error().message, "`sleep 30` timed out");
  EXPECT_EQ(ran.error().details, (Json{{"output", ""}, {"completed", {"true"}}}));
}

// A push killed at its deadline may have reached origin before it ended
// (origin takes the ref, then its hooks hold the push): origin is asked, and
// the answer says what it holds. The project's pre-push hook holds every
// push here past its deadline; the commit is on origin beforehand (the ref
// landed), or not; an origin that cannot be asked leaves it open.
TEST(GuardRunAll, APushKilledAtItsDeadlineIsCheckedOnOrigin) {
  test::Sandbox box;
  const auto dir = box.git_project("p");
  box.add_github_origin(dir, "acme", "demo");
  // rev-parse ends its line with a newline, which has to go before the id can be compared or cut
  // to seven characters.
  const std::string commit = trim_to_string(box.git(dir, {"rev-parse", "HEAD"}));
  // Git runs pre-push before it sends anything, so a push held here never updates origin by
  // itself. With exec, sleep takes the shell's place and no child is left behind it.
  const auto hook = box.write_file("p/.git/hooks/pre-push", "#!/bin/sh\nexec sleep 600\n");
  // Git ignores a hook that is not executable, and the push would then finish before its deadline.
  fs::permissions(hook, fs::perms::owner_all);
  const StepContext ctx{dir, logger_new("release"), true, false};
  const Cmd push = cmd_with_timeout(git_command(dir, {"push", "origin", git_push_refspec(RefKind::branch, "main")}),
                                    std::chrono::seconds(1));
  const std::string display = proc_display_command(push);
  const auto marker = box.root() / "next-ran";
  const std::vector<Cmd> cmds = {cmd_new("true", {}), push, cmd_new("touch", {marker.string()})};
  // The name ending in ^{} asks for the commit behind an annotated tag. For a branch it matches
  // nothing, but it is part of the logged command and so of this text.
  const std::string ls_remote = "git ls-remote origin refs/heads/main refs/heads/main^{}";
  // Counts the matching runs and then deletes the log, so each result covers only what happened
  // since the last call. Call it once after each guarded run, or the counts add up.
  const auto asked_origin = [&] {
    std::size_t asked = 0;
    for (const auto& run : test::log_events(box, "run")) asked += run["cmd"] == ls_remote ? 1 : 0;
    fs::remove(box.log_file());
    return asked;
  };

  auto ran = guard_run_all(ctx, cmds, commit);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().code, ErrorCode::E_TIMEOUT);
  EXPECT_EQ(ran.error().message, "`" + display + "` timed out; origin does not have refs/heads/main at " +
                                     commit.substr(0, 7) + ": the push did not go through");
  EXPECT_EQ(ran.error().details->at("completed"), Json::array({"true"}));
  EXPECT_EQ(asked_origin(), 1u);

  // --no-verify skips the sleeping hook, so this push lands and origin holds the commit before the
  // guarded push starts.
  box.git(dir, {"push", "--no-verify", "--quiet", "origin", "main"});
  ran = guard_run_all(ctx, cmds, commit);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().code, ErrorCode::E_TIMEOUT);
  EXPECT_EQ(ran.error().message, "`" + display + "` timed out; origin has refs/heads/main at " + commit.substr(0, 7) +
                                     " all the same: the push went through");
  // The push counts as completed although it was killed, because origin has the commit. The
  // command after it still does not run.
  EXPECT_EQ(ran.error().details->at("completed"), (Json{"true", display}));
  EXPECT_EQ(asked_origin(), 1u);

  // Origin takes pushes but answers no listing.
  box.git(dir, {"config", "remote.origin.uploadpack", "false"});
  // ls-remote is now answered by the program `false` and fails, so the message leaves the outcome
  // open and the push stays out of the completed list.
  ran = guard_run_all(ctx, cmds, commit);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, "`" + display +
                                     "` timed out; the push may have gone through: run `git ls-remote origin "
                                     "refs/heads/main` to see whether origin has it");
  EXPECT_EQ(ran.error().details->at("completed"), Json::array({"true"}));
  // A question that fails is not asked again.
  EXPECT_EQ(asked_origin(), 1u);

  // Without the plan's commit (a step that pushes nothing of its own), or
  // for another command, origin is not asked.
  ran = guard_run_all(ctx, cmds);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().message, "`" + display + "` timed out");
  EXPECT_EQ(asked_origin(), 0u);
  // One check covers all four runs above, since a marker made by any of them would still be there.
  EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace kest
