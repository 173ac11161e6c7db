// `kest scan-secrets` end to end: the built binary, real git.

#include "steps/scan_secrets.hpp"

#include <gtest/gtest.h>

#include "proc/proc.hpp"
#include "support/git.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "support/sh.hpp"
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

// A token in a file's or a folder's name leaves with the name, whatever the
// file holds: tracked or not, the name is a finding of line 0 for the scan,
// the commit and the guard before going public alike, and neither the
// answer nor the log shows the token.
TEST(ScanSecretsStep, ATokenInAFileOrFolderNameIsAFinding) {
  test::Sandbox box;
  box.write_file("gitconfig", "[user]\n\tname = Kest Tester\n\temail = tester@example.com\n");
  const auto dir = box.git_project("repo");
  const auto gh = test::fake_github_token();
  const auto npm = test::fake_token(std::string("np") + "m_", 36);
  box.write_file("repo/notes-" + gh + ".txt", "nothing secret\n");
  git(dir, {"add", "-A"});
  git(dir, {"commit", "--quiet", "-m", "notes"});
  box.write_file("repo/d-" + npm + "/a.js", "module.exports = 1;\n");
  const std::string head = box.git(dir, {"rev-parse", "HEAD"});

  for (const std::vector<std::string>& args : {std::vector<std::string>{"scan-secrets"},
                                               std::vector<std::string>{"commit", "--message", "code"},
                                               std::vector<std::string>{"create-repo", "--dry-run", "--allow-dirty"}}) {
    const auto run = test::run_kest(args, {.cwd = dir});
    EXPECT_EQ(run.code, 1) << run.stdout_text;
    EXPECT_EQ(run.json()["error"]["code"], "E_SECRETS_FOUND");
    EXPECT_EQ(run.json()["error"]["details"]["findings"],
              (Json::array({{{"file", "d-[REDACTED]/a.js"}, {"kind", "npm_token"}, {"line", 0}},
                            {{"file", "notes-[REDACTED].txt"}, {"kind", "github_token"}, {"line", 0}}})))
        << args[0];
    for (const auto& token : {gh, npm}) {
      EXPECT_EQ(run.stdout_text.find(token), std::string::npos);
      EXPECT_EQ(test::read_file(box.log_file()).find(token), std::string::npos);
    }
  }
  EXPECT_EQ(box.git(dir, {"rev-parse", "HEAD"}), head);
  EXPECT_EQ(box.git(dir, {"status", "--porcelain"}), "?? d-" + npm + "/\n");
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
      base + "; `a key.p12` is tracked: untrack it with `git rm --cached -- 'a key.p12'` (and 1 other tracked file(s))";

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
            "-- 'a key.p12'` (and 1 other tracked file(s))");
  git(dir, {"rm", "--quiet", "--cached", "a key.p12", "config/.env"});
  const auto clean = test::run_kest({"scan-secrets"}, {.cwd = dir});
  EXPECT_EQ(clean.code, 0) << clean.stdout_text;
}

// A test key a project tracks on purpose: the refusal says how to untrack it
// (.gitignore would not) and where its marker goes; the marker on the line
// before its begin line lets it pass while it stays a key openssl reads.
TEST(ScanSecretsStep, ATrackedKeyMarkedAboveItsBlockStaysReadableAndPasses) {
  test::Sandbox box;
  const auto dir = box.git_project("repo");
  fs::create_directories(dir / "tests" / "certs");
  const auto key = dir / "tests" / "certs" / "server.key";
  const Logger quiet{"test", "test", std::nullopt};
  const auto openssl = [&](std::vector<std::string> args) {
    return proc_run_checked(cmd_new("openssl", std::move(args)), quiet);
  };
  ASSERT_TRUE(openssl({"genpkey", "-algorithm", "ed25519", "-out", key.string()}));
  git(dir, {"add", "-A"});
  git(dir, {"commit", "--quiet", "-m", "test key"});

  const auto refused = test::run_kest({"scan-secrets"}, {.cwd = dir});
  EXPECT_EQ(refused.json()["error"]["code"], "E_SECRETS_FOUND");
  EXPECT_EQ(refused.json()["error"]["message"],
            "1 possible secret(s) in files that would be committed; remove them, add the file to .gitignore, or mark "
            "a false positive with `kest:allow-secret`; for a private key, put the marker on the line above its "
            "`-----BEGIN` line: on that line itself it would make the key unreadable to OpenSSL; "
            "`tests/certs/server.key` is tracked: untrack it with `git rm --cached -- 'tests/certs/server.key'`");
  EXPECT_EQ(refused.json()["error"]["details"]["findings"],
            (Json::array({{{"file", "tests/certs/server.key"}, {"kind", "private_key"}, {"line", 1}}})));

  // As the remedy says: on the begin line itself the marker breaks the key.
  const std::string pem = test::read_file(key);
  box.write_file("repo/tests/certs/server.key", pem.substr(0, pem.find('\n')) + " kest:allow-secret" +
                                                    pem.substr(pem.find('\n')));
  EXPECT_FALSE(openssl({"pkey", "-in", key.string(), "-noout"}));
  box.write_file("repo/tests/certs/server.key", pem);

  box.write_file("repo/tests/certs/server.key",
                 "# test fixture, not a secret: kest:allow-secret\n" + test::read_file(key));
  EXPECT_TRUE(openssl({"pkey", "-in", key.string(), "-noout"}));
  const auto passed = test::run_kest({"scan-secrets"}, {.cwd = dir});
  EXPECT_EQ(passed.code, 0) << passed.stdout_text;
  box.write_file("gitconfig", "[user]\n\tname = Kest Tester\n\temail = tester@example.com\n");
  const auto commit = test::run_kest({"commit", "--message", "mark the test key"}, {.cwd = dir});
  EXPECT_EQ(commit.code, 0) << commit.stdout_text;
}

