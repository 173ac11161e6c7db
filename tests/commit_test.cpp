// `kest commit` end to end: the built binary with real git, and real npm for
// the registry's dry run.

#include <gtest/gtest.h>

#include "support/npm_offline.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "support/text_lines.hpp"
#include "support/tokens.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

// Puts a name and an email into the sandbox's gitconfig. Tests that expect a commit call this
// before their first kest run; NoIdentityIsAPrecondition writes the same file itself to provoke
// the refusal.
void set_identity(const test::Sandbox& box) {
  box.write_file("gitconfig", "[user]\n\tname = Kest Tester\n\temail = tester@example.com\n");
}

// Strips trailing newlines and carriage returns and nothing else, so "1\r\n" becomes "1" while
// leading blanks survive, which the "  keep the blanks" check relies on. Testing for empty first
// keeps back() from being called on an empty string.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Every path under the folder, sorted: what a dry run must leave unchanged.
std::vector<std::string> tree_of(const fs::path& dir) {
  std::vector<std::string> out;
  // Records names, not contents. Directories are listed too, so a freshly created .git would show
  // up as a difference.
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
  // Directory iteration has no guaranteed order; without the sort, two walks of an unchanged tree
  // could compare unequal.
  std::sort(out.begin(), out.end());
  return out;
}

// Returns git's object statistics as raw text to be compared before and after a run. `git add`
// writes a blob for a new file, so staging leaves a trace here even if the index were reset
// afterwards.
std::string object_count(const test::Sandbox& box, const fs::path& dir) {
  return box.git(dir, {"count-objects", "-v"});
}

// Has a name and a version and no "private" flag, so kest treats the folder as publishable and
// plans the npm dry run. RepositoryOnlyProjectSkipsTheDryRun shows the private counterpart.
const char* const kPackageJson = R"({"name":"commit-demo","version":"0.1.0","main":"index.js"})";

TEST(CommitStep, FirstCommitOnMainThenNothingToCommit) {
  test::Sandbox box;
  test::use_offline_npm(box);
  set_identity(box);
  box.write_file("proj/package.json", kPackageJson);
  box.write_file("proj/index.js", "module.exports = 1;\n");
  box.write_file("proj/lib/util.js", "module.exports = 2;\n");
  const fs::path dir = box.root() / "proj";

  // Taken once the project files are written, so a later difference can come only from the dry
  // run.
  const auto before = tree_of(dir);
  const auto dry = test::run_kest({"commit", "--dry-run"}, {.cwd = dir});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  EXPECT_EQ(dry.json()["risk"], "medium");
  // Comparing the whole array pins the order as well as the entries: the scan and the registry dry
  // run come before staging, so a failure there leaves the index alone. The scan is a "skip" entry
  // because its verdict is already known when the plan is printed.
  EXPECT_EQ(dry.json()["data"]["plan"]["actions"],
            (Json{{{"kind", "run"}, {"cmd", "git init -b main"}, {"purpose", "create the repository on branch main"}},
                  {{"kind", "skip"}, {"what", "secret scan"}, {"reason", "passed"}},
                  {{"kind", "run"},
                   {"cmd", "npm publish --dry-run --json --ignore-scripts --access public"},
                   {"purpose", "registry dry run must pass before committing"}},
                  {{"kind", "run"}, {"cmd", "git add -A"}, {"purpose", "stage all changes"}},
                  {{"kind", "run"}, {"cmd", "git commit -m \"Initial commit\""}, {"purpose", "commit"}}}));
  EXPECT_EQ(tree_of(dir), before);  // nothing changed on disk

  // No --message is given: the first commit falls back to "Initial commit".
  const auto run = test::run_kest({"commit"}, {.cwd = dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  const Json data = run.json()["data"];
  EXPECT_EQ(data["committed"], true);
  EXPECT_EQ(data["branch"], "main");
  EXPECT_EQ(data["message"], "Initial commit");
  // package.json, index.js and lib/util.js; the lib folder itself does not count.
  EXPECT_EQ(data["files_changed"], 3);
  EXPECT_EQ(data["registry_dry_run"], true);
  EXPECT_EQ(data["commit"], trimmed(box.git(dir, {"rev-parse", "HEAD"})));
  EXPECT_EQ(trimmed(box.git(dir, {"log", "-1", "--format=%an <%ae>|%s"})), "Kest Tester <tester@example.com>|Initial commit");
  // The result's registry_dry_run flag is just what kest reports about itself; the log is searched
  // for the exact npm command as separate evidence.
  bool dry_run_ran = false;
  for (const auto& line : test::log_lines(box.log_file()))
    if (line["event"] == "run" && line["details"]["cmd"] == "npm publish --dry-run --json --ignore-scripts --access public")
      dry_run_ran = true;
  EXPECT_TRUE(dry_run_ran);

  // Clean now: the plan says so and nothing runs, with or without a message.
  const auto again_plan = test::run_kest({"commit", "--dry-run"}, {.cwd = dir});
  EXPECT_EQ(again_plan.json()["data"]["plan"]["actions"],
            (Json{{{"kind", "skip"}, {"what", "git init"}, {"reason", "already a git repository"}},
                  {{"kind", "skip"}, {"what", "commit"}, {"reason", "nothing to commit; the working tree is clean"}}}));
  // The vector type is spelled out for each element because a range-for cannot deduce a type from
  // nested braces.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"commit"},
                                               std::vector<std::string>{"commit", "--message", "more"}}) {
    const auto again = test::run_kest(args, {.cwd = dir});
    // Having nothing to commit is a success with exit code 0, not an error.
    ASSERT_EQ(again.code, 0) << again.stdout_text;
    EXPECT_EQ(again.json()["data"], (Json{{"committed", false}, {"reason", "nothing to commit"}}));
  }
  EXPECT_EQ(trimmed(box.git(dir, {"rev-list", "--count", "HEAD"})), "1");
}

