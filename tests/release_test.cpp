// `kest release` end to end: real git with a GitHub-shaped bare origin, the
// fake GitHub for `gh release view` / `gh release create`. Tags are never
// moved and pushes never forced: every refusal leaves origin's refs exactly
// as they were.

#include "steps/release.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>

#include "support/fake_github.hpp"
#include "support/process_ids.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "support/test_platform.hpp"
#include "support/tokens.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;
using Argvs = std::vector<std::vector<std::string>>;

const std::string kNotes = "### Added\n\n- first \"release\"";
const std::string kChangelog =
    "# Changelog\n\n## [Unreleased]\n\n## [1.2.30] - 2026-02-01\n\n- not this one\n\n## [1.2.3] - 2026-01-01\n\n" +
    kNotes + "\n\n[1.2.3]: https://example.test/1.2.3\n";
const std::string kMarker = "# kest:creates-github-release\nname: release\n";

std::string head(const test::Sandbox& box, const fs::path& dir, const std::string& rev = "HEAD") {
  auto id = box.git(dir, {"rev-parse", rev});
  return id.substr(0, id.find('\n'));
}

void commit_all(const test::Sandbox& box, const fs::path& dir, const std::string& message) {
  box.git(dir, {"add", "--all"});
  box.git(dir, {"commit", "--quiet", "-m", message});
}

struct Project {
  fs::path dir;
  fs::path bare;
};

// A committed repository-only npm project at version 1.2.3 with a changelog,
// whose origin is github.com/acme/demo (empty).
Project release_project(const test::Sandbox& box, const std::string& changelog = kChangelog,
                        const std::string& folder = "p") {
  const auto dir = box.git_project(folder);
  box.write_file(folder + "/package.json", R"({"name": "demo", "version": "1.2.3", "private": true})" "\n");
  if (!changelog.empty()) box.write_file(folder + "/CHANGELOG.md", changelog);
  commit_all(box, dir, "release 1.2.3");
  return {dir, box.add_github_origin(dir, "acme", "demo")};
}

// Origin's `hook` holds every tag push: it writes its own id and its
// parent's (git receive-pack) to `ids`, then runs the shell line `hold`.
// The pre-receive hook holds it before origin takes the tag, the
// post-receive hook after.
void hold_tag_pushes(test::Sandbox& box, const fs::path& bare, const fs::path& ids, const std::string& hold,
                     const std::string& hook_name = "pre-receive") {
  const auto hook = box.write_file(bare / "hooks" / hook_name,
                                   "#!/bin/sh\n"
                                   "while read -r old new ref; do\n"
                                   "  case \"$ref\" in refs/tags/*)\n"
                                   "    echo $$ $PPID > \"$KEST_TEST_HOOK_IDS.tmp\" && mv \"$KEST_TEST_HOOK_IDS.tmp\" "
                                   "\"$KEST_TEST_HOOK_IDS\"\n"
                                   "    " + hold + ";;\n"
                                   "  esac\n"
                                   "done\n");
  fs::permissions(hook, fs::perms::owner_all);
  box.set_env("KEST_TEST_HOOK_IDS", ids.string());
}

const std::string kTagPush = "git push origin refs/tags/v1.2.3:refs/tags/v1.2.3";

// The error of `kest release --confirm` stopped with SIGINT once origin's
// hook holds the tag push (it has written `hook_pid`).
Json release_stopped_at_tag_push(const Project& p, const fs::path& hook_pid) {
  auto run = test::run_kest_signalled({"release", "--confirm"}, [&] { return fs::exists(hook_pid); }, SIGINT,
                                      {.cwd = p.dir});
  EXPECT_EQ(run.code, 1) << run.stdout_text;
  return run.json()["error"];
}

// Every ref file and the packed refs of a repository, byte for byte.
std::map<std::string, std::string> refs_snapshot(const fs::path& git_dir) {
  std::map<std::string, std::string> refs;
  for (const auto& entry : fs::recursive_directory_iterator(git_dir / "refs"))
    if (entry.is_regular_file()) refs[fs::relative(entry.path(), git_dir).string()] = test::read_file(entry.path());
  if (fs::exists(git_dir / "packed-refs")) refs["packed-refs"] = test::read_file(git_dir / "packed-refs");
  return refs;
}

Json skip_action(const std::string& what, const std::string& reason) {
  return {{"kind", "skip"}, {"what", what}, {"reason", reason}};
}

std::vector<std::string> release_create_argv() {
  return {"release", "create", "v1.2.3", "-R", "acme/demo", "--verify-tag", "--title", "v1.2.3", "--notes", kNotes};
}