// An .npmrc that holds a credential as it is, rather than as a reference
// that npm fills in from the environment.
TEST(ScanSecretsStep, AnNpmrcCredentialIsRefusedWithTheVariableRemedy) {
  test::Sandbox box;
  const auto dir = box.git_project("repo");
  const std::string value = std::string("s3cr") + "etValue9";
  box.write_file("repo/.npmrc", "registry=https://npm.example.test/\n//npm.example.test/:_authToken=" + value + "\n");
  const auto refused = test::run_kest({"scan-secrets"}, {.cwd = dir});
  EXPECT_EQ(refused.json()["error"]["code"], "E_SECRETS_FOUND");
  EXPECT_EQ(refused.json()["error"]["message"],
            "1 possible secret(s) in files that would be committed; remove them, add the file to .gitignore, or mark "
            "a false positive with `kest:allow-secret`; keep no credential in `.npmrc`: write "
            "`_authToken=${NPM_TOKEN}` there instead, and set NPM_TOKEN where npm runs");
  EXPECT_EQ(refused.json()["error"]["details"]["findings"],
            (Json::array({{{"file", ".npmrc"}, {"kind", "npmrc_credential"}, {"line", 2}}})));
  EXPECT_EQ(refused.stdout_text.find(value), std::string::npos);
  EXPECT_EQ(test::read_file(box.log_file()).find(value), std::string::npos);

  box.write_file("repo/.npmrc", "registry=https://npm.example.test/\n//npm.example.test/:_authToken=${NPM_TOKEN}\n");
  const auto passed = test::run_kest({"scan-secrets"}, {.cwd = dir});
  EXPECT_EQ(passed.code, 0) << passed.stdout_text;
}

// 2.6 million findings (40 files of key begin lines, each below the size
// limit; a list of them all took 4 GB) under a limited address space: the
// answer and the log hold the first ones, the count and a note.
TEST(ScanSecretsStep, AFloodOfFindingsIsCutInTheAnswerAndTheLog) {
  test::Sandbox box;
  const auto dir = box.root() / "flood";
  const std::string line = std::string("-----BEGIN") + " RSA PRIVATE" + " KEY-----\n";
  std::string content;
  while (content.size() + line.size() <= kSecretsMaxFileBytes) content += line;
  const std::uint64_t per_file = content.size() / line.size();
  for (int i = 0; i < 40; ++i) box.write_file("flood/keys" + std::to_string(10 + i) + ".pem", content);

  // 256 MiB of address space; one malloc arena, as each thread's own would
  // reserve 64 MiB of it that no allocation uses.
  const auto run = test::run_kest(
      {"scan-secrets"},
      {.cwd = dir, .wrapper = {"bash", "-c", "export MALLOC_ARENA_MAX=1; ulimit -v 262144; exec \"$0\" \"$@\""}});
  ASSERT_EQ(run.code, 1) << run.stdout_text.substr(0, 300) << run.stderr_text;
  const Json error = run.json()["error"];
  const std::uint64_t total = 40 * per_file;
  EXPECT_EQ(error["message"], std::to_string(total) +
                                  " possible secret(s) in files that would be committed; remove them, add the file "
                                  "to .gitignore, or mark a false positive with `kest:allow-secret`; for a private "
                                  "key, put the marker on the line above its `-----BEGIN` line: on that line itself "
                                  "it would make the key unreadable to OpenSSL; the first 1000 are listed");
  ASSERT_EQ(error["details"]["findings"].size(), kSecretsFindingsKept);
  EXPECT_EQ(error["details"]["findings"][999], (Json{{"file", "keys10.pem"}, {"kind", "private_key"}, {"line", 1000}}));
  EXPECT_EQ(error["details"]["findings_total"], total);
  EXPECT_EQ(error["details"]["findings_note"],
            "the list is cut: it holds the first 1000 of " + std::to_string(total) + " findings");
  EXPECT_EQ(error["details"]["files_scanned"], 40);
  EXPECT_LT(run.stdout_text.size(), 200000u);
  const auto lines = test::log_lines(box.log_file());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back()["event"], "error");
  EXPECT_EQ(lines.back()["details"], error);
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
            "-- 'config/.env'`");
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

