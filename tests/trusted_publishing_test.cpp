// `kest trusted-publishing` end to end: real git for origin, the fake curl
// for the registry's status probe and the fake xdg-open for the browser.

#include "steps/trusted_publishing.hpp"

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "proc/proc.hpp"
#include "support/git.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

// Used only where a test builds a plan directly, without starting kest.
const Logger kQuiet{"test", "trusted-publishing", std::nullopt};

using test::git;

// What project() sets up: the directory kest runs in, and the two fakes, kept so that a test can
// change their answers or examine the calls they received.
struct Project {
  fs::path dir;
  test::FakeProgram curl;
  test::FakeProgram browser;
};

// A project whose origin is github.com/acme/demo, with the registry's
// status probe answering `status`.
Project project(test::Sandbox& box, const std::string& manifest, const std::string& text, const std::string& status,
                const std::string& origin = "https://github.com/acme/demo.git") {
  const fs::path dir = box.root() / "p";
  box.write_file("p/" + manifest, text);
  git(dir, {"init", "--quiet"});
  if (!origin.empty()) git(dir, {"remote", "add", "origin", origin});
  auto curl = box.install_fake("curl");
  curl.otherwise({.stdout_text = status});
  auto browser = box.install_fake("xdg-open");
  browser.otherwise({.code = 0});
  return {dir, curl, browser};
}

// Ends with a line feed while still in the [package] table, so a test can append another key, such
// as `publish = false`, and have it belong to the package.
const std::string kCargo = "[package]\nname = \"demo-crate\"\nversion = \"1.0.0\"\nedition = \"2021\"\n";
// The crate name here must match the one in kCargo, because kest builds the page's address from
// the manifest.
const std::string kSettings = "https://crates.io/crates/demo-crate/settings";
const std::string kSaveHint =
    "enter the values on the settings page and click Save (you do this; kest never submits the form)";
// Expected only when the project has no release.yml; it then comes first in the list of next
// steps.
const std::string kWorkflowHint = ".github/workflows/release.yml does not exist yet; run `kest add-workflows`";

// The order is part of the expectation, since arrays are compared element by element;
// OnlyAWorkflowFileNameIsTaken also relies on the workflow's file name being at index 3.
Json cargo_values() {
  return Json::parse(R"j([
    {"field":"Publisher","value":"GitHub"},
    {"field":"Repository owner","value":"acme"},
    {"field":"Repository name","value":"demo"},
    {"field":"Workflow filename","value":"release.yml"},
    {"field":"Environment name","value":"(leave empty)"}])j");
}

// The complete data object for the crate, so a comparison fails on an extra or missing key as well
// as on a wrong value. The parameters are the parts that differ between the crates.io cases; the
// rest follows from kCargo and the default origin.
Json cargo_context(const std::string& status, bool published, bool workflow_present, Json next) {
  return {{"status", status},
          {"registry", "crates.io"},
          {"package", "demo-crate"},
          {"published", published},
          {"settings_url", kSettings},
          {"values", cargo_values()},
          {"instructions",
           "Sign in to crates.io, open the crate's Settings page, choose \"Add\" under Trusted Publishing, enter the "
           "values exactly, then click Save."},
          {"workflow_present", workflow_present},
          {"next", std::move(next)}};
}

