// `kest scan-secrets` end to end: the built binary, real git.

#include "steps/scan_secrets.hpp"

#include <gtest/gtest.h>

#include "proc/proc.hpp"
#include "support/git.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "support/tokens.hpp"

namespace kest {
namespace {

using test::git;
namespace fs = std::filesystem;

TEST(ScanSecretsStep, InARepositoryAndInAPlainFolder) {
  test::Sandbox box;
  const auto tok = test::fake_github_token();
  for (const std::string name : {"repo", "plain"}) {
    const auto dir = box.root() / name;
    fs::create_directories(dir);
    if (name == "repo") git(dir, {"init", "--quiet"});
    box.write_file(name + "/.env", "KEY=1\n");
    box.write_file(name + "/src/config.txt", "one\ntoken = \"" + tok + "\"\n");
    box.write_file(name + "/src/allowed.txt", "token = \"" + tok + "\" # kest:allow-secret\n");
    box.write_file(name + "/.gitignore", "secret-ignored.txt\n");
    box.write_file(name + "/secret-ignored.txt", tok + "\n");
    const auto run = test::run_kest({"scan-secrets", "--dir", dir.string()});
    EXPECT_EQ(run.code, 1) << name;
    const Json out = run.json();
    EXPECT_EQ(out["error"]["code"], "E_SECRETS_FOUND");
    EXPECT_EQ(out["error"]["message"],
              "2 possible secret(s) in files that would be committed; remove them, add the file to .gitignore, or mark "
              "a false positive with `kest:allow-secret`");
    EXPECT_EQ(out["error"]["details"]["findings"],
              (Json::array({{{"file", ".env"}, {"kind", "env_file"}, {"line", 0}},
                            {{"file", "src/config.txt"}, {"kind", "github_token"}, {"line", 2}}})))
        << name;
    EXPECT_EQ(out["error"]["details"]["files_scanned"], 4) << name;
    EXPECT_EQ(run.stdout_text.find(tok), std::string::npos);

    // Ignored, removed or allowed: clean.
    box.write_file(name + "/.gitignore", "secret-ignored.txt\n.env\n");
    fs::remove(dir / "src" / "config.txt");
    const auto clean = test::run_kest({"scan-secrets"}, {.cwd = dir});
    EXPECT_EQ(clean.code, 0) << clean.stdout_text;
    EXPECT_EQ(clean.json()["data"], (Json{{"clean", true}, {"files_scanned", 2}, {"skipped", Json::array()}}));
    EXPECT_EQ(clean.json()["risk"], "low");
  }
  for (const auto& e : fs::directory_iterator(box.root()))
    EXPECT_FALSE(e.path().filename().string().starts_with("kest-ls-")) << e.path();
}

TEST(ScanSecretsStep, DryRunInputAndMissingGit) {
  test::Sandbox box;
  fs::create_directories(box.root() / "p");
  const auto dry = test::run_kest({"scan-secrets", "--dry-run", "--confirm"}, {.cwd = box.root() / "p"});
  EXPECT_EQ(dry.code, 0);
  EXPECT_EQ(dry.json()["dry_run"], true);
  const StepContext quiet{box.root() / "p", Logger{"test", "test", std::nullopt}, false, false};
  EXPECT_EQ(dry.json()["data"]["plan"], plan_to_json(*scan_secrets_build_plan({}, quiet)));
  const auto empty = test::run_kest({"scan-secrets", "--input", "{}"}, {.cwd = box.root() / "p"});
  EXPECT_EQ(empty.json()["data"], (Json{{"clean", true}, {"files_scanned", 0}, {"skipped", Json::array()}}));

  // The dry run ran no git: only the runner's and the gate's events.
  const auto lines = test::log_lines(box.log_file());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1]["event"], "dry_run");
  EXPECT_EQ(lines[2]["event"], "ok");