TEST(ReleaseStep, FirstReleaseThenNothingLeft) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto p = release_project(box);
  const std::string commit = head(box, p.dir);
  const std::string short_id = commit.substr(0, 7);

  auto dry = test::run_kest({"release", "--dry-run"}, {.cwd = p.dir});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  const Json plan = dry.json()["data"]["plan"];
  EXPECT_EQ(plan["actions"],
            (Json::array({skip_action("secret scan", "passed"),
                          skip_action("registry dry run", "the manifest blocks publishing"),
                          {{"kind", "run"}, {"cmd", "git push origin refs/heads/main:refs/heads/main"}, {"purpose", "push main (never forced)"}},
                          {{"kind", "run"},
                           {"cmd", "git tag -a v1.2.3 -m \"Release v1.2.3\""},
                           {"purpose", "create annotated tag v1.2.3 at " + short_id}},
                          {{"kind", "run"},
                           {"cmd", "git push origin refs/tags/v1.2.3:refs/tags/v1.2.3"},
                           {"purpose", "push tag v1.2.3 (starts the release workflow, if any)"}},
                          {{"kind", "run"},
                           {"cmd", "gh release create v1.2.3 -R acme/demo --verify-tag --title v1.2.3 --notes "
                                   "\"### Added\n\n- first \\\"release\\\"\""},
                           {"purpose", "create the GitHub release for v1.2.3 from CHANGELOG.md"}}})));
  const Json context = {{"branch", "main"},
                        {"commit", commit},
                        {"notes", kNotes},
                        {"registry_dry_run", false},
                        {"release_by_workflow", false},
                        {"release_url", "https://github.com/acme/demo/releases/tag/v1.2.3"},
                        {"repo", "acme/demo"},
                        {"tag", "v1.2.3"}};
  EXPECT_EQ(plan["context"], context);
  EXPECT_EQ(box.git(p.dir, {"tag", "--list"}), "");

  github.gh().clear_calls();
  auto run = test::run_kest({"release", "--confirm"}, {.cwd = p.dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  Json expected = context;
  expected.erase("notes");
  expected["ran"] = {"git push origin refs/heads/main:refs/heads/main", "git tag -a v1.2.3 -m \"Release v1.2.3\"",
                     "git push origin refs/tags/v1.2.3:refs/tags/v1.2.3",
                     plan["actions"][5]["cmd"]};
  expected["warnings"] = Json::array();
  expected["next"] = "run `kest watch` until the workflow run for this commit finishes";
  EXPECT_EQ(run.json()["data"], expected);
  EXPECT_EQ(github.gh().argvs(),
            (Argvs{{"release", "view", "v1.2.3", "-R", "acme/demo", "--json", "tagName"}, release_create_argv()}));
  EXPECT_EQ(github.release_notes("acme/demo", "v1.2.3"), kNotes);
  EXPECT_EQ(head(box, p.bare, "refs/heads/main"), commit);
  EXPECT_EQ(head(box, p.bare, "refs/tags/v1.2.3^{commit}"), commit);
  EXPECT_EQ(box.git(p.bare, {"cat-file", "-t", "refs/tags/v1.2.3"}), "tag\n");

  // Everything is in place: four skips, nothing runs. origin is asked once
  // for the branch, the tag and the history.
  fs::remove(box.log_file());
  auto again = test::run_kest({"release", "--confirm"}, {.cwd = p.dir});
  ASSERT_EQ(again.code, 0) << again.stdout_text;
  EXPECT_EQ(again.json()["data"]["ran"], Json::array());
  EXPECT_EQ(test::repeated_runs(box.log_file()), std::vector<std::string>{});
}

TEST(ReleaseStep, StoppedHalfwayIsFinishedByARerun) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto p = release_project(box);
  const std::string short_id = head(box, p.dir).substr(0, 7);
  github.gh().on_prefix({"release", "create"}, {.stderr_text = "HTTP 502: Bad Gateway\n", .code = 1}, 1);

  auto failed = test::run_kest({"release", "--confirm"}, {.cwd = p.dir});
  ASSERT_EQ(failed.json()["error"]["code"], "E_COMMAND_FAILED") << failed.stdout_text;
  EXPECT_EQ(failed.json()["error"]["details"]["completed"],
            (Json::array({"git push origin refs/heads/main:refs/heads/main",
                          "git tag -a v1.2.3 -m \"Release v1.2.3\"",
                          "git push origin refs/tags/v1.2.3:refs/tags/v1.2.3"})));
  EXPECT_FALSE(github.has_release("acme/demo", "v1.2.3"));

  github.gh().clear_calls();
  auto rerun = test::run_kest({"release", "--confirm"}, {.cwd = p.dir});
  ASSERT_EQ(rerun.code, 0) << rerun.stdout_text;
  EXPECT_EQ(rerun.json()["data"]["ran"].size(), 1u);
  EXPECT_EQ(github.gh().argvs().back(), release_create_argv());
  EXPECT_EQ(github.release_notes("acme/demo", "v1.2.3"), kNotes);

  auto dry = test::run_kest({"release", "--dry-run"}, {.cwd = p.dir});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  const Json actions = dry.json()["data"]["plan"]["actions"];
  ASSERT_EQ(actions.size(), 6u);
  EXPECT_EQ(actions[2], skip_action("push branch", "origin/main is already at " + short_id));
  EXPECT_EQ(actions[3], skip_action("create tag", "v1.2.3 already points at " + short_id));
  EXPECT_EQ(actions[4], skip_action("push tag", "origin already has v1.2.3 at " + short_id));
  EXPECT_EQ(actions[5], skip_action("GitHub release", "v1.2.3 already has a release"));
}

