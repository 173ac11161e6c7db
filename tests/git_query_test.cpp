#include "project/git_query.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Argvs = std::vector<std::vector<std::string>>;

const Logger kLogger{"test", "test", std::nullopt};

TEST(GitCommandBuilders, BuildWithoutRunning) {
  const Cmd cmd = git_command("/some/project", {"push", "-u", "origin"});
  EXPECT_EQ(cmd.program, "git");
  EXPECT_EQ(cmd.args, (std::vector<std::string>{"push", "-u", "origin"}));
  EXPECT_EQ(cmd.cwd, fs::path("/some/project"));
  EXPECT_EQ(cmd.timeout, std::chrono::milliseconds(60s));
  EXPECT_TRUE(cmd.env.empty());

  const Cmd more = cmd_with_owned_arg(cmd_with_arg(cmd, "main"), std::string("--tags"));
  EXPECT_EQ(more.args, (std::vector<std::string>{"push", "-u", "origin", "main", "--tags"}));
  EXPECT_EQ(cmd.args.size(), 3u);

  EXPECT_EQ(trim_to_string("\u00a0\u3000 v1.2.3\t\r\n\u2028"), "v1.2.3");
  EXPECT_EQ(trim_to_string(" \n "), "");
}

TEST(GitUrlForDisplay, DropsUserInfoOfEveryAddress) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://github.com/acme/demo.git", "https://github.com/acme/demo.git"},
      {"https://user:hunter2@github.com/acme/demo.git", "https://github.com/acme/demo.git"},
      {"https://x-access-token:abc@github.com:443/acme/demo", "https://github.com:443/acme/demo"},
      {"https://name@github.com", "https://github.com"},
      {"https://a@b@github.com/acme?x=1", "https://github.com/acme?x=1"},
      {"ssh://git@github.com/acme/demo.git", "ssh://github.com/acme/demo.git"},
      // Only the address's own authority counts; an "@" further on stays.
      {"https://github.com/acme/demo@v1", "https://github.com/acme/demo@v1"},
      {"git@github.com:acme/demo.git", "git@github.com:acme/demo.git"},
      {"fatal: unable to access 'https://u:pw@github.com/acme/demo.git/': Could not resolve host\n"
       "and 'http://v:pw2@example.com'",
       "fatal: unable to access 'https://github.com/acme/demo.git/': Could not resolve host\n"
       "and 'http://example.com'"},
      {"", ""},
      {"no address here", "no address here"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(url_without_userinfo(in), want) << in;
}

// A project with one commit whose origin is a GitHub address served by a
// local bare repository.
struct GitHubProject {
  test::Sandbox box;
  fs::path dir = box.git_project("demo");
  fs::path bare = box.add_github_origin(dir, "acme", "demo");
  std::string head = trim_to_string(box.git(dir, {"rev-parse", "HEAD"}));
};

TEST(GitQueries, AnswerAgainstGitHubShapedOrigin) {
  GitHubProject p;
  EXPECT_EQ(git_origin_url(p.dir, kLogger).value(), "https://github.com/acme/demo.git");
  auto head = git_head_commit(p.dir, kLogger);
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(*head, p.head);
  EXPECT_EQ(head->size(), 40u);
  auto branch = git_current_branch(p.dir, kLogger);
  ASSERT_TRUE(branch) << branch.error().message;
  EXPECT_EQ(*branch, "main");

  // Nothing pushed yet: origin has no refs at all.
  auto missing = git_ls_remote_ref(p.dir, "refs/heads/main", kLogger);
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_EQ(*missing, std::nullopt);

  p.box.git(p.dir, {"tag", "-a", "v1.0.0", "-m", "release"});
  p.box.git(p.dir, {"tag", "light"});
  p.box.git(p.dir, {"push", "--quiet", "origin", "main", "v1.0.0", "light"});
  const auto tag_object = trim_to_string(p.box.git(p.bare, {"rev-parse", "refs/tags/v1.0.0"}));
  ASSERT_NE(tag_object, p.head);

  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"refs/heads/main", p.head},
      {"refs/tags/v1.0.0", p.head},  // the peeled commit, not the tag object
      {"refs/tags/light", p.head},
      {"refs/tags/v2.0.0", std::nullopt},
      {"refs/heads/feature", std::nullopt},
  };
  for (const auto& [ref, want] : cases) {
    auto got = git_ls_remote_ref(p.dir, ref, kLogger);
    ASSERT_TRUE(got) << ref << ": " << got.error().message;
    EXPECT_EQ(*got, want) << ref;
  }

  // The branch moves on locally; origin still has the old commit.
  p.box.write_file("demo/more.txt", "more\n");
  p.box.git(p.dir, {"add", "more.txt"});
  p.box.git(p.dir, {"commit", "--quiet", "-m", "second"});
  auto moved = git_head_commit(p.dir, kLogger);
  ASSERT_TRUE(moved);
  EXPECT_NE(*moved, p.head);
  EXPECT_EQ(*git_ls_remote_ref(p.dir, "refs/heads/main", kLogger), p.head);
}

