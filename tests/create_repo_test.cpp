// `kest create-repo` end to end: real git with GitHub-shaped bare origins,
// and the fake GitHub whose `repo create` makes the bare repository and
// pushes with the real git.

#include "steps/create_repo.hpp"

#include <gtest/gtest.h>

#include "support/fake_github.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "support/tokens.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;
using Argvs = std::vector<std::vector<std::string>>;

// `\\t` leaves a backslash and a `t` in the argument, so it is jq that makes the tab between the
// four fields. The argv check below compares this text exactly, so a change to the step's filter
// has to be made here too.
const std::string kViewFilter = "[.full_name, (.private|tostring), .html_url, .default_branch] | join(\"\\t\")";
// Compared as a whole object, so an extra key in the step's skip action fails the tests as well as
// a changed text. The plans checked below have it at index 0.
const Json kSecretScan = {{"kind", "skip"}, {"what", "secret scan"}, {"reason", "passed"}};
// Follows from `"private": true` in the manifest that npm_project writes. A project without that
// key gets a real dry run, as FailedPackageInspectionCreatesNothing shows.
const Json kNoDryRun = {{"kind", "skip"}, {"what", "registry dry run"}, {"reason", "the manifest blocks publishing"}};

// Gives the full id of `rev` without the line feed git prints after it. `dir` may also be a bare
// repository, but then a test names the ref, such as `refs/heads/main`, to see what a push left
// there.
std::string head(const test::Sandbox& box, const fs::path& dir, const std::string& rev = "HEAD") {
  auto id = box.git(dir, {"rev-parse", rev});
  return id.substr(0, id.find('\n'));
}

// A committed repository-only npm project (its manifest blocks publishing, so
// no registry dry run is planned).
fs::path npm_project(const test::Sandbox& box, const std::string& name, const std::string& folder = "p") {
  // `folder` is relative to the sandbox root. Tests that need several projects in one sandbox pass
  // different folders so that the repositories stay apart.
  const auto dir = box.git_project(folder);
  // The name goes into the JSON text unescaped, so it must hold no quote or backslash;
  // `@acme/tool` is fine.
  box.write_file(folder + "/package.json",
                 R"({"name": ")" + name + R"(", "version": "1.0.0", "private": true})" + "\n");
  // The manifest is committed, not just written, so it belongs to the history that a push
  // publishes and HEAD already covers it when head() is asked.
  box.git(dir, {"add", "package.json"});
  box.git(dir, {"commit", "--quiet", "-m", "manifest"});
  return dir;
}

// `cmd` is the command as text for a reader, not the argument list. What gh really received is
// checked separately through the fake's argvs().
Json run_action(const std::string& cmd, const std::string& purpose) {
  return {{"kind", "run"}, {"cmd", cmd}, {"purpose", purpose}};
}

// Same shape as the two constants above, for reasons that hold a repository name or a commit id
// known only at run time.
Json skip_action(const std::string& what, const std::string& reason) {
  return {{"kind", "skip"}, {"what", what}, {"reason", reason}};
}

