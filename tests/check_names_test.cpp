// `kest check-names`: registry probes through the fake curl, GitHub lookups
// through the fake gh handing its --jq filter to the real jq, the origin from
// a real git repository.

#include "steps/check_names.hpp"

#include <gtest/gtest.h>

#include "registry/probe.hpp"
#include "support/fake_gh.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;
using Argvs = std::vector<std::vector<std::string>>;

// The first `*` opens the result and the second follows the pointer inside it, so the caller gets
// a reference to the registry itself. That registry has to outlive the local `selected`.
const Registry& registry(const std::string& keyword) {
  auto selected = registry_select(keyword, ".");
  EXPECT_TRUE(selected);
  return **selected;
}

// Gives the curl arguments for one name, built with the registry's own URL and the shared probe
// function. Rules for the fake curl and expected calls both use it, so no test spells out a URL.
std::vector<std::string> probe(const std::string& keyword, const std::string& name) {
  return registry_probe_cmd(registry(keyword).api_url(name)).args;
}

// gh answers from GitHub-shaped JSON through the real jq: the login is
// "octo", and every repository is unknown unless a test adds it.
struct GitHub {
  test::FakeProgram gh;
  // The broad rule answers "not found" to every `gh api` call, which makes repository names free
  // by default. The exact rule for the login has to win over it, or no owner could be found when a
  // test passes none.
  explicit GitHub(const test::Sandbox& box) : gh(box.install_fake("gh")) {
    gh.on_prefix({"api"}, test::gh_api_not_found());
    gh.on({"api", "user", "--jq", ".login"}, test::gh_api_document(R"({"login":"octo","id":1})"));
  }
  // Makes a repository exist. The prefix is matched by whole arguments, not by text: with `demo`
  // added, `repos/octo/demo-rs` is still unknown, which BothNeedsTheCandidateFreeOnGitHubToo
  // relies on.
  void has(const std::string& owner, const std::string& name) {
    const Json repo = {{"full_name", owner + "/" + name},
                       {"private", false},
                       {"html_url", "https://github.com/" + owner + "/" + name},
                       {"default_branch", "main"}};
    gh.on_prefix({"api", "repos/" + owner + "/" + name}, test::gh_api_document(repo.dump()));
  }
  // Element 0 of a recorded call is `api` and element 1 the path, so the result reads like `user`,
  // `repos/octo/demo`, in call order. The `user` entry is the login lookup.
  std::vector<std::string> looked_up() const {
    std::vector<std::string> out;
    for (const auto& argv : gh.argvs()) out.push_back(argv.at(1));
    return out;
  }
};

// Every package name is taken unless a test frees it.
test::FakeProgram install_curl(const test::Sandbox& box) {
  // The probe reads an HTTP status from curl's standard output: 200 means the package exists, so
  // its name is taken.
  auto curl = box.install_fake("curl");
  curl.otherwise({.stdout_text = "200"});
  return curl;
}
// The rule matches the full argument list, so it frees this one name in this one registry and
// leaves the default in force for the others.
void free_name(test::FakeProgram& curl, const std::string& keyword, const std::string& name) {
  curl.on(probe(keyword, name), {.stdout_text = "404"});
}
// The URL is the last argument of a probe, so this lists the names asked about in call order,
// repeats included.
std::vector<std::string> probed(const test::FakeProgram& curl) {
  std::vector<std::string> out;
  for (const auto& argv : curl.argvs()) out.push_back(argv.back());
  return out;
}

// Runs the step in this process, without the command line: build the plan, then execute it. A
// planning error is returned at once and nothing is executed. Tests that need exit codes or the
// printed JSON use run_kest instead.
Result<Json> check(const fs::path& root, CheckNames args) {
  const StepContext ctx{root, logger_new("check-names"), false, false};
  auto plan = check_names_build_plan(args, ctx);
  if (!plan) return std::move(plan).error();
  return check_names_execute(args, ctx, std::move(*plan));
}

TEST(CheckNamesStep, AllFreeEndToEnd) {
  test::Sandbox box;
  GitHub github(box);
  auto curl = install_curl(box);
  free_name(curl, "crates.io", "demo");
  box.write_file("demo/Cargo.toml", "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n");

  // No options are given, so the name comes from Cargo.toml, the owner from the gh login, and the
  // target is `both`.
  const auto run = test::run_kest({"check-names"}, {.cwd = box.root() / "demo"});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  EXPECT_EQ(run.json()["risk"], "low");
  EXPECT_EQ(run.json()["data"], Json::parse(R"({
      "all_free": true, "target": "both", "suggestion": null,
      "package": {"name": "demo", "registry": "crates.io", "valid": true, "problem": null, "available": true},
      "repo": {"owner": "octo", "name": "demo", "url": "https://github.com/octo/demo", "valid": true,
               "problem": null, "available": true, "is_this_folders_origin": false}})"));
  // One registry probe and two GitHub calls are all that is allowed: when both names are free, no
  // alternative is looked up.
  EXPECT_EQ(curl.argvs(), (Argvs{probe("crates.io", "demo")}));
  EXPECT_EQ(github.looked_up(), (std::vector<std::string>{"user", "repos/octo/demo"}));
}

