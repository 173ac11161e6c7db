// `kest add-workflows` end to end: where privacy comes from (flag, GitHub
// through the fake gh, default), which files are written, and existing
// workflows left byte for byte with a reason that says whether they differ.

#include "steps/add_workflows.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "proc/proc.hpp"
#include "project/git_query.hpp"
#include "registry/cargo/cargo_registry.hpp"
#include "settings.hpp"
#include "support/git.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "support/workflow_check.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

const std::string kCrates(settings::cargo_registry_host);
const std::string kNext = "commit the new files with `kest commit --message \"Add workflows\"`";
// The exact arguments the program must pass to gh. The fake's answers are registered under them
// and its recorded calls compared with them, so a change to the program's jq filter has to be made
// here too.
const std::vector<std::string> kRepoView = {
    "api", "repos/acme/demo", "--jq", "[.full_name, (.private|tostring), .html_url, .default_branch] | join(\"\\t\")"};

// `extra` follows straight after the [package] keys, so a plain key such as `publish = false`
// still belongs to that table, and a new table may come after it.
void write_crate(test::Sandbox& box, std::string_view extra = "") {
  box.write_file("demo/Cargo.toml",
                 "[package]\nname = \"demo\"\nversion = \"0.1.0\"\nedition = \"2021\"\n" + std::string(extra));
  box.write_file("demo/src/lib.rs", "");
}

fs::path demo(const test::Sandbox& box) { return box.root() / "demo"; }

using test::git;

// Gives the project the origin that makes the command ask GitHub. The repository is made first, as
// a remote can only be added to one that exists.
void github_origin(const test::Sandbox& box) {
  git(demo(box), {"init", "-q"});
  box.add_github_origin(demo(box), "acme", "demo");
}

// gh api's answer about the repository, through the real jq filter.
test::FakeReply repo_document(bool private_) {
  return {.run = {"jq", "-r", "{after:--jq}"},
          .stdin_text = Json{{"full_name", "acme/demo"},
                             {"private", private_},
                             {"html_url", "https://github.com/acme/demo"},
                             {"default_branch", "main"}}
                            .dump()};
}

// The text a run should produce, asked of the registry itself so that no copy is kept here. The
// settings match write_crate's manifest without `extra`: named demo, no executable, publishable.
std::string generated(bool release, bool private_) {
  const WorkflowSettings settings{"demo", std::nullopt, private_, true};
  const auto text = release ? cargo_registry().release_workflow(settings) : cargo_registry().ci_workflow(settings);
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : "";
}

// A wrong exit code is reported with both output streams, but does not stop the test: the output
// is still parsed and returned.
Json run_ok(const std::vector<std::string>& args, const fs::path& cwd) {
  const auto run = test::run_kest(args, {.cwd = cwd});
  EXPECT_EQ(run.code, 0) << run.stdout_text << run.stderr_text;
  return run.json();
}

// The plan's action for a file that is left alone. Comparing it as JSON covers the whole object,
// so a key added to the action fails the tests too.
Json skip(std::string_view path, std::string_view reason) {
  return Json{{"kind", "skip"}, {"what", path}, {"reason", reason}};
}