// Planning asks git each question once: whether the folder is a work tree
// is known before the status and the file listing need it.
TEST(CommitStep, PlanAsksGitEachQuestionOnce) {
  test::Sandbox box;
  test::use_offline_npm(box);
  set_identity(box);
  box.write_file("proj/package.json", kPackageJson);
  box.write_file("proj/index.js", "module.exports = 1;\n");
  const fs::path dir = box.root() / "proj";
  ASSERT_EQ(test::run_kest({"commit"}, {.cwd = dir}).code, 0);
  // Makes the tree dirty again. On a clean tree the plan would stop at "nothing to commit" and ask
  // git less.
  box.write_file("proj/index.js", "module.exports = 2;\n");
  // Drops the entries of the setup commit. Otherwise a command run once there and once by the dry
  // run would look like a repeat.
  fs::remove(box.log_file());

  const auto dry = test::run_kest({"commit", "--dry-run", "--message", "two"}, {.cwd = dir});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  // Comparing with an empty vector, rather than checking empty(), makes a failure print the
  // commands that were repeated.
  EXPECT_EQ(test::repeated_runs(box.log_file()), std::vector<std::string>{});
}

TEST(CommitStep, LaterCommitsNeedAMessage) {
  test::Sandbox box;
  set_identity(box);
  const fs::path dir = box.root() / "proj";
  box.write_file("proj/notes.md", "one\n");  // no manifest: nothing to dry-run
  ASSERT_EQ(test::run_kest({"commit"}, {.cwd = dir}).code, 0);
  box.write_file("proj/notes.md", "two\n");

  // A missing message, a message of blanks alone and a dry run without one all get the same input
  // error, so a plan is not shown for a commit that would be refused.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"commit"}, std::vector<std::string>{"commit", "--message", "  \t "},
        std::vector<std::string>{"commit", "--dry-run"}}) {
    const auto refused = test::run_kest(args, {.cwd = dir});
    EXPECT_EQ(refused.code, 2) << refused.stdout_text;
    EXPECT_EQ(refused.json()["error"],
              (Json{{"code", "E_INPUT"}, {"message", "--message is required after the first commit"}}));
  }

  // Blanks matter only in deciding whether a message is empty. One that has other text is passed
  // on untouched, with its two leading spaces, here through the JSON input instead of the flag.
  const auto run = test::run_kest({"commit", "--input", R"({"message":"  keep the blanks"})"}, {.cwd = dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  EXPECT_EQ(run.json()["data"]["message"], "  keep the blanks");
  EXPECT_EQ(run.json()["data"]["files_changed"], 1);
  EXPECT_EQ(run.json()["data"]["registry_dry_run"], false);
  EXPECT_EQ(trimmed(box.git(dir, {"log", "-1", "--format=%B"})), "  keep the blanks");
}

// A sibling that an interrupted bump left behind is never staged, in a new
// repository or an old one; the plan lists it as skipped.
TEST(CommitStep, LeftoversOfAnInterruptedReplacementAreNotStaged) {
  test::Sandbox box;
  set_identity(box);
  const fs::path dir = box.root() / "proj";
  box.write_file("proj/CHANGELOG.md", "# Changelog\n");
  box.write_file("proj/CHANGELOG.md.kest-tmp-4242-0", "# Changelog, half written\n");
  box.write_file("proj/docs/Cargo.toml.kest-tmp-17-3", "half\n");
  // Has one number after the marker where the two leftovers have two (4242-0 and 17-3), so it does
  // not count as a leftover and must be committed, as the ls-files check below confirms.
  box.write_file("proj/notes.kest-tmp-17", "a file of the user's own\n");
  const auto skipped = [](const std::string& path) {
    return Json{{"kind", "skip"}, {"what", path}, {"reason", "left behind by an interrupted kest run; not staged"}};
  };
  // One exclusion per leftover, in the same order as the skip entries. `literal` switches off
  // wildcards in the pathspec, so a file name with special characters excludes just itself.
  const Json stage = {{"kind", "run"},
                      {"cmd", "git add -A -- :(exclude,literal)CHANGELOG.md.kest-tmp-4242-0 "
                              ":(exclude,literal)docs/Cargo.toml.kest-tmp-17-3"},
                      {"purpose", "stage all changes"}};
  // The first pass runs in a folder without a repository, the second in the repository that the
  // first pass created.
  for (const std::string message : {"Initial commit", "Second"}) {
    const auto dry = test::run_kest({"commit", "--dry-run", "--message", message}, {.cwd = dir});
    ASSERT_EQ(dry.code, 0) << dry.stdout_text;
    const Json actions = dry.json()["data"]["plan"]["actions"];
    // Both passes give seven entries: git init (run, then skipped), secret scan, registry dry run,
    // two leftovers, stage, commit. The size is asserted first because the checks below index into
    // the array.
    ASSERT_EQ(actions.size(), 7u) << actions;
    EXPECT_EQ(actions[3], skipped("CHANGELOG.md.kest-tmp-4242-0"));
    EXPECT_EQ(actions[4], skipped("docs/Cargo.toml.kest-tmp-17-3"));
    EXPECT_EQ(actions[5], stage);

    const auto run = test::run_kest({"commit", "--message", message}, {.cwd = dir});
    ASSERT_EQ(run.code, 0) << run.stdout_text;
    // Lists the whole index: neither leftover is tracked, and docs is absent because it held
    // nothing else.
    EXPECT_EQ(box.git(dir, {"ls-files"}), "CHANGELOG.md\nnotes.kest-tmp-17\n");
    // Gives the second pass a change to commit.
    box.write_file("proj/CHANGELOG.md", "# Changelog\n\n- more\n");
  }
}

// A file that Windows PowerShell 5's `>` wrote (UTF-16 after a byte-order
// mark) is scanned like any other; a file the scan cannot read is named in
// the plan and the result, never passed over in silence.
TEST(CommitStep, Utf16FilesAreScannedAndUnreadFilesNamed) {
  test::Sandbox box;
  set_identity(box);
  const fs::path dir = box.root() / "proj";
  box.write_file("proj/notes.md", "one\n");
  // The explicit length of 6 keeps the two trailing NUL bytes; built from the literal alone, the
  // string would end after "PNG".
  box.write_file("proj/logo.png", std::string("\x89PNG\0\0", 6));
  const std::string note = "secret scan: passed; 1 file not scanned: logo.png";

  const auto dry = test::run_kest({"commit", "--dry-run"}, {.cwd = dir});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  EXPECT_EQ(dry.json()["data"]["plan"]["actions"][1],
            (Json{{"kind", "skip"}, {"what", "secret scan"}, {"reason", "passed; 1 file not scanned: logo.png"}}));
  const auto run = test::run_kest({"commit"}, {.cwd = dir});
  // A file that could not be scanned does not block the commit; it turns into a warning in the
  // result.
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  EXPECT_EQ(run.json()["data"]["warnings"], Json::array({note}));

  const std::string token = test::fake_github_token();
  // Both byte orders are tried. The second pass overwrites the same env.txt, so there is still
  // exactly one finding.
  for (const bool little : {true, false}) {
    box.write_file("proj/env.txt", test::utf16_with_bom("# deploy\r\nTOKEN=" + token + "\r\n", little));
    const auto refused = test::run_kest({"commit", "--message", "env"}, {.cwd = dir});
    ASSERT_EQ(refused.code, 1) << refused.stdout_text;
    EXPECT_EQ(refused.json()["error"]["code"], "E_SECRETS_FOUND");
    EXPECT_EQ(refused.json()["error"]["details"]["findings"],
              (Json::array({{{"file", "env.txt"}, {"kind", "github_token"}, {"line", 2}}})));
    // The refusal says where the secret is without repeating it in the output.
    EXPECT_EQ(refused.stdout_text.find(token), std::string::npos);
  }
  EXPECT_EQ(trimmed(box.git(dir, {"rev-list", "--count", "HEAD"})), "1");
}

TEST(CommitStep, NoIdentityIsAPrecondition) {
  test::Sandbox box;
  box.write_file("proj/notes.md", "one\n");
  const fs::path dir = box.root() / "proj";
  // Each pair is the gitconfig text and the arguments to run with it. The last one shows that a
  // name without an email is not an identity.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"", {"commit"}},
      {"", {"commit", "--dry-run"}},
      {"[user]\n\tname = Only A Name\n", {"commit"}},
  };
  for (const auto& [config, args] : cases) {
    box.write_file("gitconfig", config);
    const auto run = test::run_kest(args, {.cwd = dir});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.json()["error"],
              (Json{{"code", "E_PRECONDITION"},
                    {"message",
                     "git identity is not set; run `git config --global user.name` and `user.email` yourself"}}));
  }
  // The gitconfig still holds the name without an email at this point, so this also shows that the
  // missing folder is reported ahead of the missing identity.
  const auto missing = test::run_kest({"commit", "--dir", (box.root() / "gone").string()});
  EXPECT_EQ(missing.json()["error"],
            (Json{{"code", "E_NOT_FOUND"}, {"message", (box.root() / "gone").string() + " does not exist"}}));

  // Without git the identity cannot be read either: the same answer.
  set_identity(box);
  // The identity was restored just above, so the refusal now comes from the missing git and not
  // from the configuration.
  box.set_env("PATH", box.bin_dir().string());
  const auto no_git = test::run_kest({"commit", "--dry-run"}, {.cwd = dir});
  EXPECT_EQ(no_git.json()["error"]["code"], "E_PRECONDITION");
  // None of the refused runs got as far as creating the repository.
  EXPECT_FALSE(fs::exists(dir / ".git"));
}