// Ctrl-C while origin's pre-receive hook holds the tag push: the push is
// stopped with everything it started (the hook too), the answer names it
// and what completed before it, and origin holds exactly that.
TEST(ReleaseStep, InterruptedPushIsStoppedAndTheAnswerSaysWhatCompleted) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto p = release_project(box);
  const std::string commit = head(box, p.dir);
  const auto hook_pid = box.root() / "hook-pid";
  hold_tag_pushes(box, p.bare, hook_pid, "exec sleep 600");

  const Json error = release_stopped_at_tag_push(p, hook_pid);
  EXPECT_EQ(error["code"], "E_COMMAND_FAILED");
  EXPECT_EQ(error["message"], "`" + kTagPush +
                                  "` was stopped: kest was interrupted by SIGINT; origin does not have "
                                  "refs/tags/v1.2.3 at " +
                                  commit.substr(0, 7) + ": the push did not go through");
  EXPECT_EQ(error["details"]["interrupted"], "SIGINT");
  EXPECT_EQ(
      error["details"]["completed"],
      (Json::array({"git push origin refs/heads/main:refs/heads/main", "git tag -a v1.2.3 -m \"Release v1.2.3\""})));

  EXPECT_EQ(head(box, p.bare, "refs/heads/main"), commit);
  EXPECT_EQ(box.git(p.bare, {"tag", "--list"}), "");
  EXPECT_FALSE(github.has_release("acme/demo", "v1.2.3"));
  EXPECT_EQ(github.gh().argvs(), (Argvs{{"release", "view", "v1.2.3", "-R", "acme/demo", "--json", "tagName"}}));
  EXPECT_FALSE(test::process_still_runs(std::atol(test::read_file(hook_pid).c_str())));

  // The stopped push's run line says so; the run's last line is its answer.
  const auto lines = test::log_lines(box.log_file());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["event"], "error");
  EXPECT_EQ(lines.back()["details"], error);
  std::vector<Json> pushes;
  for (const auto& line : lines)
    if (line["event"] == "run" && line["details"]["cmd"] == kTagPush) pushes.push_back(line["details"]);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0]["interrupted"], "SIGINT");
  EXPECT_EQ(pushes[0]["timed_out"], false);
}

// Ctrl-C while origin's post-receive hook holds the tag push: origin took
// the tag before the hook ran. origin is asked after the push is stopped,
// and the answer says the push went through and counts it as completed; a
// rerun finds the tag there and does the rest.
TEST(ReleaseStep, AStoppedPushThatReachedOriginIsCompleted) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto p = release_project(box);
  const std::string commit = head(box, p.dir);
  const auto hook_pid = box.root() / "hook-pid";
  hold_tag_pushes(box, p.bare, hook_pid, "exec sleep 600", "post-receive");

  const Json error = release_stopped_at_tag_push(p, hook_pid);
  EXPECT_EQ(error["code"], "E_COMMAND_FAILED");
  EXPECT_EQ(error["message"], "`" + kTagPush +
                                  "` was stopped: kest was interrupted by SIGINT; origin has "
                                  "refs/tags/v1.2.3 at " +
                                  commit.substr(0, 7) + " all the same: the push went through");
  EXPECT_EQ(error["details"]["completed"], (Json::array({"git push origin refs/heads/main:refs/heads/main",
                                                         "git tag -a v1.2.3 -m \"Release v1.2.3\"", kTagPush})));
  EXPECT_EQ(head(box, p.bare, "refs/tags/v1.2.3^{commit}"), commit);
  EXPECT_FALSE(github.has_release("acme/demo", "v1.2.3"));
  EXPECT_FALSE(test::process_still_runs(std::atol(test::read_file(hook_pid).c_str())));

  fs::remove(p.bare / "hooks" / "post-receive");
  auto rerun = test::run_kest({"release", "--confirm"}, {.cwd = p.dir});
  ASSERT_EQ(rerun.code, 0) << rerun.stdout_text;
  EXPECT_EQ(rerun.json()["data"]["ran"].size(), 1u);
  EXPECT_TRUE(github.has_release("acme/demo", "v1.2.3"));
}