// With neither a flag nor an origin, the first run creates both files. The second finds them,
// creates nothing and still succeeds.
TEST(AddWorkflowsStep, WritesBothThenNothing) {
  test::Sandbox box;
  write_crate(box);
  const Json first = run_ok({"add-workflows"}, demo(box));
  EXPECT_EQ(first["risk"], "medium");
  const Json decisions = {{"private", false},       {"private_from", "default"},
                          {"publish_to_registry", true}, {"registry", kCrates},
                          {"executable", nullptr},  {"runners", "ubuntu-latest, windows-latest"}};
  EXPECT_EQ(first["data"], (Json{{"created", {".github/workflows/ci.yml", ".github/workflows/release.yml"}},
                                 {"skipped_existing", Json::array()},
                                 {"workflows", decisions},
                                 {"next", kNext}}));
  const std::string ci = test::read_file(demo(box) / ".github/workflows/ci.yml");
  const std::string release = test::read_file(demo(box) / ".github/workflows/release.yml");
  EXPECT_EQ(ci, generated(false, false));
  EXPECT_EQ(release, generated(true, false));
  // A publishable crate gets a `publish` job; PrivacyFromGitHub finds `build` in its place under
  // `publish = false`.
  EXPECT_EQ(test::inspect_workflow(release)["jobs"], Json::array({"test", "publish", "github-release"}));

  const Json second = run_ok({"add-workflows"}, demo(box));
  EXPECT_EQ(second["data"]["created"], Json::array());
  EXPECT_EQ(second["data"]["skipped_existing"],
            Json::array({".github/workflows/ci.yml", ".github/workflows/release.yml"}));
  // The advice to commit stays the same though this run created nothing.
  EXPECT_EQ(second["data"]["next"], kNext);
  EXPECT_EQ(test::read_file(demo(box) / ".github/workflows/ci.yml"), ci);
}

TEST(AddWorkflowsStep, ExistingFilesSayWhetherTheyDiffer) {
  test::Sandbox box;
  write_crate(box);
  // Line ends alone do not count as a difference: with "\r\n" for each "\n", ci.yml still gets the
  // plain reason. The real run further down must leave each '\r' in place.
  std::string crlf;
  for (const char c : generated(false, true)) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // Generated for a private repository, as the runs below pass `--private true`, so that the
  // changed title is the only difference.
  std::string changed = generated(true, true);
  // 13 is the length of "name: Release". Were that text gone from the workflow, replace would
  // throw and the test could not pass on an unchanged file.
  changed.replace(changed.find("name: Release"), 13, "name: Shipping");
  box.write_file("demo/.github/workflows/ci.yml", crlf);
  box.write_file("demo/.github/workflows/release.yml", changed);

  const Json dry = run_ok({"add-workflows", "--private", "true", "--dry-run"}, demo(box));
  EXPECT_EQ(dry["dry_run"], true);
  EXPECT_EQ(dry["data"]["plan"]["actions"],
            Json::array({skip(".github/workflows/ci.yml", "already exists; never overwritten"),
                         skip(".github/workflows/release.yml",
                              "already exists and differs from the generated version; left unchanged")}));
  EXPECT_EQ(dry["data"]["plan"]["context"]["private_from"], "flag");
  EXPECT_EQ(dry["data"]["plan"]["context"]["runners"], "ubuntu-latest");

  const Json run = run_ok({"add-workflows", "--private", "true"}, demo(box));
  EXPECT_EQ(run["data"]["created"], Json::array());
  EXPECT_EQ(test::read_file(demo(box) / ".github/workflows/ci.yml"), crlf);
  EXPECT_EQ(test::read_file(demo(box) / ".github/workflows/release.yml"), changed);

  // A file that is not UTF-8 counts as empty: it differs.
  box.write_file("demo/.github/workflows/ci.yml", "\xff\xfe");
  const Json odd = run_ok({"add-workflows", "--private", "true", "--no-release", "--dry-run"}, demo(box));
  EXPECT_EQ(odd["data"]["plan"]["actions"],
            Json::array({skip(".github/workflows/ci.yml",
                              "already exists and differs from the generated version; left unchanged")}));

  // A workflow that is a device or a FIFO is neither read without end nor
  // waited for.
  const fs::path ci = demo(box) / ".github/workflows/ci.yml";
  const fs::path fifo = box.root() / "ci.fifo";
  // Nothing opens this FIFO for writing, so a blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& target : {fs::path("/dev/zero"), fifo}) {
    // create_symlink fails on a path that exists, so the file or link from before goes first. For
    // a link, remove takes the link and leaves its target.
    fs::remove(ci);
    fs::create_symlink(target, ci);
    // A dry run reads existing files as well, to say whether they differ, so the refusal shows
    // without a real run.
    const auto refused = test::run_kest({"add-workflows", "--private", "true", "--no-release", "--dry-run"},
                                        {.cwd = demo(box)});
    EXPECT_EQ(refused.json()["error"]["code"], "E_IO") << refused.stdout_text;
    EXPECT_EQ(refused.json()["error"]["message"], "cannot read " + ci.string() + ": not a regular file");
  }
}