TEST(CheckNamesStep, PackageTargetAsksNothingOfGitHub) {
  test::Sandbox box;
  GitHub github(box);
  auto curl = install_curl(box);
  free_name(curl, "crates.io", "demo-rs");
  fs::create_directories(box.root() / "p");
  auto out = check(box.root() / "p", {.name = "demo-cli", .owner = "acme", .target = Target::Package,
                                      .registry = "crates.io"});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ((*out)["all_free"], false);
  EXPECT_EQ((*out)["repo"], nullptr);
  EXPECT_EQ((*out)["package"]["available"], false);
  // The stem drops "-cli"; the candidate "demo-cli" equals both names under
  // test and is passed over.
  EXPECT_EQ((*out)["suggestion"], (Json{{"package", "demo-rs"}, {"repo", nullptr}}));
  // After the taken `demo-cli` come the candidates in order: `demo` is taken, `demo-cli` is passed
  // over, `demo-rs` is free. The search stops there, so `demokit` and `demo-tool` are not asked
  // about.
  EXPECT_EQ(probed(curl), (std::vector<std::string>{registry("crates.io").api_url("demo-cli"),
                                                    registry("crates.io").api_url("demo"),
                                                    registry("crates.io").api_url("demo-rs")}));
  // Not even the login is looked up, as the owner is given and no repository is checked.
  EXPECT_TRUE(github.gh.argvs().empty());
}

TEST(CheckNamesStep, LookupLimit) {
  test::Sandbox box;
  GitHub github(box);
  auto curl = install_curl(box);
  fs::create_directories(box.root() / "p");
  const auto& cargo = registry("crates.io");

  // A valid, taken name uses the first of six lookups: five candidates follow
  // and the owner form is never asked about.
  auto taken = check(box.root() / "p", {.name = "demo", .repo = "other", .owner = "Acme", .registry = "crates.io"});
  ASSERT_TRUE(taken) << taken.error().message;
  EXPECT_EQ((*taken)["suggestion"], nullptr);
  EXPECT_EQ(probed(curl), (std::vector<std::string>{cargo.api_url("demo"), cargo.api_url("demo"),
                                                    cargo.api_url("demo-cli"), cargo.api_url("demo-rs"),
                                                    cargo.api_url("demokit"), cargo.api_url("demo-tool")}));

  // An invalid name makes no lookup, so all six candidates are asked about,
  // the owner's (in lower case) last.
  curl.clear_calls();
  auto invalid = check(box.root() / "p", {.name = "Demo Tool!", .owner = "Acme", .registry = "crates.io"});
  ASSERT_TRUE(invalid) << invalid.error().message;
  EXPECT_EQ((*invalid)["package"]["valid"], false);
  EXPECT_EQ((*invalid)["package"]["available"], false);
  EXPECT_TRUE((*invalid)["package"]["problem"].is_string());
  EXPECT_EQ((*invalid)["repo"]["valid"], false);
  EXPECT_EQ(probed(curl).size(), 6u);
  // The candidates start from a cleaned form of the name: `Demo Tool!` becomes `demo-tool`, and
  // with the owner `Acme` the last one is `acme-demo-tool`.
  EXPECT_EQ(probed(curl).back(), cargo.api_url("acme-demo-tool"));
  EXPECT_EQ((*invalid)["suggestion"], nullptr);
}

TEST(CheckNamesStep, BothNeedsTheCandidateFreeOnGitHubToo) {
  test::Sandbox box;
  GitHub github(box);
  // Each candidate fails or passes for its own reason: `demo` is the name under test, `demo-cli`
  // is free on crates.io but exists on GitHub, and `demo-rs` is free on both and wins.
  github.has("octo", "demo");
  github.has("octo", "demo-cli");
  auto curl = install_curl(box);
  free_name(curl, "crates.io", "demo-cli");
  free_name(curl, "crates.io", "demo-rs");
  fs::create_directories(box.root() / "p");
  auto out = check(box.root() / "p", {.name = "demo", .registry = "crates.io"});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ((*out)["package"]["available"], false);
  EXPECT_EQ((*out)["repo"]["available"], false);
  EXPECT_EQ((*out)["repo"]["valid"], true);
  EXPECT_EQ((*out)["suggestion"], (Json{{"package", "demo-rs"}, {"repo", "demo-rs"}}));
  // The login is looked up once and then reused for the candidates.
  EXPECT_EQ(github.looked_up(),
            (std::vector<std::string>{"user", "repos/octo/demo", "repos/octo/demo-cli", "repos/octo/demo-rs"}));
}