// A git that is there but cannot start (the interpreter its first line
// names is missing) is no "no": neither "identity not set" nor "not a
// repository". Each step that asks git says which command could not start
// and why, and the log holds that run; in a repository and in a folder that
// is none yet alike.
TEST(CommitStep, AGitThatCannotStartIsNamedNeverReadAsNo) {
  test::Sandbox box;
  set_identity(box);
  box.git_project("repo");
  box.write_file("repo/package.json", kPackageJson);
  box.write_file("plain/package.json", kPackageJson);
  // Planted after the repository has been set up, so the broken git is there just for the kest
  // runs below.
  const auto git = box.write_file("bin/git", "#!/kest/no/such/sh\n");
  // The file must be executable: a PATH search passes over files that are not, and the failure to
  // start would not be reached.
  fs::permissions(git, fs::perms::owner_all);
  const std::string why = git.string() +
                          " names the interpreter /kest/no/such/sh on its first line, which is not found";
  const std::vector<std::vector<std::string>> steps = {
      {"commit", "--dry-run"}, {"bump", "--level", "patch", "--dry-run"}, {"scan-secrets"}};
  for (const char* folder : {"repo", "plain"}) {
    for (const auto& args : steps) {
      SCOPED_TRACE(std::string(folder) + ": " + args[0]);
      // Starts each run with an empty log, so the count of refused starts below belongs to this
      // run alone.
      fs::remove(box.log_file());
      const auto run = test::run_kest(args, {.cwd = box.root() / folder});
      EXPECT_EQ(run.code, 1) << run.stdout_text;
      const Json error = run.json()["error"];
      EXPECT_EQ(error["code"], "E_IO");
      EXPECT_EQ(error["details"], (Json{{"tool", "git"}}));
      const std::string message = error["message"];
      // The command in the middle differs from step to step, so the fixed beginning and end are
      // checked first; the full text is checked once the log has supplied the command.
      EXPECT_TRUE(message.starts_with("cannot start `git ")) << message;
      EXPECT_TRUE(message.ends_with("`: " + why + "; repair or remove it, or put a working `git` first on PATH"))
          << message;
      std::vector<Json> refused;
      for (const auto& line : test::log_lines(box.log_file()))
        if (line["event"] == "run" && line["details"]["error"] == "cannot start") refused.push_back(line["details"]);
      // Exactly one entry: the step stops at the first git command that cannot start and does not
      // go on to others.
      ASSERT_EQ(refused.size(), 1u);
      EXPECT_EQ(refused[0]["reason"], why);
      // Rebuilds the whole message from the logged command, which ties what the user reads to what
      // the log holds.
      EXPECT_EQ(message, "cannot start `" + refused[0]["cmd"].get<std::string>() + "`: " + why +
                             "; repair or remove it, or put a working `git` first on PATH");
    }
  }
  EXPECT_FALSE(fs::exists(box.root() / "plain" / ".git"));
}