// Takes one project through a dry run, a confirmed run and a repeat. The order matters: the dry
// run must leave nothing behind for the confirmed run to find, and the repeat needs the origin
// that the confirmed run added.
TEST(CreateRepoStep, NewRepositoryFromTheManifestName) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto dir = npm_project(box, "demo-tool");
  // Taken before any run. The same id is expected in the plan and later on the remote's main,
  // which shows that the step publishes the existing commit and adds none of its own.
  const std::string commit = head(box, dir);
  const std::string create = "gh repo create octo/demo-tool --public --source=. --remote=origin --push";
  // The plan's context, reused below as the base of the confirmed result. The owner `octo` comes
  // from the gh account and `demo-tool` from the manifest, since no option names either.
  const Json context = {{"branch", "main"},      {"commit", commit},
                        {"registry_dry_run", false}, {"repo", "octo/demo-tool"},
                        {"url", "https://github.com/octo/demo-tool"}, {"visibility", "public"}};

  // A dry run still succeeds with code 0 and returns the full plan; the check on the bare
  // repository after it shows that nothing was carried out.
  auto dry = test::run_kest({"create-repo", "--dry-run"}, {.cwd = dir});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  EXPECT_EQ(dry.json()["data"]["plan"],
            (Json{{"actions", {kSecretScan, kNoDryRun, run_action(create, "create public repository octo/demo-tool and push main")}},
                  {"context", context}}));
  EXPECT_FALSE(fs::exists(github.bare("octo", "demo-tool")));

  // Drops the calls of the dry run, so that the exact list below holds those of the confirmed run
  // alone.
  github.gh().clear_calls();
  auto run = test::run_kest({"create-repo", "--confirm"}, {.cwd = dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  // The result is the plan's context plus three keys. The whole object is compared, so `warnings`
  // must be there as an empty array even when there is nothing to warn about.
  Json expected = context;
  expected["created"] = true;
  expected["ran"] = Json::array({create});
  expected["warnings"] = Json::array();
  EXPECT_EQ(run.json()["data"], expected);
  // The order is part of the check: first the account's login, which becomes the owner, then the
  // lookup of the wanted name, and only then the creation. A creation before the lookup would fail
  // here.
  EXPECT_EQ(github.gh().argvs(),
            (Argvs{{"api", "user", "--jq", ".login"},
                   {"api", "repos/octo/demo-tool", "--jq", kViewFilter},
                   {"repo", "create", "octo/demo-tool", "--public", "--source=.", "--remote=origin", "--push"}}));
  // `--source=.` makes the working directory decide which project gh publishes. The expected path
  // is made canonical because the sandbox's own path may run through a symbolic link.
  EXPECT_EQ(github.gh().calls().back().cwd, fs::canonical(dir));
  EXPECT_EQ(head(box, github.bare("octo", "demo-tool"), "refs/heads/main"), commit);
  // The remote must carry the GitHub address, not the local path of the bare repository that
  // stands behind it in the sandbox.
  EXPECT_EQ(box.git(dir, {"config", "--get", "remote.origin.url"}), "https://github.com/octo/demo-tool.git\n");

  // A second run takes the origin path: nothing to create, nothing to push.
  auto again = test::run_kest({"create-repo", "--confirm"}, {.cwd = dir});
  ASSERT_EQ(again.code, 0) << again.stdout_text;
  // The repeat is a success, not an E_ALREADY_EXISTS error, because the repository found is this
  // folder's own origin. `ran` stays an empty array and is not left out.
  EXPECT_EQ(again.json()["data"]["created"], false);
  EXPECT_EQ(again.json()["data"]["ran"], Json::array());
}

// Checks how options reach gh: the owner and name replace the defaults, the description keeps its
// quotes, and the topics are normalised and sent in a call of their own after the creation.
TEST(CreateRepoStep, PrivateWithDescriptionAndTopics) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto dir = npm_project(box, "demo");
  // `--topics` may be repeated, and the values are trimmed and lower-cased: ` CLI ` arrives as
  // `cli` and `Tools` as `tools`. The name keeps its capital, so `Widget` stays `Widget`.
  auto run = test::run_kest({"create-repo", "--confirm", "--owner", "acme", "--name", "Widget", "--private",
                             "--description", "A \"small\" tool", "--topics", " CLI ", "--topics", "Tools"},
                            {.cwd = dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  const Json data = run.json()["data"];
  EXPECT_EQ(data["visibility"], "private");
  EXPECT_EQ(data["repo"], "acme/Widget");
  // `ran` shows commands quoted as for a shell: the description `A "small" tool` becomes `"A
  // \"small\" tool"`. The argument list checked below has the plain text, since gh is started
  // without that quoting.
  EXPECT_EQ(data["ran"], (Json::array({"gh repo create acme/Widget --private --source=. --remote=origin --push "
                                       "--description \"A \\\"small\\\" tool\"",
                                       "gh repo edit acme/Widget --add-topic cli --add-topic tools"})));
  const Argvs argvs = github.gh().argvs();
  // An ASSERT, because the lines below index into the list. One call comes before the creation
  // here, against two in the test above, where the owner still had to be asked for.
  ASSERT_EQ(argvs.size(), 3u);
  EXPECT_EQ(argvs[1], (std::vector<std::string>{"repo", "create", "acme/Widget", "--private", "--source=.",
                                                "--remote=origin", "--push", "--description", "A \"small\" tool"}));
  EXPECT_EQ(argvs[2], (std::vector<std::string>{"repo", "edit", "acme/Widget", "--add-topic", "cli", "--add-topic",
                                                "tools"}));
  // Read back from the fake GitHub's own record, one topic a line, so this checks the effect and
  // not just the arguments.
  EXPECT_EQ(github.topics("acme/Widget"), "cli\ntools\n");
}

// The road on which origin already names a GitHub repository: the step creates nothing, pushes
// only if the branch is missing there, and afterwards has nothing left to do.
TEST(CreateRepoStep, ExistingOrigin) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto dir = npm_project(box, "demo");
  const auto bare = box.add_github_origin(dir, "acme", "demo");
  // No run below passes `--private`, yet the result must say `private`: for an existing repository
  // the visibility is the one GitHub reports.
  github.set_private("acme", "demo");
  const std::string commit = head(box, dir);

  // origin lacks the branch: one push.
  auto run = test::run_kest({"create-repo", "--confirm", "--name", "DEMO", "--owner", "Acme"}, {.cwd = dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  EXPECT_EQ(run.json()["data"]["created"], false);
  EXPECT_EQ(run.json()["data"]["visibility"], "private");
  // The refspec gives full names on both sides, so git has no short branch name to interpret. `-u`
  // is what writes the `branch.main.remote` setting checked two lines below.
  EXPECT_EQ(run.json()["data"]["ran"], Json::array({"git push -u origin refs/heads/main:refs/heads/main"}));
  EXPECT_EQ(head(box, bare, "refs/heads/main"), commit);
  EXPECT_EQ(box.git(dir, {"config", "--get", "branch.main.remote"}), "origin\n");

  // At HEAD already: both skipped, no command. origin is asked once for
  // the branch and for the history a push would publish.
  fs::remove(box.log_file());
  auto dry = test::run_kest({"create-repo", "--dry-run"}, {.cwd = dir});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  EXPECT_EQ(test::repeated_runs(box.log_file()), std::vector<std::string>{});
  // With the push done, both remaining actions turn into skips that give their reason. The commit
  // is cut to its first seven characters, the same short form the plan uses elsewhere.
  EXPECT_EQ(dry.json()["data"]["plan"]["actions"],
            (Json::array({kSecretScan, kNoDryRun,
                          skip_action("create repository", "acme/demo already exists and is this folder's origin"),
                          skip_action("push", "origin/main is already at " + commit.substr(0, 7))})));
}

// Each row is a setup the planning must turn down, with its error code and full message. Dry runs
// are enough, because the refusal comes before anything would be carried out.
TEST(CreateRepoStep, Refusals) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  // `args` are added after `create-repo --dry-run`, so an empty list tests the defaults against
  // the given origin. `label` serves only to tell the rows apart when one fails.
  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::string origin;  // empty: none
    std::string code;
    std::string message;
  };
  // Made up front and linked to no project, so the `name taken` row finds a repository that exists
  // but is not its origin.
  box.github_remote("acme", "taken");
  // In the first two rows one half of the name is given and the other half agrees with the origin
  // or is left to it; one differing half is enough to refuse. The second row also covers the SSH
  // form of an address. In the third, the message leaves out the `someone@` part of the origin.
  const std::vector<Case> cases = {
      {"other name", {"--name", "other"}, "https://github.com/acme/demo.git", "E_PRECONDITION",
       "this folder's origin is already acme/demo; refusing to point it elsewhere"},
      {"other owner", {"--owner", "octo"}, "git@github.com:acme/demo.git", "E_PRECONDITION",
       "this folder's origin is already acme/demo; refusing to point it elsewhere"},
      {"other host", {}, "https://someone@gitlab.example/acme/demo.git", "E_PRECONDITION",
       "origin is `https://gitlab.example/acme/demo.git`, which is not a GitHub repository"},
      {"origin missing on GitHub", {}, "https://github.com/acme/gone.git", "E_NOT_FOUND",
       "origin points to acme/gone, which does not exist or is not visible to your gh account"},
      {"name taken", {"--owner", "acme", "--name", "taken"}, "", "E_ALREADY_EXISTS",
       "https://github.com/acme/taken already exists and is not this folder's origin; pick another name, or if it "
       "is yours and empty, add it as origin yourself"},
      {"invalid name", {"--name", "a b"}, "", "E_INPUT",
       "repository name contains ` `; only letters, digits, `-`, `_` and `.` are allowed"},
  };
  // Gives the rows the folders p0, p1 and so on, since the one sandbox serves them all and an
  // origin set for one row must not show up in the next.
  int n = 0;
  for (const auto& c : cases) {
    const auto dir = npm_project(box, "demo", "p" + std::to_string(n++));
    // Only writes the address into the project's configuration; it does not make a repository at
    // the other end. That is why `acme/gone` stays missing for the fourth row.
    if (!c.origin.empty()) box.git(dir, {"remote", "add", "origin", c.origin});
    // Several origins contain `acme/demo`, so this runs again for a repository that is already
    // there. `acme/gone` does not match and is left out on purpose by this condition.
    if (c.origin.find("acme/demo") != std::string::npos) box.github_remote("acme", "demo");
    std::vector<std::string> args = {"create-repo", "--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = test::run_kest(args, {.cwd = dir});
    EXPECT_EQ(run.json()["error"]["code"], c.code) << c.label << ": " << run.stdout_text;
    EXPECT_EQ(run.json()["error"]["message"], c.message) << c.label;
  }
  // Questions through `gh api` are allowed during planning; `argv[0]` is the first argument after
  // `gh`, and `repo` would mean a creation or an edit.
  for (const auto& argv : github.gh().argvs()) EXPECT_NE(argv[0], "repo") << "nothing may be created";
}

// Texts that reach gh: a control character is refused before anything is
// asked or made (a NUL in a topic used to stop `gh repo edit` after the
// repository had been created and pushed).
TEST(CreateRepoStep, ControlCharactersInTextsForGhAreRefused) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto dir = npm_project(box, "demo");
  const std::pair<std::string, std::string> cases[] = {
      {R"({"topics":["cli","a\u0000b"]})", "`topics` holds the control character U+0000"},
      {R"({"description":"tool\u001b[2J"})", "`description` holds the control character U+001B"},
      {R"({"owner":"acme\r"})", "`owner` holds the control character U+000D"},
  };
  for (const auto& [input, message] : cases) {
    // `--confirm` is given so that a text which slipped through would really lead to a creation,
    // which the two checks after the loop would then catch.
    auto run = test::run_kest({"create-repo", "--confirm", "--input", input}, {.cwd = dir});
    EXPECT_EQ(run.json()["error"]["code"], "E_INPUT") << input << ": " << run.stdout_text;
    EXPECT_EQ(run.json()["error"]["message"], message + "; only tab and line feed may appear in it");
  }
  // Stricter than in the Refusals test: not even an `api` question may have been asked, so the
  // texts are checked before the first call of gh.
  EXPECT_EQ(github.gh().argvs(), Argvs{});
  EXPECT_FALSE(fs::exists(github.bare("octo", "demo")));
}

// `git push -u origin NAME` of the current branch: "+main" would force main
// over a colleague's commit, "--mirror" would delete origin's tags. Refused
// before anything runs, on both roads (an existing origin, a new repository).
TEST(CreateRepoStep, BranchNamesGitCouldMisreadAreRefused) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto dir = npm_project(box, "demo");
  const auto bare = box.add_github_origin(dir, "acme", "demo");
  // Gives origin a main branch that the colleague can build on. After the colleague's push, this
  // project's main is one commit behind, so a forced push from here would lose that commit.
  box.git(dir, {"push", "--quiet", "origin", "main"});
  const auto other = box.root() / "colleague";
  box.git(box.root(), {"clone", "--quiet", "https://github.com/acme/demo.git", other.string()});
  box.write_file("colleague/theirs.txt", "theirs\n");
  box.git(other, {"add", "theirs.txt"});
  box.git(other, {"commit", "--quiet", "-m", "theirs"});
  box.git(other, {"tag", "v0.9.0"});
  box.git(other, {"push", "--quiet", "origin", "main", "v0.9.0"});
  // The state of origin that must survive the loop: the tip of main is the colleague's commit, and
  // the tag list holds `v0.9.0`, which the project itself does not have.
  const std::string origin_main = head(box, bare, "refs/heads/main");
  const std::string origin_tags = box.git(bare, {"tag", "--list"});
  // A project without an origin, for the road that would create a repository. It sits in the same
  // sandbox under its own folder.
  const auto fresh = npm_project(box, "fresh", "fresh");

  for (const std::string branch : {"+main", "--mirror"}) {
    SCOPED_TRACE(branch);
    const std::string reason = branch.front() == '+' ? "it begins with `+`, which git reads as a forced push"
                                                     : "it begins with `-`, which git reads as an option";
    for (const auto& folder : {dir, fresh}) {
      // `git checkout -b` takes `+main` but not a name that begins with a dash. `--mirror` is
      // therefore made with lower-level commands: update-ref creates the ref at the current
      // commit, then symbolic-ref points HEAD at it. The commit stays the same, so the files do
      // not change.
      if (branch.front() == '+') {
        box.git(folder, {"checkout", "--quiet", "-b", branch});
      } else {
        box.git(folder, {"update-ref", "refs/heads/" + branch, "HEAD"});
        box.git(folder, {"symbolic-ref", "HEAD", "refs/heads/" + branch});
      }
      auto run = test::run_kest({"create-repo", "--confirm"}, {.cwd = folder});
      EXPECT_EQ(run.json()["error"]["code"], "E_PRECONDITION") << run.stdout_text;
      EXPECT_EQ(run.json()["error"]["message"], "branch `" + branch + "` cannot be pushed safely: " + reason +
                                                    "; rename the branch (`git branch -m`) and retry");
      // HEAD goes back to main before the odd branch is deleted; the other way round, HEAD would
      // for a moment name a branch without a commit. The next name then starts from main again.
      box.git(folder, {"symbolic-ref", "HEAD", "refs/heads/main"});
      box.git(folder, {"update-ref", "-d", "refs/heads/" + branch});
    }
    EXPECT_EQ(head(box, bare, "refs/heads/main"), origin_main);
    EXPECT_EQ(box.git(bare, {"tag", "--list"}), origin_tags);
  }
  EXPECT_FALSE(fs::exists(github.bare("octo", "fresh")));
  for (const auto& argv : github.gh().argvs()) EXPECT_NE(argv[0], "repo") << "nothing may be created";
}

// Without `--name` the repository name comes from the manifest or, failing that, from the folder.
// The owner is `octo` in both cases, the account of the fake gh.
TEST(CreateRepoStep, DefaultNames) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  // A scoped npm name gives the part after the slash.
  const auto scoped = npm_project(box, "@acme/tool", "scoped");
  auto run = test::run_kest({"create-repo", "--dry-run"}, {.cwd = scoped});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  EXPECT_EQ(run.json()["data"]["plan"]["context"]["repo"], "octo/tool");

  // No manifest: the registry's suggestion for the folder name.
  const auto bare_folder = box.git_project("My Folder");
  run = test::run_kest({"create-repo", "--dry-run"}, {.cwd = bare_folder});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  EXPECT_EQ(run.json()["data"]["plan"]["context"]["repo"], "octo/my-folder");
}