  box.set_env("PATH", box.bin_dir().string());
  const auto missing = test::run_kest({"scan-secrets"}, {.cwd = box.root() / "p"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.json()["error"]["code"], "E_TOOL_MISSING");
  EXPECT_EQ(missing.json()["error"]["details"], (Json{{"tool", "git"}}));
}

// A secret file that git already tracks: neither .gitignore nor the allow
// marker clears its name finding, so the refusal names what does, and the
// remedy it names works.
TEST(ScanSecretsStep, TrackedSecretFileNamesSayHowToUntrackThem) {
  test::Sandbox box;
  const auto dir = box.git_project("repo");
  box.write_file("repo/a key.p12", "x\n");
  box.write_file("repo/config/.env", "KEY=1 # kest:allow-secret\n");
  git(dir, {"add", "-A"});
  git(dir, {"commit", "--quiet", "-m", "keys"});
  box.write_file("repo/.env.local", "KEY=1\n");
  const std::string base =
      "3 possible secret(s) in files that would be committed; remove them, add the file to .gitignore, or mark a "
      "false positive with `kest:allow-secret`";
  const std::string tracked =
      base + "; `a key.p12` is tracked: untrack it with `git rm --cached \"a key.p12\"` (and 1 other tracked file(s))";

  const auto scan = test::run_kest({"scan-secrets"}, {.cwd = dir});
  EXPECT_EQ(scan.json()["error"]["code"], "E_SECRETS_FOUND");
  EXPECT_EQ(scan.json()["error"]["message"], tracked);
  // The commit and the guard before going public refuse alike.
  const auto commit = test::run_kest({"commit", "--message", "more"}, {.cwd = dir});
  EXPECT_EQ(commit.json()["error"]["message"], tracked);
  const auto guard = test::run_kest({"create-repo", "--dry-run", "--allow-dirty"}, {.cwd = dir});
  EXPECT_EQ(guard.json()["error"]["message"], tracked);

  // .gitignore alone does not untrack them; `git rm --cached` then does.
  box.write_file("repo/.gitignore", ".env*\n*.p12\n");
  EXPECT_EQ(test::run_kest({"scan-secrets"}, {.cwd = dir}).json()["error"]["message"],
            "2 possible secret(s) in files that would be committed; remove them, add the file to .gitignore, or mark "
            "a false positive with `kest:allow-secret`; `a key.p12` is tracked: untrack it with `git rm --cached "
            "\"a key.p12\"` (and 1 other tracked file(s))");
  git(dir, {"rm", "--quiet", "--cached", "a key.p12", "config/.env"});
  const auto clean = test::run_kest({"scan-secrets"}, {.cwd = dir});
  EXPECT_EQ(clean.code, 0) << clean.stdout_text;
}

// A package folder inside a repository is scanned as that repository
// lists it: the root's .gitignore applies, and a tracked secret store gets
// the hint to untrack it, by its path from the package folder.
TEST(ScanSecretsStep, APackageFolderIsScannedAsItsRepositorySeesIt) {
  test::Sandbox box;
  const auto tok = test::fake_github_token();
  const auto outer = box.git_project("outer");
  box.write_file("outer/.gitignore", "dist/\n");
  box.write_file("outer/packages/x/index.js", "module.exports = 1;\n");
  box.write_file("outer/packages/x/config/.env", "KEY=1\n");
  git(outer, {"add", "-A"});
  git(outer, {"commit", "--quiet", "-m", "x"});
  box.write_file("outer/packages/x/dist/built.js", "const t = \"" + tok + "\";\n");
  const fs::path dir = outer / "packages" / "x";

  const auto scan = test::run_kest({"scan-secrets"}, {.cwd = dir});
  EXPECT_EQ(scan.code, 1) << scan.stdout_text;
  EXPECT_EQ(scan.json()["error"]["message"],
            "1 possible secret(s) in files that would be committed; remove them, add the file to .gitignore, or mark a "
            "false positive with `kest:allow-secret`; `config/.env` is tracked: untrack it with `git rm --cached "
            "config/.env`");
  EXPECT_EQ(scan.json()["error"]["details"]["findings"],
            (Json::array({{{"file", "config/.env"}, {"kind", "env_file"}, {"line", 0}}})));
  EXPECT_EQ(scan.json()["error"]["details"]["files_scanned"], 2);  // index.js, config/.env

  // The hint's command does what it says, in the package folder.
  git(dir, {"rm", "--quiet", "--cached", "config/.env"});
  box.write_file("outer/.gitignore", "dist/\n.env\n");
  const auto clean = test::run_kest({"scan-secrets"}, {.cwd = dir});
  EXPECT_EQ(clean.code, 0) << clean.stdout_text;
  EXPECT_EQ(clean.json()["data"], (Json{{"clean", true}, {"files_scanned", 1}, {"skipped", Json::array()}}));
  for (const auto& e : fs::directory_iterator(box.root()))
    EXPECT_FALSE(e.path().filename().string().starts_with("kest-ls-")) << e.path();
}

TEST(ScanSecretsStep, FindingsErrorCountsFindingsNotFiles) {
  ScanReport report;
  EXPECT_FALSE(scan_findings_error(report));
  report.findings = {{"a.txt", 1, "github_token"}, {"a.txt", 2, "npm_token"}, {"a.txt", 3, "github_token"}};
  report.files_scanned = 1;
  const auto err = scan_findings_error(report);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->message.starts_with("3 possible secret(s)"));
  EXPECT_EQ((*err->details)["files_scanned"], 1);
  EXPECT_EQ((*err->details)["findings"].size(), 3u);
}

}  // namespace
}  // namespace kest