// What may reach `git push`: only names that git reads as exactly that ref,
// pushed as a fully spelled refspec. Every refusal names the name.
TEST(GitRefNames, OnlyNamesGitReadsAsThemselves) {
  GitHubProject p;
  // "@{-1}" is a name check-ref-format expands: after a switch, to "main".
  p.box.git(p.dir, {"checkout", "--quiet", "-b", "other"});
  p.box.git(p.dir, {"checkout", "--quiet", "main"});
  const std::string plus = "it begins with `+`, which git reads as a forced push";
  const std::string dash = "it begins with `-`, which git reads as an option";
  const std::string rejected = "`git check-ref-format --branch` rejects it";
  const std::vector<std::tuple<RefKind, std::string, std::string>> cases = {
      {RefKind::branch, "main", ""},
      {RefKind::branch, "feature/x-1", ""},
      {RefKind::branch, "@", ""},
      {RefKind::tag, "v1.2.3-rc.1+build.5", ""},
      {RefKind::branch, "+main", plus},
      {RefKind::branch, "--mirror", dash},
      {RefKind::branch, "--all", dash},
      {RefKind::branch, "-u", dash},
      {RefKind::tag, "+v1.0.0", plus},
      {RefKind::branch, "HEAD", rejected},
      {RefKind::branch, "@{-1}", rejected},
      {RefKind::branch, "main:refs/heads/other", rejected},
      {RefKind::tag, "v1.2.3*", rejected},
      {RefKind::tag, "v1.2.3 beta", rejected},
      {RefKind::branch, "a..b", rejected},
      {RefKind::branch, "x.lock", rejected},
  };
  for (const auto& [kind, name, reason] : cases) {
    SCOPED_TRACE(name);
    auto checked = git_check_ref_name(p.dir, kind, name, kLogger);
    if (reason.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().code, ErrorCode::E_PRECONDITION);
    const std::string what = kind == RefKind::branch ? "branch `" : "tag `";
    const std::string remedy = kind == RefKind::branch ? "rename the branch (`git branch -m`) and retry"
                                                       : "correct the version in the manifest and retry";
    EXPECT_EQ(checked.error().message, what + name + "` cannot be pushed safely: " + reason + "; " + remedy);
    EXPECT_FALSE(checked.error().details);
  }
  EXPECT_EQ(git_push_refspec(RefKind::branch, "main"), "refs/heads/main:refs/heads/main");
  EXPECT_EQ(git_push_refspec(RefKind::tag, "v1.2.3"), "refs/tags/v1.2.3:refs/tags/v1.2.3");
}

TEST(GitQueries, EveryGitHubFormReachesTheLocalOrigin) {
  test::Sandbox box;
  const auto source = box.git_project("source");
  box.add_github_origin(source, "acme", "demo");
  box.git(source, {"push", "--quiet", "origin", "main"});
  const auto head = trim_to_string(box.git(source, {"rev-parse", "HEAD"}));
  for (const std::string url : {"http://github.com/acme/demo", "git@github.com:acme/demo.git",
                                "ssh://git@github.com/acme/demo.git"}) {
    SCOPED_TRACE(url);
    const auto dir = box.git_project("other");
    box.git(dir, {"remote", "add", "origin", url});
    EXPECT_EQ(git_origin_url(dir, kLogger).value(), url);
    EXPECT_EQ(*git_ls_remote_ref(dir, "refs/heads/main", kLogger), head);
    fs::remove_all(dir);
  }
}