TEST(CheckNamesStep, RepoTargetAndThisFoldersOrigin) {
  test::Sandbox box;
  GitHub github(box);
  github.has("octo", "demo");
  auto curl = install_curl(box);
  const auto proj = box.git_project("proj");
  // The remote is in SSH form and in other letter case than `octo/demo`, so the comparison has to
  // extract owner and name from the URL and ignore case.
  box.git(proj, {"remote", "add", "origin", "git@github.com:Octo/Demo.git"});

  // The existing repository is this folder's origin (letter case aside).
  auto mine = check(proj, {.name = "demo", .target = Target::Repo, .registry = "crates.io"});
  ASSERT_TRUE(mine) << mine.error().message;
  EXPECT_EQ((*mine)["package"], nullptr);
  // The repository exists, yet it counts as available because it already belongs to this project.
  // Without that, checking again after creating the repository would report the name as taken.
  EXPECT_EQ((*mine)["repo"]["available"], true);
  EXPECT_EQ((*mine)["repo"]["is_this_folders_origin"], true);
  EXPECT_EQ((*mine)["all_free"], true);
  EXPECT_EQ((*mine)["target"], "repo");

  // Seen from a folder without that origin it is taken; GitHub alone picks
  // the alternative, and no registry lookup is made.
  fs::create_directories(box.root() / "other");
  auto theirs = check(box.root() / "other", {.name = "demo", .target = Target::Repo, .registry = "crates.io"});
  ASSERT_TRUE(theirs) << theirs.error().message;
  EXPECT_EQ((*theirs)["repo"]["available"], false);
  EXPECT_EQ((*theirs)["repo"]["is_this_folders_origin"], false);
  EXPECT_EQ((*theirs)["suggestion"], (Json{{"package", nullptr}, {"repo", "demo-cli"}}));
  // Covers both runs above, since the recorded calls were not cleared in between.
  EXPECT_TRUE(curl.argvs().empty());
}

TEST(CheckNamesStep, ScopedNpmNameGivesTheRepositoryItsLastPart) {
  test::Sandbox box;
  GitHub github(box);
  auto curl = install_curl(box);
  free_name(curl, "npm", "@scope/tool");
  box.write_file("web/package.json", R"({"name":"@scope/tool","version":"1.0.0"})");
  // With empty arguments, package.json supplies both the name and the choice of npm as registry.
  auto out = check(box.root() / "web", {});
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ((*out)["package"]["name"], "@scope/tool");
  EXPECT_EQ((*out)["package"]["available"], true);
  // A repository name cannot hold `@` or `/`, so the scope is dropped for the repository while the
  // package keeps its full name.
  EXPECT_EQ((*out)["repo"]["name"], "tool");
  EXPECT_EQ((*out)["repo"]["valid"], true);
  EXPECT_EQ((*out)["repo"]["url"], "https://github.com/octo/tool");
  EXPECT_EQ((*out)["all_free"], true);
  EXPECT_EQ(github.looked_up(), (std::vector<std::string>{"user", "repos/octo/tool"}));

  // An explicit --repo still wins.
  auto named = check(box.root() / "web", {.repo = "web-tool"});
  ASSERT_TRUE(named);
  EXPECT_EQ((*named)["repo"]["name"], "web-tool");
}

TEST(CheckNamesStep, NamesFromTheFolderWithoutAManifest) {
  test::Sandbox box;
  const auto& cargo = registry("crates.io");
  fs::create_directories(box.root() / "My Project");
  // Without a manifest the folder name is turned into a usable one, in lower case with a hyphen
  // for the space, and serves for both names.
  EXPECT_EQ(resolve_names({}, box.root() / "My Project", cargo), (CheckedNames{"my-project", "my-project"}));
  // Names passed by the user are taken as they are, spaces included. Cleaning them here would hide
  // a mistake that the step should report as an invalid name.
  EXPECT_EQ(resolve_names({.name = " Raw ", .repo = "x"}, box.root() / "My Project", cargo),
            (CheckedNames{" Raw ", "x"}));

  // An empty owner gives five candidates, without the owner form. Both `-rs` endings are removed
  // to reach the stem `demo`.
  EXPECT_EQ(check_names_candidates(cargo, "demo-rs-rs", ""),
            (std::vector<std::string>{"demo", "demo-cli", "demo-rs", "demokit", "demo-tool"}));
  EXPECT_EQ(check_names_candidates(cargo, "demo-cli-rs", "ACME")[0], "demo");
  // The endings are removed in a fixed order, `-rs` before `-cli`. `demo-cli-rs` therefore loses
  // both, while `demo-rs-cli` loses only `-cli`: the `-rs` that appears afterwards is not looked
  // at again. The owner is written in lower case.
  EXPECT_EQ(check_names_candidates(cargo, "demo-rs-cli", "ACME"),
            (std::vector<std::string>{"demo-rs", "demo-rs-cli", "demo-rs-rs", "demo-rskit", "demo-rs-tool",
                                      "acme-demo-rs"}));
}

