// The shared fake program: what later tests rely on when they stand in for
// gh, uv, curl and the like.

#include "support/fake_program.hpp"

#include <gtest/gtest.h>

#include "proc/proc.hpp"
#include "support/fake_gh.hpp"
#include "support/sandbox.hpp"
#include "support/wine.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;
using Argvs = std::vector<std::vector<std::string>>;

// Exercises the fake through proc_run: a test installs a fake in a Sandbox, gives it rules, calls
// it by its bare name through run, and then compares the output, exit code and recorded calls.
// Rules must be added from general to specific, since a later one hides an earlier one that
// matches the same call. The records live outside the called process, so argvs and calls can be
// read once the call has ended.
Logger quiet_logger() { return Logger{"test", "test", std::nullopt}; }

CmdOutput run(const std::string& program, std::vector<std::string> args, std::optional<fs::path> cwd = {}) {
  Cmd cmd = cmd_new(program, std::move(args));
  cmd.cwd = std::move(cwd);
  auto out = proc_run(cmd, quiet_logger());
  // Only a call that could not be carried out counts as a failure here. A non-zero exit code is
  // returned for the test to judge, and after a failure an empty result lets the test go on.
  if (!out) ADD_FAILURE() << out.error().message;
  return out ? *out : CmdOutput{};
}

TEST(FakeProgram, NewestMatchingRuleAnswersAndLimitedRulesRunOut) {
  test::Sandbox box;
  auto gh = box.install_fake("gh");
  // The catch-all goes in first, making it the oldest rule, so it answers only when none of the
  // later ones does.
  gh.otherwise({.stderr_text = "generic\n", .code = 2});
  gh.on_prefix({"repo", "view"}, {.stdout_text = "prefix\n"});
  gh.on({"repo", "view", "acme/demo"}, {.stdout_text = "old\n"});
  gh.on({"repo", "view", "acme/demo"}, {.stdout_text = "new\n"});
  // The final 1 limits this rule to a single answer.
  gh.on({"auth", "status"}, {.stdout_text = "once\n", .code = 3}, 1);

  // Four rules fit this call: the catch-all, the prefix and two exact ones. The last one added
  // answers.
  auto exact = run("gh", {"repo", "view", "acme/demo"});
  EXPECT_EQ(exact.stdout_text, "new\n");
  EXPECT_EQ(exact.code, 0);
  EXPECT_EQ(run("gh", {"repo", "view", "other"}).stdout_text, "prefix\n");
  auto first = run("gh", {"auth", "status"});
  EXPECT_EQ(first.stdout_text, "once\n");
  EXPECT_EQ(first.code, 3);
  // The limited rule is used up and the "repo view" prefix does not fit, so the search falls
  // through to the catch-all and its code 2.
  auto second = run("gh", {"auth", "status"});
  EXPECT_EQ(second.stderr_text, "generic\n");
  EXPECT_EQ(second.code, 2);

  EXPECT_EQ(gh.argvs(), (Argvs{{"repo", "view", "acme/demo"},
                               {"repo", "view", "other"},
                               {"auth", "status"},
                               {"auth", "status"}}));
  gh.clear_calls();
  EXPECT_TRUE(gh.calls().empty());
}

TEST(FakeProgram, UnansweredCallFailsVisibly) {
  test::Sandbox box;
  auto uv = box.install_fake("uv");
  auto out = run("uv", {"publish", "--token"});
  EXPECT_EQ(out.code, 99);
  EXPECT_EQ(out.stderr_text, "fake uv: no answer for: [publish] [--token]\n");
  // The call is in the record even though no rule answered it.
  EXPECT_EQ(uv.argvs(), (Argvs{{"publish", "--token"}}));
}

TEST(FakeProgram, RecordsExactBytesWorkingFolderAndAskedEnvironment) {
  test::Sandbox box;
  auto curl = box.install_fake("curl");
  curl.record_env({"PROBE_SET", "PROBE_UNSET", "NO_COLOR"});
  // The length is given because a zero byte sits second: without it the string would end after
  // "a". The 6 bytes are a, zero, b, the two bytes of é, and the line feed.
  const std::string odd_output("a\0b\xc3\xa9\n", 6);
  // An empty argument, a space, a line feed, and quotes with a dollar sign: each would be lost,
  // split or changed if a shell read the arguments again on the way.
  std::vector<std::string> args = {"", "two words", "line\nfeed", "quote\"'$x"};
#ifndef _WIN32
  args.push_back(std::string("\xff\xfe", 2));  // Windows arguments are UTF-16 text
#endif
  curl.on(args, {.stdout_text = odd_output, .stderr_text = "e", .code = 4});
  box.set_env("PROBE_SET", "value with = sign");
  const auto work = box.root() / "work dir";
  fs::create_directories(work);

  auto out = run("curl", args, work);
  EXPECT_EQ(out.stdout_text, odd_output);
  EXPECT_EQ(out.stderr_text, "e");
  EXPECT_EQ(out.code, 4);

  const auto calls = curl.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, args);
  EXPECT_EQ(calls[0].cwd, work);
  EXPECT_EQ(calls[0].env.at("PROBE_SET"), "value with = sign");
  // A name asked for but not set is present without a value, so at() finds it and it differs from
  // an empty string.
  EXPECT_EQ(calls[0].env.at("PROBE_UNSET"), std::nullopt);
  EXPECT_EQ(calls[0].env.at("NO_COLOR"), "1");  // proc_run's non-interactive pair reached it
}