TEST(GitQueries, FailuresAsEachQueryReportsThem) {
  test::Sandbox box;
  const auto plain = box.root() / "plain";
  fs::create_directories(plain);
  const auto empty = box.root() / "empty";
  fs::create_directories(empty);
  box.git(empty, {"init", "--quiet"});
  const auto no_origin = box.git_project("no-origin");

  // Informing queries answer none, never an error.
  EXPECT_EQ(git_origin_url(plain, kLogger).value(), std::nullopt);
  EXPECT_EQ(git_origin_url(no_origin, kLogger).value(), std::nullopt);
  EXPECT_EQ(git_origin_url(box.root() / "does-not-exist", kLogger).value(), std::nullopt);

  auto head = git_head_commit(empty, kLogger);
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().code, ErrorCode::E_COMMAND_FAILED);
  EXPECT_TRUE(head.error().message.starts_with("`git rev-parse HEAD` exited with")) << head.error().message;
  ASSERT_TRUE(head.error().details);
  EXPECT_TRUE((*head.error().details)["output"].is_string());

  auto remote = git_ls_remote_ref(no_origin, "refs/heads/main", kLogger);
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error().code, ErrorCode::E_COMMAND_FAILED);

  box.git(no_origin, {"checkout", "--quiet", "--detach"});
  auto detached = git_current_branch(no_origin, kLogger);
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().code, ErrorCode::E_PRECONDITION);
  EXPECT_EQ(detached.error().message, "HEAD is detached; check out a branch first");
  EXPECT_FALSE(detached.error().details);
}

TEST(GitQueries, MissingGitIsReportedOrAnswersNone) {
  test::Sandbox box;
  const auto dir = box.git_project("demo");
  box.set_env("PATH", box.bin_dir().string());
  EXPECT_EQ(git_origin_url(dir, kLogger).value(), std::nullopt);
  EXPECT_EQ(git_config_get(dir, "user.name", kLogger).value(), std::nullopt);
  EXPECT_EQ(git_config_scope(dir, "user.name", kLogger).value(), std::nullopt);
  for (auto err : {git_head_commit(dir, kLogger).error(), git_ls_remote_ref(dir, "refs/heads/main", kLogger).error()}) {
    EXPECT_EQ(err.code, ErrorCode::E_TOOL_MISSING);
    EXPECT_EQ(err.message, "`git` is not installed or not on PATH");
  }
}

// git's own output shape is fixed by git; what a server or a wrapper may add
// (CR line ends, stray lines) and what a failure prints is faked here.
TEST(GitLsRemoteRef, ReadsLinesAsPrintedAndNeverShowsUserInfo) {
  test::Sandbox box;
  const auto dir = box.root() / "demo";
  fs::create_directories(dir);
  auto git = box.install_fake("git");
  const std::string tag_object(40, 'a'), commit(40, 'b'), other(40, 'c');
  const std::vector<std::string> ls = {"ls-remote", "origin", "refs/tags/v1", "refs/tags/v1^{}"};

  const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
      {"CRLF, annotated tag", tag_object + "\trefs/tags/v1\r\n" + commit + "\trefs/tags/v1^{}\r\n", commit},
      {"peeled line first", commit + "\trefs/tags/v1^{}\n" + tag_object + "\trefs/tags/v1\n", commit},
      {"CRLF, lightweight, last line wins", other + "\trefs/tags/v1\r\n" + commit + "\trefs/tags/v1\r\n", commit},
      {"no final line end", commit + "\trefs/tags/v1", commit},
      {"similar names only", commit + "\trefs/tags/v10\n" + other + "\trefs/tags/v1 \nnot a ref line\n",
       std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& [name, output, want] : cases) {
    SCOPED_TRACE(name);
    git.clear_calls();
    git.on(ls, {.stdout_text = output});
    auto got = git_ls_remote_ref(dir, "refs/tags/v1", kLogger);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, want);
    ASSERT_EQ(git.calls().size(), 1u);
    EXPECT_EQ(git.calls()[0].args, ls);
    EXPECT_EQ(git.calls()[0].cwd, fs::canonical(dir));
  }

  git.on(ls, {.stderr_text = "fatal: unable to access 'https://someone:hunter2@github.com/acme/demo.git/': "
                             "Could not resolve host: github.com\n",
              .code = 128});
  auto failed = git_ls_remote_ref(dir, "refs/tags/v1", kLogger);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::E_COMMAND_FAILED);
  const auto shown = json_dump_compact(error_to_json(failed.error()));
  EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("someone"), std::string::npos) << shown;
  EXPECT_NE(shown.find("https://github.com/acme/demo.git/"), std::string::npos) << shown;
}