// The user's own release.yml is put there on purpose: a run that still looked at the release
// workflow would list it as skipped.
TEST(AddWorkflowsStep, NoReleaseLeavesReleaseUnmentioned) {
  test::Sandbox box;
  write_crate(box);
  box.write_file("demo/.github/workflows/release.yml", "mine\n");
  const Json run = run_ok({"add-workflows", "--no-release"}, demo(box));
  EXPECT_EQ(run["data"]["created"], Json::array({".github/workflows/ci.yml"}));
  EXPECT_EQ(run["data"]["skipped_existing"], Json::array());
  // Searches the whole output, so the file may not appear under any key.
  EXPECT_EQ(run.dump().find("release.yml"), std::string::npos);
  EXPECT_EQ(test::read_file(demo(box) / ".github/workflows/release.yml"), "mine\n");
}

TEST(AddWorkflowsStep, PrivacyFromGitHub) {
  test::Sandbox box;
  // Moves the two decisions that come from the manifest off their plain values:
  // publish_to_registry becomes false and executable becomes "demo-cli".
  write_crate(box, "publish = false\n\n[[bin]]\nname = \"demo-cli\"\npath = \"src/main.rs\"\n");
  github_origin(box);
  test::FakeProgram gh = box.install_fake("gh");
  gh.on(kRepoView, repo_document(true));

  // A dry run asks GitHub too, and writes nothing.
  const Json dry = run_ok({"add-workflows", "--dry-run"}, demo(box));
  EXPECT_EQ(gh.argvs(), std::vector<std::vector<std::string>>{kRepoView});
  EXPECT_EQ(dry["data"]["plan"]["context"],
            (Json{{"private", true},           {"private_from", "github"},
                  {"publish_to_registry", false}, {"registry", kCrates},
                  {"executable", "demo-cli"},     {"runners", "ubuntu-latest"}}));
  EXPECT_FALSE(fs::exists(demo(box) / ".github"));

  // Planning and execution each decide afresh.
  gh.clear_calls();
  const Json run = run_ok({"add-workflows"}, demo(box));
  // Two calls for one command. The dry run's call was cleared before it, or there would be three.
  EXPECT_EQ(gh.argvs(), (std::vector<std::vector<std::string>>{kRepoView, kRepoView}));
  const Json release = test::inspect_workflow(test::read_file(demo(box) / ".github/workflows/release.yml"));
  EXPECT_EQ(release["jobs"], Json::array({"test", "build", "github-release"}));
  // Being private also reaches the workflow text: the test job runs on Ubuntu alone, in line with
  // the `runners` decision.
  EXPECT_EQ(test::inspect_workflow(test::read_file(demo(box) / ".github/workflows/ci.yml"))["detail"]["test"]["os"],
            Json::array({"ubuntu-latest"}));

  // The flag wins and GitHub is not asked.
  gh.clear_calls();
  fs::remove_all(demo(box) / ".github");
  // The flag says false where the fake GitHub would say true, so the value itself shows which
  // source won.
  const Json flagged = run_ok({"add-workflows", "--private", "false", "--dry-run"}, demo(box));
  EXPECT_EQ(flagged["data"]["plan"]["context"]["private_from"], "flag");
  EXPECT_EQ(flagged["data"]["plan"]["context"]["private"], false);
  EXPECT_TRUE(gh.calls().empty());

  // A repository GitHub does not show is public by default.
  gh.on(kRepoView, {.stderr_text = "gh: Not Found (HTTP 404)\n", .code = 1});
  // This gh failure reaches decide_privacy as a missing repository, not as an error. The HTTP 500
  // in Refusals is the opposite case.
  const Json unknown = run_ok({"add-workflows", "--dry-run"}, demo(box));
  EXPECT_EQ(unknown["data"]["plan"]["context"]["private_from"], "default");
  EXPECT_EQ(unknown["data"]["plan"]["context"]["runners"], "ubuntu-latest, windows-latest");
}