TEST(CommitStep, PlantedTokenStagesAndCommitsNothing) {
  test::Sandbox box;
  set_identity(box);
  const fs::path dir = box.root() / "proj";
  box.write_file("proj/notes.md", "one\n");
  ASSERT_EQ(test::run_kest({"commit"}, {.cwd = dir}).code, 0);
  // Taken before the token is planted, as the baseline for the comparison at the end.
  const std::string objects = object_count(box, dir);

  box.write_file("proj/config.js", "const key = \"" + test::fake_github_token() + "\";\n");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"commit", "--dry-run", "--message", "add config"},
                                               std::vector<std::string>{"commit", "--message", "add config"}}) {
    const auto run = test::run_kest(args, {.cwd = dir});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.json()["error"]["code"], "E_SECRETS_FOUND");
    EXPECT_EQ(run.json()["error"]["details"]["findings"][0]["file"], "config.js");
    EXPECT_EQ(run.stdout_text.find(test::fake_github_token()), std::string::npos);
  }
  EXPECT_EQ(box.git(dir, {"status", "--porcelain"}), "?? config.js\n");
  // Unchanged statistics show that the file's content did not reach the object store either, which
  // the status output alone could not tell.
  EXPECT_EQ(object_count(box, dir), objects);
  EXPECT_EQ(trimmed(box.git(dir, {"rev-list", "--count", "HEAD"})), "1");
}