TEST(CheckNamesStep, ServiceErrorsEndTheStep) {
  test::Sandbox box;
  GitHub github(box);
  auto curl = install_curl(box);
  fs::create_directories(box.root() / "p");
  // No owner is given, so each run that gets as far as GitHub needs the login; the last case
  // depends on this.
  const CheckNames args{.name = "demo", .registry = "crates.io"};

  // Each `otherwise` replaces curl's default answer. A 429 says nothing about the name, so the
  // step ends with an error instead of calling it free or taken.
  curl.otherwise({.stdout_text = "429"});
  auto limited = check(box.root() / "p", args);
  ASSERT_FALSE(limited);
  EXPECT_EQ(limited.error().code, ErrorCode::E_RATE_LIMITED);

  // Here curl itself fails with exit code 6 and prints no status, which is reported as a failed
  // command and not as a rate limit.
  curl.otherwise({.stderr_text = "curl: (6) Could not resolve host: crates.io\n", .code = 6});
  auto offline = check(box.root() / "p", args);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().code, ErrorCode::E_COMMAND_FAILED);

  // The package now counts as free, so the run gets past the registry and reaches GitHub. A 502
  // must not be read like a 404, or an outage would make the repository name look free.
  curl.otherwise({.stdout_text = "404"});
  github.gh.on_prefix({"api", "repos/octo/demo"}, {.stderr_text = "HTTP 502: Bad Gateway\n", .code = 1});
  auto broken = check(box.root() / "p", args);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "`gh api repos/octo/demo` failed");

  // Replaces the login rule while the 502 rule stays in place. The login error is the one
  // reported, because the owner must be known before a repository path can be asked for.
  github.gh.on({"api", "user", "--jq", ".login"}, test::gh_not_logged_in());
  auto anonymous = check(box.root() / "p", args);
  ASSERT_FALSE(anonymous);
  EXPECT_EQ(anonymous.error().code, ErrorCode::E_PRECONDITION);
  EXPECT_EQ(anonymous.error().message, "gh is not logged in; run `gh auth login` yourself, then retry");
}

TEST(CheckNamesStep, DryRunShowsLookupsAndMakesNone) {
  test::Sandbox box;
  GitHub github(box);
  auto curl = install_curl(box);
  box.write_file("demo/Cargo.toml", "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n");
  const auto dry = test::run_kest({"check-names", "--dry-run"}, {.cwd = box.root() / "demo"});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  // A dry run does not ask for the login, so the plan shows a placeholder for the owner. The path
  // is quoted in the printed command because the placeholder contains spaces and angle brackets.
  EXPECT_EQ(dry.json()["data"]["plan"]["actions"],
            Json::array({{{"kind", "run"},
                          {"cmd", "GET " + registry("crates.io").api_url("demo")},
                          {"purpose", "is `demo` free on crates.io"}},
                         {{"kind", "run"},
                          {"cmd", "gh api \"repos/<active gh account>/demo\""},
                          {"purpose", "is the repo name free"}},
                         {{"kind", "skip"},
                          {"what", "alternatives"},
                          {"reason", "looked up only if a name is taken (at most 6)"}}}));
  const auto owned = test::run_kest({"check-names", "--dry-run", "--owner", "acme", "--target", "repo"},
                                    {.cwd = box.root() / "demo"});
  // With an explicit owner the real path is known and needs no quotes. The target `repo` drops the
  // registry lookup, leaving two actions: this one and the skipped alternatives.
  EXPECT_EQ(owned.json()["data"]["plan"]["actions"][0]["cmd"], "gh api repos/acme/demo");
  EXPECT_EQ(owned.json()["data"]["plan"]["actions"].size(), 2u);
  // The fakes record each call, so empty lists show that neither dry run contacted a service.
  EXPECT_TRUE(github.gh.argvs().empty());
  EXPECT_TRUE(curl.argvs().empty());

  // Input is checked in a dry run too: an unknown registry ends with exit code 2 and no plan.
  const auto bad = test::run_kest({"check-names", "--dry-run", "--registry", "maven"}, {.cwd = box.root() / "demo"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.json()["error"]["code"], "E_INPUT");
}

}  // namespace
}  // namespace kest