// The question to origin after a stopped push is the one child kest starts
// after a signal, and a second signal stops it too: origin's listing is held
// here (its upload-pack sends the second signal, then waits), so the answer
// can only say that the push may have gone through.
TEST(ReleaseStep, ASecondSignalStopsTheQuestionToOrigin) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto p = release_project(box);
  const auto hook_pid = box.root() / "hook-pid";
  hold_tag_pushes(box, p.bare, hook_pid, "exec sleep 600", "post-receive");
  const auto held = box.root() / "listing-pid";
  // Passes listings through until the hook has run; then stops kest (the
  // first of its parents of that name) a second time, and waits.
  const auto upload_pack = box.write_file("upload-pack",
                                          "#!/bin/sh\n"
                                          "[ -e \"$KEST_TEST_HOOK_IDS\" ] || exec git upload-pack \"$@\"\n"
                                          "echo $$ > \"$KEST_TEST_HELD\"\n"
                                          "pid=$PPID\n"
                                          "while [ \"$pid\" -gt 1 ] && [ \"$(cat /proc/$pid/comm)\" != kest ]; do\n"
                                          "  pid=$(awk '{print $4}' /proc/$pid/stat)\n"
                                          "done\n"
                                          "[ \"$pid\" -gt 1 ] && kill -s INT \"$pid\"\n"
                                          "exec sleep 600\n");
  fs::permissions(upload_pack, fs::perms::owner_all);
  box.set_env("KEST_TEST_HELD", held.string());
  box.git(p.dir, {"config", "remote.origin.uploadpack", upload_pack.string()});

  const Json error = release_stopped_at_tag_push(p, hook_pid);
  EXPECT_EQ(error["message"],
            "`" + kTagPush +
                "` was stopped: kest was interrupted by SIGINT; the push may have "
                "gone through: run `git ls-remote origin refs/tags/v1.2.3` to see whether origin has it");
  EXPECT_EQ(
      error["details"]["completed"],
      (Json::array({"git push origin refs/heads/main:refs/heads/main", "git tag -a v1.2.3 -m \"Release v1.2.3\""})));
  ASSERT_TRUE(fs::exists(held));
  test::KillOnExit leftovers;
  EXPECT_TRUE(test::recorded_processes_end(held, std::chrono::seconds(30), leftovers));
  std::vector<Json> listings;
  for (const auto& line : test::log_lines(box.log_file()))
    if (line["event"] == "run" &&
        line["details"]["cmd"].get<std::string>().starts_with("git ls-remote origin refs/tags"))
      listings.push_back(line["details"]);
  ASSERT_EQ(listings.size(), 1u);
  EXPECT_EQ(listings[0]["interrupted"], "SIGINT");
}

// kest is killed, with its whole process group, while origin's pre-receive
// hook holds the tag push: the push and its hook are stopped, so that the
// tag never lands, not even once the hook would let it through.
TEST(ReleaseStep, AKilledRunsHeldPushNeverLands) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto p = release_project(box);
  test::KillOnExit leftovers;
  const auto ids = box.root() / "hook-ids";
  const auto go = box.root() / "go";
  hold_tag_pushes(box, p.bare, ids, "while [ ! -e \"$KEST_TEST_GO\" ]; do sleep 0.05; done");
  box.set_env("KEST_TEST_GO", go.string());

  auto run = test::run_kest_signalled({"release", "--confirm"}, [&] { return fs::exists(ids); }, SIGKILL,
                                      {.cwd = p.dir});
  EXPECT_EQ(run.stdout_text, "");
  // The hook and git receive-pack, its parent, end; what would have let
  // them through comes too late.
  EXPECT_TRUE(test::recorded_processes_end(ids, std::chrono::seconds(30), leftovers));
  box.write_file(go.filename(), "");
  EXPECT_EQ(box.git(p.bare, {"tag", "--list"}), "");
}

TEST(ReleaseStep, ReleaseWorkflowCreatesTheRelease) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto p = release_project(box);
  box.write_file("p/.github/workflows/release.yml", kMarker);
  commit_all(box, p.dir, "workflow");

  auto dry = test::run_kest({"release", "--dry-run"}, {.cwd = p.dir});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  EXPECT_EQ(dry.json()["data"]["plan"]["actions"].back(),
            skip_action("GitHub release", "release.yml creates it from CHANGELOG.md with the binaries attached"));
  EXPECT_EQ(dry.json()["data"]["plan"]["context"]["release_by_workflow"], true);

  github.add_release("acme/demo", "v1.2.3");
  dry = test::run_kest({"release", "--dry-run"}, {.cwd = p.dir});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  EXPECT_EQ(dry.json()["data"]["plan"]["actions"].back(),
            skip_action("GitHub release", "v1.2.3 already has a release"));
  EXPECT_EQ(dry.json()["data"]["plan"]["context"]["release_by_workflow"], false);
}

TEST(ReleaseStep, TagsAreNeverMovedAndPushesNeverForced) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto p = release_project(box);
  const std::string old_commit = head(box, p.dir);
  box.git(p.dir, {"push", "--quiet", "origin", "main"});
  box.write_file("p/src.txt", "more\n");
  commit_all(box, p.dir, "more work");
  const std::string head_short = head(box, p.dir).substr(0, 7);

  // A local tag on the old commit.
  box.git(p.dir, {"tag", "-a", "v1.2.3", "-m", "old", old_commit});
  auto before = refs_snapshot(p.bare);
  auto run = test::run_kest({"release", "--confirm"}, {.cwd = p.dir});
  EXPECT_EQ(run.json()["error"]["code"], "E_PRECONDITION") << run.stdout_text;
  EXPECT_EQ(run.json()["error"]["message"], "tag v1.2.3 already exists at " + old_commit.substr(0, 7) +
                                                ", not at HEAD (" + head_short +
                                                "); tags are never moved, so bump the version instead");
  EXPECT_EQ(refs_snapshot(p.bare), before);
  box.git(p.dir, {"tag", "-d", "v1.2.3"});

  // A tag on origin at another commit (pushed from elsewhere).
  box.git(p.bare, {"tag", "v1.2.3", old_commit});
  before = refs_snapshot(p.bare);
  const auto local_before = refs_snapshot(p.dir / ".git");
  run = test::run_kest({"release", "--confirm"}, {.cwd = p.dir});
  EXPECT_EQ(run.json()["error"]["code"], "E_PRECONDITION") << run.stdout_text;
  EXPECT_EQ(run.json()["error"]["message"], "origin already has v1.2.3 at " + old_commit.substr(0, 7) +
                                                ", not at HEAD (" + head_short + "); tags are never moved");
  EXPECT_EQ(refs_snapshot(p.bare), before);
  EXPECT_EQ(refs_snapshot(p.dir / ".git"), local_before);
  for (const auto& argv : github.gh().argvs()) EXPECT_NE(argv[1], "create");

  // origin's branch has a commit this clone lacks: the push is refused by git,
  // never forced, and origin keeps its commit.
  box.git(p.bare, {"tag", "-d", "v1.2.3"});
  const auto other = box.root() / "other";
  box.git(box.root(), {"clone", "--quiet", "https://github.com/acme/demo.git", other.string()});
  box.write_file("other/theirs.txt", "theirs\n");
  commit_all(box, other, "theirs");
  box.git(other, {"push", "--quiet", "origin", "main"});
  before = refs_snapshot(p.bare);
  run = test::run_kest({"release", "--confirm"}, {.cwd = p.dir});
  EXPECT_EQ(run.json()["error"]["code"], "E_COMMAND_FAILED") << run.stdout_text;
  EXPECT_EQ(run.json()["error"]["details"]["completed"], Json::array());
  EXPECT_EQ(refs_snapshot(p.bare), before);
}