// crates.io accepts a trusted publisher only for an existing crate, so a 404 from the probe ends
// in advice rather than an opened page. The run still exits with 0, because this is a reported
// state and not an error.
TEST(TrustedPublishingStep, CrateNotPublishedYet) {
  test::Sandbox box;
  auto p = project(box, "Cargo.toml", kCargo, "404");
  const auto run = test::run_kest({"trusted-publishing"}, {.cwd = p.dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  EXPECT_EQ(run.json()["data"],
            cargo_context("package_not_published_yet", false, false,
                          {kWorkflowHint, "publish the first version from the terminal with `kest publish --confirm`, "
                                          "then run `kest trusted-publishing` again"}));
  // One real run makes exactly one probe. This is checked before the dry run below, so that a
  // probe made there cannot change the count.
  ASSERT_EQ(p.curl.argvs().size(), 1u);
  // The address is the last argument handed to curl, whatever options stand before it.
  EXPECT_EQ(p.curl.argvs()[0].back(), "https://crates.io/api/v1/crates/demo-crate");
  EXPECT_TRUE(p.browser.calls().empty());

  // The same state seen as a plan: the page is listed as skipped with its reason, in place of an
  // action.
  const auto dry = test::run_kest({"trusted-publishing", "--dry-run"}, {.cwd = p.dir});
  EXPECT_EQ(dry.json()["data"]["plan"]["actions"],
            Json::parse(R"j([{"kind":"skip","what":"open settings page","reason":"crates.io demo-crate is not on crates.io yet; it only accepts a trusted publisher for an existing package"}])j"));
}

TEST(TrustedPublishingStep, PublishedCrateOpensTheSettingsPage) {
  test::Sandbox box;
  auto p = project(box, "Cargo.toml", kCargo, "200");
  // With this file present, workflow_present becomes true and the hint to add workflows
  // disappears, leaving the save hint alone.
  box.write_file("p/.github/workflows/release.yml", "name: release\n");

  // The dry run shows the one action and opens nothing.
  const auto dry = test::run_kest({"trusted-publishing", "--dry-run"}, {.cwd = p.dir});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  // The braces nest as the array's list, then its one object, then that object's two key and value
  // pairs.
  EXPECT_EQ(dry.json()["data"]["plan"]["actions"], Json::array({{{"kind", "open_url"}, {"url", kSettings}}}));
  // The context already says `opened` although nothing was opened: a dry run shows the data that
  // the real run will report, and the run below is held to the same object.
  EXPECT_EQ(dry.json()["data"]["plan"]["context"], cargo_context("opened", true, true, {kSaveHint}));
  EXPECT_TRUE(p.browser.calls().empty());

  const auto run = test::run_kest({"trusted-publishing"}, {.cwd = p.dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  EXPECT_EQ(run.json()["data"], cargo_context("opened", true, true, {kSaveHint}));
  // One call with the address as its single argument; the dry run before it added none.
  EXPECT_EQ(p.browser.argvs(), (std::vector<std::vector<std::string>>{{kSettings}}));

  // The plan's only command, as the execute body will run it.
  auto plan = trusted_publishing_build_plan(TrustedPublishing{}, StepContext{p.dir, kQuiet, false, false});
  // Asserted first because the lines below read through the plan, and then its first command.
  ASSERT_TRUE(plan) << plan.error().message;
  ASSERT_EQ(plan->cmds.size(), 1u);
  EXPECT_EQ(plan->cmds[0].program, "xdg-open");
  EXPECT_EQ(plan->cmds[0].args, std::vector<std::string>{kSettings});
  // The plan sets no directory, time limit or variables of its own for the browser command.
  EXPECT_FALSE(plan->cmds[0].cwd);
  EXPECT_FALSE(plan->cmds[0].timeout);
  EXPECT_TRUE(plan->cmds[0].env.empty());

  // --no-open prints the values and starts nothing.
  p.browser.clear_calls();
  const auto quiet = test::run_kest({"trusted-publishing", "--no-open"}, {.cwd = p.dir});
  ASSERT_EQ(quiet.code, 0) << quiet.stdout_text;
  EXPECT_EQ(quiet.json()["data"], cargo_context("values_printed", true, true, {kSaveHint}));
  // This holds only because the recorded calls were cleared above; the earlier real run had left
  // one.
  EXPECT_TRUE(p.browser.calls().empty());
  const auto quiet_plan = test::run_kest({"trusted-publishing", "--no-open", "--dry-run"}, {.cwd = p.dir});
  EXPECT_EQ(quiet_plan.json()["data"]["plan"]["actions"],
            Json::parse(R"j([{"kind":"skip","what":"open settings page","reason":"--no-open"}])j"));
}

TEST(TrustedPublishingStep, BrowserFailureCarriesCompleted) {
  test::Sandbox box;
  auto p = project(box, "Cargo.toml", kCargo, "200");
  // Replaces the exit code 0 that project() gave the fake browser; the probe still answers 200, so
  // the run gets as far as opening the page.
  p.browser.otherwise({.stderr_text = "no browser\n", .code = 4});
  const auto run = test::run_kest({"trusted-publishing"}, {.cwd = p.dir});
  EXPECT_EQ(run.code, 1);
  const Json err = run.json()["error"];
  EXPECT_EQ(err["code"], "E_COMMAND_FAILED");
  // The exit code is spelled `Some(4)` in the message, and the text is compared exactly.
  EXPECT_EQ(err["message"], "`xdg-open " + kSettings + "` exited with Some(4)");
  // Opening the page is the plan's only command, so when it fails nothing was completed before it;
  // the key is still present, as an empty array.
  EXPECT_EQ(err["details"]["completed"], Json::array());
  // The fake wrote a line feed after the text, and the reported output comes without it.
  EXPECT_EQ(err["details"]["output"], "no browser");
}

TEST(TrustedPublishingStep, NpmAndPythonIndexValues) {
  test::Sandbox box;
  {
    auto p = project(box, "package.json", R"({"name":"demo-pkg","version":"1.0.0"})", "200");
    // The file is named publish.yml, not the default release.yml, so workflow_present below is
    // true only if kest looks for the name given in the input.
    box.write_file("p/.github/workflows/publish.yml", "name: publish\n");
    // Both settings arrive through the JSON input, which must have the same effect as the
    // command-line options: the status is `values_printed` and no page is opened.
    const auto run = test::run_kest({"trusted-publishing", "--input", R"({"workflow":"publish.yml","no_open":true})"},
                                    {.cwd = p.dir});
    ASSERT_EQ(run.code, 0) << run.stdout_text;
    const Json data = run.json()["data"];
    EXPECT_EQ(data["status"], "values_printed");
    EXPECT_EQ(data["registry"], "npm");
    EXPECT_EQ(data["settings_url"], "https://www.npmjs.com/package/demo-pkg/access");
    EXPECT_EQ(data["values"], Json::parse(R"j([
      {"field":"Publisher","value":"GitHub Actions"},
      {"field":"Organization or user","value":"acme"},
      {"field":"Repository","value":"demo"},
      {"field":"Workflow filename","value":"publish.yml"},
      {"field":"Environment name","value":"(leave empty)"}])j"));
    EXPECT_EQ(data["workflow_present"], true);
    EXPECT_EQ(data["next"], Json::array({kSaveHint}));
  }
  // Both halves use the folder `p`. Without this the old package.json would stay beside the new
  // manifest, and adding `origin` would fail because the repository already has one.
  fs::remove_all(box.root() / "p");
  {
    // The index takes a pending publisher for a project it does not have yet.
    auto p = project(box, "pyproject.toml", "[project]\nname = \"demo-py\"\nversion = \"1.0.0\"\n", "404",
                     "git@github.com:acme/demo.git");
    // The origin is in SSH form this time and must give the same owner and repository name as the
    // https form.
    const auto run = test::run_kest({"trusted-publishing", "--workflow", "pypi.yml"}, {.cwd = p.dir});
    ASSERT_EQ(run.code, 0) << run.stdout_text;
    const Json data = run.json()["data"];
    // A 404 stopped the crate case, but here the page is opened all the same, with `published`
    // false.
    EXPECT_EQ(data["status"], "opened");
    EXPECT_EQ(data["published"], false);
    // The account's publishing page, not a project's, since the project does not exist yet.
    EXPECT_EQ(data["settings_url"], "https://pypi.org/manage/account/publishing/");
    EXPECT_EQ(data["values"], Json::parse(R"j([
      {"field":"PyPI Project Name","value":"demo-py"},
      {"field":"Owner","value":"acme"},
      {"field":"Repository name","value":"demo"},
      {"field":"Workflow name","value":"pypi.yml"},
      {"field":"Environment name","value":"(leave empty)"}])j"));
    // Both hints apply, and their order counts: the workflow first, then saving the form.
    EXPECT_EQ(data["next"], Json::array({".github/workflows/pypi.yml does not exist yet; run `kest add-workflows`",
                                         kSaveHint}));
    EXPECT_EQ(p.browser.argvs(),
              (std::vector<std::vector<std::string>>{{"https://pypi.org/manage/account/publishing/"}}));
  }
}

TEST(TrustedPublishingStep, RepositoryOnlyProjectLooksNoFurther) {
  test::Sandbox box;
  // The probe would answer 200, so the skip can only come from the manifest's `publish = false`.
  auto p = project(box, "Cargo.toml", kCargo + "publish = false\n", "200");
  // Installed after project() has run git for its own setup, so the calls recorded here come from
  // kest alone.
  auto fake_git = box.install_fake("git");
  fake_git.otherwise({.code = 0});
  const auto dry = test::run_kest({"trusted-publishing", "--dry-run"}, {.cwd = p.dir});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  EXPECT_EQ(dry.json()["data"]["plan"], Json::parse(R"j({"actions":[{"kind":"skip","what":"trusted publishing",
      "reason":"the manifest blocks publishing (repo-only project)"}],"context":{"status":"not_applicable"}})j"));
  const auto run = test::run_kest({"trusted-publishing"}, {.cwd = p.dir});
  // The result holds the status alone, with none of the registry, package or values fields of the
  // other outcomes.
  EXPECT_EQ(run.json()["data"], (Json{{"status", "not_applicable"}}));
  // Checked after both runs, so neither the dry run nor the real one may have looked at the
  // origin, asked the registry or opened a page.
  EXPECT_TRUE(fake_git.calls().empty());
  EXPECT_TRUE(p.curl.calls().empty());
  EXPECT_TRUE(p.browser.calls().empty());
}

// The settings page and the probe are addresses made from the manifest's
// name: a name the registry refuses ("demo/../../account/...") builds none.
TEST(TrustedPublishingStep, NameTheRegistryRefusesOpensNothing) {
  // Each case is a manifest's file name, its text and the exact message expected; the file name
  // decides which registry's naming rules apply.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"package.json", R"({"name":"demo/../../settings/tokens","version":"1.0.0"})",
       "the package name `demo/../../settings/tokens` is not valid on npm: name contains `/`; only lowercase "
       "letters, digits, `-`, `.`, `_` and `~` are allowed"},
      {"pyproject.toml", "[project]\nname = \"demo/../../manage/account\"\nversion = \"1.0.0\"\n",
       "the package name `demo/../../manage/account` is not valid on pypi: name contains `/`; only ASCII letters, "
       "digits, `-`, `.` and `_` are allowed"},
      {"Cargo.toml", "[package]\nname = \"demo/../../me\"\nversion = \"1.0.0\"\n",
       "the package name `demo/../../me` is not valid on crates.io: name contains `/`; only ASCII letters, digits, "
       "`-` and `_` are allowed"},
  };
  for (const auto& [manifest, text, message] : cases) {
    SCOPED_TRACE(manifest);
    test::Sandbox box;
    // The probe is set to answer 200, so a name that slipped through would reach the browser and
    // fail the checks below.
    auto p = project(box, manifest, text, "200");
    const auto run = test::run_kest({"trusted-publishing"}, {.cwd = p.dir});
    // The whole error object is compared, so it must carry no details besides the code and
    // message.
    EXPECT_EQ(run.json()["error"], (Json{{"code", "E_PRECONDITION"}, {"message", message}})) << run.stdout_text;
    EXPECT_TRUE(p.curl.calls().empty());
    EXPECT_TRUE(p.browser.calls().empty());
  }
}