TEST(CreateRepoStep, FailedPackageInspectionCreatesNothing) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto dir = box.git_project("p");
  // Written by hand instead of through npm_project because the manifest must not have `"private":
  // true`; with it, the dry run that has to fail here would be skipped.
  box.write_file("p/package.json", R"({"name": "demo", "version": "1.0.0"})" "\n");
  box.git(dir, {"add", "package.json"});
  box.git(dir, {"commit", "--quiet", "-m", "manifest"});
  // Only `npm publish --dry-run` is made to fail; other npm commands go on to the passthrough. The
  // failure therefore comes from the inspection of the package and not from a missing npm.
  auto npm = box.install_fake("npm");
  npm.otherwise(test::fake_passthrough("npm"));
  npm.on_prefix({"publish", "--dry-run"}, {.stderr_text = "npm error code E403\n", .code = 1});
  box.install_fake("curl").otherwise({.stdout_text = "404"});  // the version is not published

  auto run = test::run_kest({"create-repo", "--confirm"}, {.cwd = dir});
  EXPECT_EQ(run.json()["error"]["code"], "E_CHECK_FAILED") << run.stdout_text;
  EXPECT_FALSE(fs::exists(github.bare("octo", "demo")));
  // A failed check may come after questions to GitHub, but any call other than `api` would mean
  // that the step had begun to act.
  for (const auto& argv : github.gh().argvs()) EXPECT_EQ(argv[0], "api");
}