// The current branch as git would otherwise read it on `git push origin
// NAME`: "+main" forces main over a colleague's commit, "--mirror" deletes
// origin's tags and rewrites main, "--all" and "--tags" publish what was
// never scanned. Each is refused before anything runs; origin keeps every ref.
TEST(ReleaseStep, BranchNamesGitCouldMisreadAreRefused) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto p = release_project(box);
  box.git(p.dir, {"push", "--quiet", "origin", "main"});
  const auto other = box.root() / "colleague";
  box.git(box.root(), {"clone", "--quiet", "https://github.com/acme/demo.git", other.string()});
  box.write_file("colleague/theirs.txt", "theirs\n");
  commit_all(box, other, "theirs");
  box.git(other, {"tag", "v0.9.0"});
  box.git(other, {"push", "--quiet", "origin", "main", "v0.9.0"});
  const auto origin_before = refs_snapshot(p.bare);

  const std::string plus = "it begins with `+`, which git reads as a forced push";
  const std::string dash = "it begins with `-`, which git reads as an option";
  for (const auto& [branch, reason] : std::vector<std::pair<std::string, std::string>>{
           {"+main", plus}, {"--mirror", dash}, {"--all", dash}, {"--tags", dash}}) {
    SCOPED_TRACE(branch);
    // git checkout -b refuses a leading "-"; symbolic-ref does not.
    if (branch.front() == '+') {
      box.git(p.dir, {"checkout", "--quiet", "-b", branch});
    } else {
      box.git(p.dir, {"update-ref", "refs/heads/" + branch, "HEAD"});
      box.git(p.dir, {"symbolic-ref", "HEAD", "refs/heads/" + branch});
    }
    for (const std::string mode : {"--dry-run", "--confirm"}) {
      auto run = test::run_kest({"release", mode}, {.cwd = p.dir});
      EXPECT_EQ(run.json()["error"]["code"], "E_PRECONDITION") << run.stdout_text;
      EXPECT_EQ(run.json()["error"]["message"], "branch `" + branch + "` cannot be pushed safely: " + reason +
                                                    "; rename the branch (`git branch -m`) and retry");
    }
    EXPECT_EQ(refs_snapshot(p.bare), origin_before);
    EXPECT_EQ(box.git(p.dir, {"tag", "--list"}), "");
    box.git(p.dir, {"symbolic-ref", "HEAD", "refs/heads/main"});
    box.git(p.dir, {"update-ref", "-d", "refs/heads/" + branch});
  }
  for (const auto& argv : github.gh().argvs()) EXPECT_NE(argv[1], "create");
}

// The tag is made from the manifest's version: one git would read as a
// pattern ("v1.2.3*" pushes every matching tag) or not as one ref is refused.
TEST(ReleaseStep, TagNamesGitCouldMisreadAreRefused) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  for (const std::string version : {"1.2.3*", "1.2.3 beta", "1.2.3:refs/heads/main"}) {
    SCOPED_TRACE(version);
    const std::string folder = "p" + std::to_string(version.size());
    const auto dir = box.git_project(folder);
    box.write_file(folder + "/package.json",
                   R"({"name": "demo", "version": ")" + version + R"(", "private": true})" "\n");
    box.write_file(folder + "/CHANGELOG.md", "## [" + version + "]\n\n- notes\n");
    commit_all(box, dir, "release");
    const auto bare = box.add_github_origin(dir, "acme", "demo" + std::to_string(version.size()));
    auto run = test::run_kest({"release", "--confirm"}, {.cwd = dir});
    EXPECT_EQ(run.json()["error"]["code"], "E_PRECONDITION") << run.stdout_text;
    EXPECT_EQ(run.json()["error"]["message"], "tag `v" + version +
                                                  "` cannot be pushed safely: `git check-ref-format --branch` rejects "
                                                  "it; correct the version in the manifest and retry");
    EXPECT_EQ(refs_snapshot(bare), (std::map<std::string, std::string>{}));
    EXPECT_EQ(box.git(dir, {"tag", "--list"}), "");
  }
}