TEST(GitConfig, ReadsGlobalAndLocalValuesWithTheirScope) {
  test::Sandbox box;
  const auto dir = box.git_project("demo");
  const auto outside = box.root() / "outside";
  fs::create_directories(outside);

  EXPECT_EQ(git_config_get(dir, "user.name", kLogger).value(), "Test User");
  EXPECT_EQ(git_identity(dir, kLogger).value(), (GitIdentity{"Test User", "test@example.com"}));
  EXPECT_EQ(git_config_scope(outside, "user.name", kLogger).value(),
            (Json{{"scope", "global"}, {"value", "Test User"}}));

  box.git(dir, {"config", "user.name", "  Local Person  "});
  box.git(dir, {"config", "kest.blank", " \t "});
  EXPECT_EQ(git_config_get(dir, "user.name", kLogger).value(), "Local Person");
  EXPECT_EQ(git_identity(dir, kLogger).value(), (GitIdentity{"Local Person", "test@example.com"}));
  // The line is trimmed, what follows the tab is not trimmed again.
  EXPECT_EQ(git_config_scope(dir, "user.name", kLogger).value(),
            (Json{{"scope", "local"}, {"value", "  Local Person"}}));
  EXPECT_EQ(git_config_get(dir, "kest.blank", kLogger).value(), std::nullopt);
  EXPECT_EQ(git_config_get(dir, "kest.unset", kLogger).value(), std::nullopt);
  EXPECT_EQ(git_config_scope(dir, "kest.unset", kLogger).value(), std::nullopt);

  box.git(box.root(), {"config", "--global", "--unset", "user.email"});
  EXPECT_EQ(git_identity(dir, kLogger).value(), std::nullopt);
  EXPECT_EQ(git_identity(outside, kLogger).value(), std::nullopt);
  box.git(box.root(), {"config", "--global", "--unset", "user.name"});
  EXPECT_EQ(git_config_get(outside, "user.name", kLogger).value(), std::nullopt);
}

TEST(GitConfig, MissingFolderReadsUserConfigurationOnly) {
  test::Sandbox box;
  // The tool runs from inside some other repository with its own identity.
  const auto elsewhere = box.git_project("elsewhere");
  box.git(elsewhere, {"config", "user.name", "Someone Else"});
  box.git(elsewhere, {"config", "user.email", "else@example.com"});
  fs::current_path(elsewhere / ".");
  const auto missing = box.root() / "new-project";

  EXPECT_EQ(git_config_get(missing, "user.name", kLogger).value(), "Test User");
  EXPECT_EQ(git_identity(missing, kLogger).value(), (GitIdentity{"Test User", "test@example.com"}));
  EXPECT_EQ(git_config_scope(missing, "user.name", kLogger).value(),
            (Json{{"scope", "global"}, {"value", "Test User"}}));
  EXPECT_EQ(git_config_get(fs::path("relative-missing"), "user.name", kLogger).value(), "Test User");
  // The folder the tool runs in is still read as itself.
  EXPECT_EQ(git_config_get(elsewhere, "user.name", kLogger).value(), "Someone Else");
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace kest