// The workflow's name is printed for the user to type into the registry's
// form: only a workflow file's plain name is taken, from the option and
// from --input alike; anything else is refused before the registry is
// asked or a page opened.
TEST(TrustedPublishingStep, OnlyAWorkflowFileNameIsTaken) {
  test::Sandbox box;
  auto p = project(box, "Cargo.toml", kCargo, "200");
  // Most entries come close to a valid name and fail on one point: a directory in front, no
  // extension, nothing before the extension, a trailing space or a letter outside ASCII. The entry
  // with a line feed would otherwise print a second, false `Workflow filename` line.
  const std::vector<std::string> refused = {"../../../../etc/passwd",
                                            "release.yml\nWorkflow filename: evil.yml",
                                            "https://example.com/release.yml",
                                            ".github/workflows/release.yml",
                                            "release",
                                            ".yml",
                                            "release.yml ",
                                            "r\u00e9lease.yml",
                                            ""};
  // Both extensions are taken, and the part before them may hold dashes, underscores, digits and
  // further dots, as in `ci_2.0.yml`.
  const std::vector<std::string> taken = {"release.yml", "publish-crate.yaml", "ci_2.0.yml"};
  for (const bool input : {false, true}) {
    for (const auto& name : refused) {
      SCOPED_TRACE((input ? "--input " : "--workflow ") + name);
      // dump() escapes the line feed and quotes what needs it, so the input is valid JSON and the
      // refusal is about the name itself.
      const auto run = input ? test::run_kest({"trusted-publishing", "--input",
                                               Json{{"workflow", name}, {"no_open", true}}.dump()},
                                              {.cwd = p.dir})
                             : test::run_kest({"trusted-publishing", "--no-open", "--workflow", name}, {.cwd = p.dir});
      // Bad input exits with 2, unlike a missing GitHub origin, which exits with 1.
      EXPECT_EQ(run.code, 2) << run.stdout_text;
      EXPECT_EQ(run.json()["error"],
                (Json{{"code", "E_INPUT"},
                      {"message", "`" + name + "` is not a workflow file name; pass the name of a file in "
                                               ".github/workflows, such as release.yml"}}));
    }
    for (const auto& name : taken) {
      SCOPED_TRACE((input ? "--input " : "--workflow ") + name);
      const auto run = input ? test::run_kest({"trusted-publishing", "--input",
                                               Json{{"workflow", name}, {"no_open", true}}.dump()},
                                              {.cwd = p.dir})
                             : test::run_kest({"trusted-publishing", "--no-open", "--workflow", name}, {.cwd = p.dir});
      ASSERT_EQ(run.code, 0) << run.stdout_text;
      // Index 3 is the workflow's row in the crates.io values; the name must appear there
      // unchanged.
      EXPECT_EQ(run.json()["data"]["values"][3], (Json{{"field", "Workflow filename"}, {"value", name}}));
    }
  }
  // Three accepted names in two ways make 6 probes. The 18 refused runs must add none, which shows
  // that the name is checked before the registry is asked.
  EXPECT_EQ(p.curl.calls().size(), 2 * taken.size());
  EXPECT_TRUE(p.browser.calls().empty());
}

TEST(TrustedPublishingStep, NeedsAGitHubOrigin) {
  test::Sandbox box;
  // The empty string makes project() add no remote at all; the other is a valid origin on a
  // different host. Both must give the same error.
  for (const std::string origin : {"", "https://gitlab.com/acme/demo.git"}) {
    // Each pass needs a new repository in the same folder; on the first pass there is nothing to
    // remove, and remove_all accepts that.
    fs::remove_all(box.root() / "p");
    auto p = project(box, "Cargo.toml", kCargo, "200", origin);
    const auto dry = test::run_kest({"trusted-publishing", "--dry-run"}, {.cwd = p.dir});
    EXPECT_EQ(dry.code, 1);
    EXPECT_EQ(dry.json()["error"],
              (Json{{"code", "E_PRECONDITION"}, {"message", "no GitHub origin; run `kest create-repo` first"}}));
    // The origin is checked before the registry is asked, even in a dry run.
    EXPECT_TRUE(p.curl.calls().empty());
  }
}

}  // namespace
}  // namespace kest