// The untrack hint is pasted into a shell as it stands: run through a real
// sh, it untracks exactly the file it names and runs nothing else, whatever
// the name holds (a command substitution, a leading dash, a quote, a
// wildcard that matches another tracked file).
TEST(ScanSecretsStep, TheUntrackHintIsSafeToPaste) {
  test::Sandbox box;
  const Logger quiet{"test", "test", std::nullopt};
  const auto tok = test::fake_github_token();
  const std::pair<std::string, std::string> cases[] = {
      {"a b;$(touch pwned).txt", "git rm --cached -- 'a b;$(touch pwned).txt'"},
      {"-rf", "git rm --cached -- '-rf'"},
      {"it's.txt", "git rm --cached -- 'it'\\''s.txt'"},
      {"[ab].txt", "git rm --cached -- ':(literal)[ab].txt'"},
  };
  int n = 0;
  for (const auto& [name, hint] : cases) {
    SCOPED_TRACE(name);
    const std::string folder = "repo" + std::to_string(n++);
    const auto dir = box.git_project(folder);
    box.write_file(folder + "/" + name, "token = \"" + tok + "\"\n");
    box.write_file(folder + "/a.txt", "plain\n");
    git(dir, {"add", "-A"});
    git(dir, {"commit", "--quiet", "-m", "files"});

    const std::string message = test::run_kest({"scan-secrets"}, {.cwd = dir}).json()["error"]["message"];
    const std::string lead = "; `" + name + "` is tracked: untrack it with `";
    ASSERT_NE(message.find(lead), std::string::npos) << message;
    ASSERT_TRUE(message.ends_with("`")) << message;
    const std::size_t from = message.find(lead) + lead.size();
    const std::string pasted = message.substr(from, message.size() - 1 - from);
    EXPECT_EQ(pasted, hint);

    ASSERT_TRUE(proc_run_checked(cmd_with_cwd(test::sh(pasted), dir), quiet));
    EXPECT_EQ(box.git(dir, {"ls-files"}), "README.md\na.txt\n");
    EXPECT_TRUE(fs::exists(dir / name));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
  }
}

TEST(ScanSecretsStep, FindingsErrorCountsFindingsNotFiles) {
  ScanReport report;
  EXPECT_FALSE(scan_findings_error(report));
  for (const Finding& f :
       std::vector<Finding>{{"a.txt", 1, "github_token"}, {"a.txt", 2, "npm_token"}, {"a.txt", 3, "github_token"}})
    report.findings.push_back(f);
  report.files_scanned = 1;
  const auto err = scan_findings_error(report);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err->message.starts_with("3 possible secret(s)"));
  EXPECT_EQ((*err->details)["files_scanned"], 1);
  EXPECT_EQ((*err->details)["findings"].size(), 3u);
}

// The files the scanner could not read are counted as a sentence says it.
TEST(ScanSecretsStep, PassedReasonCountsTheFilesNotScanned) {
  ScanReport report;
  EXPECT_EQ(scan_passed_reason(report), "passed");
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"logo.png"}, "passed; 1 file not scanned: logo.png"},
      {{"logo.png", "font.woff"}, "passed; 2 files not scanned: logo.png, font.woff"},
  };
  for (const auto& [files, want] : cases) {
    report.skipped.clear();
    for (const auto& file : files) report.skipped.push_back(Json{{"file", file}, {"reason", "binary"}});
    EXPECT_EQ(scan_passed_reason(report), want);
  }
}

// The project's own sources hold no token-shaped literal and no key
// boundary line that is not marked: the scanner users rely on finds this
// repository clean.
TEST(ScanSecretsStep, ThisRepositoryIsClean) {
  test::Sandbox box;
  const fs::path source = fs::path(KEST_TEST_SUPPORT_DIR) / ".." / "..";
  if (!fs::exists(source / ".git")) GTEST_SKIP() << "not a git checkout";
  const auto run = test::run_kest({"scan-secrets", "--dir", fs::canonical(source).string()});
  EXPECT_EQ(run.code, 0) << run.stdout_text;
}

}  // namespace
}  // namespace kest