TEST(ReleaseStep, AllowDirtyStillNeedsTheManifestAndChangelogCommitted) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto p = release_project(box);
  box.write_file("p/scratch.txt", "work in progress\n");

  auto run = test::run_kest({"release", "--dry-run", "--allow-dirty"}, {.cwd = p.dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text;

  box.write_file("p/CHANGELOG.md", kChangelog + "\n- more\n");
  box.write_file("p/package.json", R"({"name": "demo", "version": "1.2.4", "private": true})" "\n");
  run = test::run_kest({"release", "--dry-run", "--allow-dirty"}, {.cwd = p.dir});
  EXPECT_EQ(run.json()["error"]["code"], "E_DIRTY_TREE") << run.stdout_text;
  EXPECT_EQ(run.json()["error"]["message"],
            "CHANGELOG.md, package.json has uncommitted changes that the release tag would not hold; commit them "
            "first (--allow-dirty does not cover the manifest or CHANGELOG.md)");
  EXPECT_EQ(run.json()["error"]["details"], (Json{{"files", {"CHANGELOG.md", "package.json"}}}));
}

TEST(ReleaseStep, PlanningRefusals) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  // Before its tag exists `kest bump` refuses to move on from 1.2.3: only the
  // section helps, which a bump to 1.2.3 itself adds.
  const std::string no_notes =
      "CHANGELOG.md has no notes for 1.2.3; add a `## [1.2.3]` section with them (`kest bump --version 1.2.3 "
      "--notes \"...\"` adds one), then commit it";
  struct Case {
    std::string label;
    std::string changelog;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no changelog", "", no_notes},
      {"only 1.2.30", "## [1.2.30]\n\n- x\n", no_notes},
      {"v prefix", "## [v1.2.3]\n\n- x\n", no_notes},
      // The first matching section decides, even when a later one has notes.
      {"empty first section", "## [1.2.3] - 2026-01-01\n\n## 1.2.3\n\n- x\n", no_notes},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto p = release_project(box, c.changelog, "c" + std::to_string(n++));
    auto run = test::run_kest({"release", "--dry-run"}, {.cwd = p.dir});
    EXPECT_EQ(run.json()["error"]["code"], "E_PRECONDITION") << c.label << ": " << run.stdout_text;
    EXPECT_EQ(run.json()["error"]["message"], c.message) << c.label;
  }
  // Released already (its tag exists): the next version needs the bump.
  {
    const auto p = release_project(box, "", "tagged");
    box.git(p.dir, {"tag", "v1.2.3"});
    auto run = test::run_kest({"release", "--dry-run"}, {.cwd = p.dir});
    EXPECT_EQ(run.json()["error"]["message"],
              "CHANGELOG.md has no notes for 1.2.3; run `kest bump` or add a `## [1.2.3]` section")
        << run.stdout_text;
  }

  // No origin; then a detached HEAD, reported only after origin and notes.
  const auto dir = box.git_project("p");
  box.write_file("p/package.json", R"({"name": "demo", "version": "1.2.3", "private": true})" "\n");
  box.write_file("p/CHANGELOG.md", kChangelog);
  commit_all(box, dir, "release");
  auto run = test::run_kest({"release", "--dry-run"}, {.cwd = dir});
  EXPECT_EQ(run.json()["error"]["message"], "no GitHub origin; run `kest create-repo` first") << run.stdout_text;
  box.git(dir, {"checkout", "--quiet", "--detach"});
  run = test::run_kest({"release", "--dry-run"}, {.cwd = dir});
  EXPECT_EQ(run.json()["error"]["message"], "no GitHub origin; run `kest create-repo` first") << run.stdout_text;
  box.add_github_origin(dir, "acme", "demo");
  run = test::run_kest({"release", "--dry-run"}, {.cwd = dir});
  EXPECT_EQ(run.json()["error"]["message"], "HEAD is detached; check out a branch first") << run.stdout_text;
}

// Notes longer than one argument may be: refused when the plan is made,
// before anything is pushed, naming the command and the limit; every rerun
// says the same and still changes nothing.
TEST(ReleaseStep, NotesTooLongForOneCommandAreRefusedBeforeAnyPush) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  std::string notes;
  while (notes.size() < 200 * 1024) notes += "- fixed item " + std::to_string(notes.size()) + "\n";
  const auto p = release_project(box, "# Changelog\n\n## [1.2.3] - 2026-01-01\n\n" + notes);
  const auto origin_refs = refs_snapshot(p.bare);
  for (const auto& flag : {"--dry-run", "--confirm", "--confirm"}) {
    auto run = test::run_kest({"release", flag}, {.cwd = p.dir});
    const Json error = run.json()["error"];
    EXPECT_EQ(error["code"], "E_PRECONDITION") << run.stdout_text.substr(0, 300);
    const std::string message = error["message"];
    EXPECT_TRUE(message.starts_with("`gh release create v1.2.3 -R acme/demo --verify-tag --title v1.2.3 --notes "))
        << message.substr(0, 200);
    EXPECT_TRUE(message.ends_with("is longer than this system can start (one argument holds at most 131071 bytes); "
                                  "nothing was run"))
        << message.substr(message.size() - 200);
    EXPECT_LT(message.size(), 1000u);
  }
  EXPECT_EQ(refs_snapshot(p.bare), origin_refs);
  EXPECT_EQ(box.git(p.dir, {"tag", "--list"}), "");
  for (const auto& argv : github.gh().argvs()) EXPECT_FALSE(argv.size() > 1 && argv[0] == "release" && argv[1] == "create");
}