// The message goes into the history with the files: a token in it refuses
// the commit as a token in a file does, whichever way the message is given.
TEST(CommitStep, ATokenInTheMessageRefusesTheCommit) {
  test::Sandbox box;
  set_identity(box);
  const fs::path dir = box.root() / "proj";
  box.write_file("proj/notes.md", "one\n");
  ASSERT_EQ(test::run_kest({"commit"}, {.cwd = dir}).code, 0);
  box.write_file("proj/notes.md", "two\n");
  const std::string token = test::fake_github_token();
  const std::string message = "Rotate the deploy key\n\nold one: " + token + "\n";
  const Json input{{"message", message}};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"commit", "--message", message},
        std::vector<std::string>{"commit", "--dry-run", "--message", message},
        std::vector<std::string>{"commit", "--input", json_dump_compact(input)}}) {
    const auto run = test::run_kest(args, {.cwd = dir});
    EXPECT_EQ(run.code, 1) << run.stdout_text;
    EXPECT_EQ(run.json()["error"]["code"], "E_SECRETS_FOUND");
    EXPECT_EQ(run.json()["error"]["message"],
              "1 possible secret(s) in the commit message; write it without them");
    EXPECT_EQ(run.json()["error"]["details"]["findings"],
              (Json::array({{{"file", "(commit message)"}, {"kind", "github_token"}, {"line", 3}}})));
    EXPECT_EQ(run.stdout_text.find(token), std::string::npos);
  }
  // Beside findings in files, the message's come first.
  box.write_file("proj/config.js", "const key = \"" + token + "\";\n");
  // The total of 2 is one finding in the message plus one in config.js, and the error text gives
  // the message's share separately.
  const auto both = test::run_kest({"commit", "--message", message}, {.cwd = dir});
  EXPECT_EQ(both.json()["error"]["message"],
            "2 possible secret(s) in files that would be committed; remove them, add the file to .gitignore, or mark a "
            "false positive with `kest:allow-secret`; 1 of them in the commit message: write it without them");
  EXPECT_EQ(both.json()["error"]["details"]["findings"],
            (Json::array({{{"file", "(commit message)"}, {"kind", "github_token"}, {"line", 3}},
                          {{"file", "config.js"}, {"kind", "github_token"}, {"line", 1}}})));
  // Leaves the message as the one thing that differs between the refused runs and the last one.
  fs::remove(dir / "config.js");
  EXPECT_EQ(trimmed(box.git(dir, {"rev-list", "--count", "HEAD"})), "1");
  // The message was passed on the command line, so this checks that the log does not keep the
  // token from the arguments either.
  EXPECT_EQ(test::read_file(box.log_file()).find(token), std::string::npos);

  // The edit to notes.md is still waiting, so the same subject without the token now goes through.
  const auto clean = test::run_kest({"commit", "--message", "Rotate the deploy key"}, {.cwd = dir});
  ASSERT_EQ(clean.code, 0) << clean.stdout_text;
  EXPECT_EQ(trimmed(box.git(dir, {"log", "-1", "--format=%B"})), "Rotate the deploy key");
}