TEST(FakeProgram, AnswersThroughRealTools) {
  KEST_SKIP_UNDER_WINE("hands calls to a real jq, sh and git, which wine here lacks");
  test::Sandbox box;
  auto gh = box.install_fake("gh");
  // gh api ... --jq FILTER: the canned document goes through the real jq.
  gh.on_prefix({"api"}, {.run = {"jq", "-r", "{after:--jq}"}, .stdin_text = R"({"login":"octo","id":7})"});
  // A script sees the call's arguments as "$@" and runs in its working folder.
  gh.on_prefix({"repo", "create"},
               {.stdout_text = "created\n", .run = {"sh", "-c", "git init -q --bare \"$4.git\" && pwd", "sh", "{args}"}});
  // "{after:--jq}" becomes ".login", so the real jq filters the canned document, and -r prints the
  // text without quotes.
  EXPECT_EQ(run("gh", {"api", "user", "--jq", ".login"}).stdout_text, "octo\n");
  // The word "sh" after the script fills $0, so the call's arguments start at $1 and "remote" is
  // $4, which gives remote.git in the working folder.
  auto created = run("gh", {"repo", "create", "acme/demo", "remote"}, box.root());
  EXPECT_EQ(created.code, 0) << created.stderr_text;
  // The canned line comes first because the fake writes it before handing over to the shell, whose
  // pwd follows.
  EXPECT_EQ(created.stdout_text, "created\n" + box.root().string() + "\n");
  EXPECT_TRUE(fs::is_directory(box.root() / "remote.git"));

  // A fake named like a real tool passes the rest on to the real one.
  auto git = box.install_fake("git");
  git.otherwise(test::fake_passthrough("git"));
  // Being newer than the passthrough, this rule stops a forced push before it reaches the real
  // git, while other calls still go through.
  git.on({"push", "--force"}, {.stderr_text = "refused by the test\n", .code = 1});
  auto version = run("git", {"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_TRUE(version.stdout_text.starts_with("git version ")) << version.stdout_text;
  EXPECT_EQ(run("git", {"push", "--force"}).code, 1);
  // A call handed to the real tool is recorded just like one answered from a rule.
  EXPECT_EQ(git.argvs(), (Argvs{{"--version"}, {"push", "--force"}}));
}

// gh api answers through the real jq, so a filter jq cannot run fails the
// call as it would fail in gh.
TEST(FakeGhApi, FiltersTheStoredDocumentWithTheCallsJq) {
  KEST_SKIP_UNDER_WINE("gh api answers through a real jq, which wine here lacks");
  test::Sandbox box;
  auto gh = box.install_fake("gh");
  gh.on_prefix({"api"}, test::gh_api_document(R"({"login":"octo","ids":[1,2],"name":null})"));

  EXPECT_EQ(run("gh", {"api", "user", "--jq", ".login"}).stdout_text, "octo\n");
  EXPECT_EQ(run("gh", {"api", "user", "-q", ".ids[]"}).stdout_text, "1\n2\n");
  // The filter may also be joined to its flag with an equals sign. The doubled backslash leaves jq
  // a \t, which it prints as a real tab.
  EXPECT_EQ(run("gh", {"api", "user", "--jq=[.login, \"x\"] | join(\"\\t\")"}).stdout_text, "octo\tx\n");
  EXPECT_EQ(run("gh", {"api", "user", "--jq", ".ids", "--paginate"}).stdout_text, "[1,2]\n");
  // Without a filter the whole document comes back. Both sides are parsed before comparing, so
  // spacing does not matter.
  auto whole = run("gh", {"api", "user"});
  EXPECT_EQ(json_parse(whole.stdout_text), json_parse(R"({"login":"octo","ids":[1,2],"name":null})"));
  // The pipe has nothing after it, so jq cannot compile the filter, and its exit code and message
  // must reach the caller.
  auto broken = run("gh", {"api", "user", "--jq", ".login |"});
  EXPECT_NE(broken.code, 0);
  EXPECT_NE(broken.stderr_text.find("compile"), std::string::npos) << broken.stderr_text;
  // Six calls were made, and the one that failed is among those recorded.
  EXPECT_EQ(gh.argvs().size(), 6u);
}

}  // namespace
}  // namespace kest