// A NUL cannot be given to `gh release create`: notes that would hold one
// are refused by bump, and notes that hold one already (a CHANGELOG.md
// written by hand) refuse the release when it is planned, before any push.
// Every rerun says the same and still changes nothing.
TEST(ReleaseStep, NotesHoldingANulAreRefusedBeforeAnyPush) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto p = release_project(box);
  const auto origin_refs = refs_snapshot(p.bare);

  auto bump = test::run_kest({"bump", "--input", R"({"version":"1.2.4","notes":"fixed a\u0000b"})"}, {.cwd = p.dir});
  EXPECT_EQ(bump.json()["error"]["code"], "E_INPUT") << bump.stdout_text;
  EXPECT_EQ(test::read_file(p.dir / "CHANGELOG.md"), kChangelog);

  box.write_file("p/CHANGELOG.md", "# Changelog\n\n## [1.2.3] - 2026-01-01\n\n- fixed a" + std::string(1, '\0') + "b\n");
  commit_all(box, p.dir, "notes by hand");
  for (const auto& flag : {"--dry-run", "--confirm", "--confirm"}) {
    auto run = test::run_kest({"release", flag}, {.cwd = p.dir});
    EXPECT_EQ(run.json()["error"]["code"], "E_PRECONDITION") << run.stdout_text;
    EXPECT_EQ(run.json()["error"]["message"],
              "the notes for 1.2.3 in CHANGELOG.md hold the control character U+0000; remove it and commit the change");
  }
  EXPECT_EQ(refs_snapshot(p.bare), origin_refs);
  EXPECT_EQ(box.git(p.dir, {"tag", "--list"}), "");
  for (const auto& argv : github.gh().argvs()) EXPECT_FALSE(argv.size() > 1 && argv[0] == "release" && argv[1] == "create");
}

// A changelog committed as a link to a device or a FIFO is neither read
// without end nor waited for.
TEST(ReleaseStep, AChangelogThatIsNoFileIsRefused) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto fifo = box.root() / "notes.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int n = 0;
  for (const fs::path& target : {fs::path("/dev/zero"), fifo}) {
    const auto p = release_project(box, "", "p" + std::to_string(n++));
    fs::create_symlink(target, p.dir / "CHANGELOG.md");
    commit_all(box, p.dir, "changelog");
    auto run = test::run_kest({"release", "--dry-run"}, {.cwd = p.dir});
    EXPECT_EQ(run.json()["error"]["code"], "E_IO") << target << ": " << run.stdout_text;
    EXPECT_EQ(run.json()["error"]["message"], "cannot read " + (p.dir / "CHANGELOG.md").string() +
                                                  ": not a regular file");
  }
}