TEST(CommitStep, RepositoryOnlyProjectSkipsTheDryRun) {
  test::Sandbox box;
  set_identity(box);
  box.write_file("proj/package.json", R"({"name":"inner","version":"1.0.0","private":true})");
  const fs::path dir = box.root() / "proj";
  const auto dry = test::run_kest({"commit", "--dry-run"}, {.cwd = dir});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  // Index 2 follows git init and the secret scan; the registry dry run keeps its place in the plan
  // even when it is skipped.
  EXPECT_EQ(dry.json()["data"]["plan"]["actions"][2],
            (Json{{"kind", "skip"}, {"what", "registry dry run"}, {"reason", "no publishable manifest"}}));
  // npm is not needed: the dry run does not run.
  auto npm = box.install_fake("npm");
  const auto run = test::run_kest({"commit"}, {.cwd = dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  EXPECT_EQ(run.json()["data"]["registry_dry_run"], false);
  // The fake npm records its calls, so an empty list shows that the commit did not start it.
  EXPECT_TRUE(npm.calls().empty());
}

TEST(CommitStep, OnlyIgnoredFilesLeaveNothingToCommit) {
  test::Sandbox box;
  set_identity(box);
  const fs::path dir = box.root() / "proj";
  box.git_project("proj");
  // Uses the repository's own exclude file because a .gitignore in the project would itself be an
  // untracked file to commit. The repository has to exist first, hence git_project above.
  box.write_file("proj/.git/info/exclude", "*.log\n");
  box.write_file("proj/build.log", "x\n");
  const auto run = test::run_kest({"commit"}, {.cwd = dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  EXPECT_EQ(run.json()["data"], (Json{{"committed", false}, {"reason", "nothing to commit"}}));
}

}  // namespace
}  // namespace kest