// The cases share one sandbox, and their order matters. The origin, the shortened PATH and later
// the fake gh stay in force, so the cases after the gh failures pass `--private` to keep GitHub
// out of the result.
TEST(AddWorkflowsStep, Refusals) {
  test::Sandbox box;
  write_crate(box);
  github_origin(box);

  // gh missing: the step fails, also in a dry run. Only git stays on PATH.
  const fs::path tools = box.root() / "tools";
  fs::create_directories(tools);
  // Git has to be found while the usual PATH still holds. The shell prints its path with a line
  // end, which is trimmed before the link is made.
  const auto real_git = proc_run(cmd_new("sh", {"-c", "command -v git"}), logger_new("t"));
  ASSERT_TRUE(real_git.ok() && real_git->succeeded());
  fs::create_symlink(trim_to_string(real_git->stdout_text), tools / "git");
  box.set_env("PATH", box.bin_dir().string() + ":" + tools.string());
  // No fake gh is installed at this point, so the search of PATH finds none. Installing it earlier
  // would defeat this case.
  const auto missing = test::run_kest({"add-workflows", "--dry-run"}, {.cwd = demo(box)});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.json()["error"]["code"], "E_TOOL_MISSING");

  // Another gh failure is not softened.
  test::FakeProgram gh = box.install_fake("gh");
  gh.on(kRepoView, {.stderr_text = "HTTP 500: server error\n", .code = 1});
  const auto failing = test::run_kest({"add-workflows"}, {.cwd = demo(box)});
  EXPECT_EQ(failing.json()["error"]["code"], "E_COMMAND_FAILED");
  // This was a real run, so the missing folder shows that privacy is settled before anything is
  // written.
  EXPECT_FALSE(fs::exists(demo(box) / ".github"));

  // A linked .github is never written through.
  fs::create_directories(box.root() / "elsewhere");
  // The target exists and is empty, so a write through the link would succeed and leave something
  // behind for the last check to find.
  fs::create_directory_symlink(box.root() / "elsewhere", demo(box) / ".github");
  const auto linked = test::run_kest({"add-workflows", "--private", "false"}, {.cwd = demo(box)});
  EXPECT_EQ(linked.json()["error"]["code"], "E_PRECONDITION");
  EXPECT_EQ(linked.json()["error"]["message"], "`.github` is a symbolic link; files are never created through a link");
  EXPECT_TRUE(fs::is_empty(box.root() / "elsewhere"));

  // No manifest: project loading's error.
  fs::create_directories(box.root() / "empty");
  const auto none = test::run_kest({"add-workflows", "--private", "false"}, {.cwd = box.root() / "empty"});
  EXPECT_EQ(none.json()["error"]["code"], "E_NOT_FOUND");

  // A manifest name that is not safe in the release workflow's shell lines.
  box.write_file("odd/Cargo.toml", "[package]\nname = \"x$(id)\"\nversion = \"0.1.0\"\n");
  const auto odd = test::run_kest({"add-workflows", "--private", "false"}, {.cwd = box.root() / "odd"});
  EXPECT_EQ(odd.json()["error"]["code"], "E_PRECONDITION");
  // A shell would run `$(id)` as a command. Only the start of the message is compared, which
  // leaves the rest of its wording free.
  EXPECT_TRUE(odd.json()["error"]["message"].get<std::string>().starts_with("package name `x$(id)`"));
  EXPECT_FALSE(fs::exists(box.root() / "odd" / ".github"));
}

}  // namespace
}  // namespace kest