TEST(CreateRepoStep, SecretsInEarlierCommitsAreShownBeforeConfirming) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const auto dir = npm_project(box, "demo");
  // The token is added in one commit and removed in a later one. The files as they stand are then
  // free of it, but a push would still publish the commit that holds it.
  box.write_file("p/notes.txt", "deploy with " + test::fake_github_token() + "\n");
  box.git(dir, {"add", "notes.txt"});
  box.git(dir, {"commit", "--quiet", "-m", "notes"});
  // Must be read before the removal is committed, since the plan names the commit that brought the
  // token in and HEAD moves on after that.
  const std::string leaked = head(box, dir);
  box.git(dir, {"rm", "--quiet", "notes.txt"});
  box.git(dir, {"commit", "--quiet", "-m", "drop notes"});

  // With neither `--dry-run` nor `--confirm` the step stops with E_CONFIRM_REQUIRED and puts the
  // plan into the error's details, so the finding is seen before anything is pushed.
  auto run = test::run_kest({"create-repo"}, {.cwd = dir});
  ASSERT_EQ(run.json()["error"]["code"], "E_CONFIRM_REQUIRED") << run.stdout_text;
  // A copy, because `run` is replaced below while the reason text is still needed for the expected
  // warning.
  const Json actions = run.json()["error"]["details"]["plan"]["actions"];
  ASSERT_GE(actions.size(), 3u);
  // The scan of the current files reports `passed` even here; the finding in the history is a
  // second entry, placed right after it.
  EXPECT_EQ(actions[0], kSecretScan);
  EXPECT_EQ(actions[1], skip_action("secrets in earlier commits",
                                    leaked.substr(0, 7) +
                                        ":notes.txt:1 github_token; they become public with this push: rotate them, "
                                        "or rewrite the history first"));
  EXPECT_EQ(actions[2], kNoDryRun);
  EXPECT_FALSE(fs::exists(github.bare("octo", "demo")));

  // Confirmed without reading the plan: the result names what went public.
  run = test::run_kest({"create-repo", "--confirm"}, {.cwd = dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  // The warning is the action's `what`, a colon and its `reason`. Secrets in the history only
  // warn: the confirmed run succeeds and creates the repository.
  EXPECT_EQ(run.json()["data"]["warnings"], Json::array({"secrets in earlier commits: " +
                                                         actions[1]["reason"].get<std::string>()}));
  EXPECT_TRUE(fs::exists(github.bare("octo", "demo")));
}


// The description and the topics go to the repository's public page: a
// token in them refuses the step while it plans, before gh is asked
// anything and before any push, named by where it is and never shown. A
// topic is read as gh is given it (trimmed, lower-cased), and a lower-case
// `sk-` key is a topic GitHub takes.
TEST(CreateRepoStep, SecretsInTheDescriptionOrTopicsRefuseBeforeAnythingRuns) {
  test::Sandbox box;
  test::FakeGitHub github(box, "octo");
  const std::string github_token = test::fake_github_token();
  // Lower-case letters only, so that lower-casing the topic leaves the key unchanged and it still
  // matches when it is scanned.
  const std::string sk_key = test::fake_token("sk-", 40, "abcdefghijklmnopqrstuvwxyz");
  // The GitHub token in capitals, for the topic that is lower-cased before the scan. The cast to
  // unsigned char is needed because toupper is undefined for negative char values.
  std::string shouted = github_token;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Json in_description = {{"file", "(repository description)"}, {"kind", "github_token"}, {"line", 2}};
  const Json in_topic = {{"file", "(repository topics)"}, {"kind", "openai_style_key"}, {"line", 2}};
  struct Case {
    std::string label;
    Json input;
    bool origin;           // an existing GitHub origin that lacks the branch
    std::string in_file;   // a file that holds the token too, uncommitted
    std::string message;
    Json findings;
  };
  // The number that opens a message counts the findings of all places together. In the last row it
  // is 2, one in key.txt and one in the description, and the message then says how many belong to
  // the description.
  const std::vector<Case> cases = {
      {"description", {{"description", "A tool\nold key " + github_token}}, false, "",
       "1 possible secret(s) in the repository description; write the description without them",
       Json::array({in_description})},
      {"topic", {{"topics", {"cli", sk_key}}}, true, "",
       "1 possible secret(s) in the repository topics; leave out the topics that hold them", Json::array({in_topic})},
      {"topic as gh is given it", {{"topics", {" " + shouted + " "}}}, false, "",
       "1 possible secret(s) in the repository topics; leave out the topics that hold them",
       Json::array({{{"file", "(repository topics)"}, {"kind", "github_token"}, {"line", 1}}})},
      {"both", {{"description", "A tool\nold key " + github_token}, {"topics", {"cli", sk_key}}}, false, "",
       "2 possible secret(s) in the repository description and the repository topics; write the description without "
       "them; leave out the topics that hold them",
       Json::array({in_description, in_topic})},
      {"and a file", {{"description", "A tool\nold key " + github_token}, {"allow_dirty", true}}, false, "key.txt",
       "2 possible secret(s) in files that would be committed; remove them, add the file to .gitignore, or mark a "
       "false positive with `kest:allow-secret`; 1 of them in the repository description: write the description "
       "without them",
       Json::array({in_description, {{"file", "key.txt"}, {"kind", "github_token"}, {"line", 1}}})},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string folder = "p" + std::to_string(n++);
    const auto dir = npm_project(box, "demo", folder);
    // What must stay untouched differs by row: with an origin, the bare repository exists already
    // and must stay without refs; without one, `octo/demo` must not come into being at all.
    const auto bare = c.origin ? box.add_github_origin(dir, "acme", folder) : github.bare("octo", "demo");
    // Left uncommitted, which is why this row also passes `allow_dirty`.
    if (!c.in_file.empty()) box.write_file(folder + "/" + c.in_file, github_token + "\n");
    github.gh().clear_calls();
    // Both modes must refuse alike, since the texts are scanned while the plan is made. The values
    // go in as JSON through `--input`, which carries the line feed and the spaces around a topic
    // unchanged.
    for (const char* flag : {"--dry-run", "--confirm"}) {
      const auto run = test::run_kest({"create-repo", flag, "--input", json_dump_compact(c.input)}, {.cwd = dir});
      EXPECT_EQ(run.code, 1) << run.stdout_text;
      EXPECT_EQ(run.json()["error"]["code"], "E_SECRETS_FOUND");
      EXPECT_EQ(run.json()["error"]["message"], c.message);
      EXPECT_EQ(run.json()["error"]["details"]["findings"], c.findings);
      for (const std::string& token : {github_token, sk_key, shouted})
        EXPECT_EQ(run.stdout_text.find(token), std::string::npos);
    }
    EXPECT_EQ(github.gh().argvs(), Argvs{});
    if (c.origin)
      EXPECT_EQ(box.git(bare, {"for-each-ref"}), "");
    else
      EXPECT_FALSE(fs::exists(bare));
  }
  // The sandbox, and with it the log, is shared by the rows, so one look at the end covers the
  // commands of them all.
  const std::string log = test::read_file(box.log_file());
  for (const std::string& token : {github_token, sk_key, shouted}) EXPECT_EQ(log.find(token), std::string::npos);
}

}  // namespace
}  // namespace kest