// Secrets in a file version, a commit message and the message of a tag made
// before: shown in the plan, and, when the release is confirmed without
// reading it (as an agent does), named in the result.
TEST(ReleaseStep, SecretsInCommitsOriginLacks) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto p = release_project(box);
  box.git(p.dir, {"push", "--quiet", "origin", "main"});
  const std::string token = test::fake_github_token();
  box.write_file("p/debug.txt", "token = \"" + token + "\"\n");
  commit_all(box, p.dir, "debug");
  const std::string leaked = head(box, p.dir);
  box.git(p.dir, {"rm", "--quiet", "debug.txt"});
  box.git(p.dir, {"commit", "--quiet", "-m", "drop debug\n\nit held " + token});
  const std::string said = head(box, p.dir);
  box.git(p.dir, {"tag", "-a", "v1.2.3", "-m", "release with " + token});
  const std::string tag = head(box, p.dir, "refs/tags/v1.2.3");
  box.write_file("p/logo.bin", std::string("\x89PNG\0\0", 6));
  commit_all(box, p.dir, "logo");

  // A tag at an older commit is refused; at HEAD it is pushed as it is.
  box.git(p.dir, {"tag", "-d", "v1.2.3"});
  box.git(p.dir, {"tag", "-a", "v1.2.3", "-m", "release with " + token});
  const std::string tag_at_head = head(box, p.dir, "refs/tags/v1.2.3");
  ASSERT_NE(tag, tag_at_head);

  const std::string history = leaked.substr(0, 7) + ":debug.txt:1 github_token, " + said.substr(0, 7) +
                              ":(commit message):3 github_token, " + tag_at_head.substr(0, 7) +
                              ":(tag message):1 github_token; they become public with this push: rotate them, or "
                              "rewrite the history first";
  auto run = test::run_kest({"release", "--dry-run"}, {.cwd = p.dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  const Json actions = run.json()["data"]["plan"]["actions"];
  EXPECT_EQ(actions[0], skip_action("secret scan", "passed; 1 file not scanned: logo.bin"));
  EXPECT_EQ(actions[1], skip_action("secrets in earlier commits", history));

  run = test::run_kest({"release", "--confirm"}, {.cwd = p.dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  EXPECT_EQ(run.json()["data"]["warnings"],
            (Json{"secret scan: passed; 1 file not scanned: logo.bin", "secrets in earlier commits: " + history}));
  EXPECT_EQ(head(box, p.bare, "refs/tags/v1.2.3"), tag_at_head);
}

// The notes go to the GitHub release as they are, also from a CHANGELOG.md
// that git ignores (so that no scan of the files sees it): a token in the
// version's section refuses the release while it plans, before gh is asked
// anything and before any push; one in another version's section is not
// sent and refuses nothing.
TEST(ReleaseStep, SecretsInTheNotesRefuseBeforeAnyPush) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const std::string token = test::fake_github_token();
  struct Case {
    std::string label;
    std::string changelog;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"in the version's notes", "## [1.2.3] - 2026-01-01\n\n- first\n- deploy key " + token + "\n", true},
      {"in another version's notes", "## [1.2.3] - 2026-01-01\n\n- first\n\n## [1.2.2]\n\n- key " + token + "\n",
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string folder = "p" + std::to_string(n++);
    const auto p = release_project(box, "", folder);
    box.write_file(folder + "/.gitignore", "CHANGELOG.md\n");
    commit_all(box, p.dir, "ignore the changelog");
    box.write_file(folder + "/CHANGELOG.md", "# Changelog\n\n" + c.changelog);
    github.gh().clear_calls();
    const auto origin_refs = refs_snapshot(p.bare);
    for (const char* flag : {"--dry-run", "--confirm"}) {
      const auto run = test::run_kest({"release", flag}, {.cwd = p.dir});
      EXPECT_EQ(run.stdout_text.find(token), std::string::npos);
      if (!c.refused) {
        EXPECT_EQ(run.code, 0) << run.stdout_text;
        break;  // the dry run shows it can go on
      }
      EXPECT_EQ(run.code, 1) << run.stdout_text;
      EXPECT_EQ(run.json()["error"]["code"], "E_SECRETS_FOUND");
      EXPECT_EQ(run.json()["error"]["message"],
                "1 possible secret(s) in the release notes; take them out of the version's section in CHANGELOG.md");
      EXPECT_EQ(run.json()["error"]["details"]["findings"],
                (Json::array({{{"file", "(release notes)"}, {"kind", "github_token"}, {"line", 2}}})));
    }
    if (!c.refused) continue;
    EXPECT_EQ(github.gh().argvs(), Argvs{});
    EXPECT_EQ(refs_snapshot(p.bare), origin_refs);
    EXPECT_EQ(box.git(p.dir, {"tag", "--list"}), "");
  }
  EXPECT_EQ(test::read_file(box.log_file()).find(token), std::string::npos);
}

TEST(ReleaseStep, FailedPackageInspectionStopsBeforeAnyCommand) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto p = release_project(box);
  // A publishable package: the registry dry run is a condition.
  box.write_file("p/package.json", R"({"name": "demo", "version": "1.2.3"})" "\n");
  commit_all(box, p.dir, "publishable");
  auto npm = box.install_fake("npm");
  npm.otherwise(test::fake_passthrough("npm"));
  npm.on_prefix({"publish", "--dry-run"}, {.stderr_text = "npm error code E403\n", .code = 1});
  box.install_fake("curl").otherwise({.stdout_text = "404"});  // the version is not published

  auto dry = test::run_kest({"release", "--dry-run"}, {.cwd = p.dir});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  EXPECT_EQ(dry.json()["data"]["plan"]["actions"][1],
            (Json{{"kind", "run"},
                  {"cmd", "npm publish --dry-run --json --ignore-scripts --access public"},
                  {"purpose", "registry dry run must pass first"}}));
  EXPECT_EQ(dry.json()["data"]["plan"]["context"]["registry_dry_run"], true);

  const auto before = refs_snapshot(p.bare);
  const auto local_before = refs_snapshot(p.dir / ".git");
  auto run = test::run_kest({"release", "--confirm"}, {.cwd = p.dir});
  EXPECT_EQ(run.json()["error"]["code"], "E_CHECK_FAILED") << run.stdout_text;
  EXPECT_EQ(refs_snapshot(p.bare), before);
  EXPECT_EQ(refs_snapshot(p.dir / ".git"), local_before);
  EXPECT_FALSE(github.has_release("acme/demo", "v1.2.3"));
}

TEST(ReleaseNotes, FirstMatchingSectionBody) {
  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
      {"## [1.2.3] - 2026-01-01\n\n- a\n", "1.2.3", "- a"},
      {"## 1.2.3 - 2026-01-01\r\n\r\n- a\r\n", "1.2.3", "- a"},
      {"## [1.2.30]\n- a\n", "1.2.3", std::nullopt},
      {"## [v1.2.3]\n- a\n", "1.2.3", std::nullopt},
      {"## [1.2.3]\n- a\n[1.2.3]: https://example.test\n", "1.2.3", "- a"},
      {"## [1.2.3]\n\n## [1.2.3]\n- later\n", "1.2.3", std::nullopt},
      {"", "1.2.3", std::nullopt},
  };
  for (const auto& [text, version, expected] : cases) EXPECT_EQ(release_notes(text, version), expected) << text;
}

}  // namespace
}  // namespace kest
