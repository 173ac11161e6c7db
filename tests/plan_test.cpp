/*
 * Pins how a plan is rendered as JSON and how its commands are shown. plan_push_run fills two
 * lists: actions holds the display text that is rendered, cmds the command itself. The Cmd tests
 * cover that text's quoting and the builders for folder and environment.
 */
#include "plan/plan.hpp"

#include <gtest/gtest.h>

#include "output/envelope.hpp"
#include "support/tokens.hpp"

namespace kest {
namespace {

TEST(Plan, EmptyPlanAndContext) {
  Plan plan;
  EXPECT_EQ(output_render(plan_to_json(plan)), R"({"actions":[]})");
  // The context key is left out while the context is empty.
  plan.context = {{"version", "1.0.0"}};
  EXPECT_EQ(output_render(plan_to_json(plan)), R"({"actions":[],"context":{"version":"1.0.0"}})");
}

TEST(Plan, EveryActionKindWithSortedKeys) {
  Plan plan;
  plan_push_run(plan, cmd_new("git", {"commit", "-m", "first commit"}), "record the work");
  plan.actions.push_back(CreateFileAction{"README.md", 42});
  plan.actions.push_back(EditFileAction{"Cargo.toml", "version 0.1.0 -> 0.2.0"});
  plan.actions.push_back(OpenUrlAction{"https://example.org/settings"});
  plan.actions.push_back(action_skip("LICENSE", "already exists; never overwritten"));
  EXPECT_EQ(output_render(plan_to_json(plan)),
            R"({"actions":[{"cmd":"git commit -m \"first commit\"","kind":"run","purpose":"record the work"},)"
            R"({"bytes":42,"kind":"create_file","path":"README.md"},)"
            R"({"change":"version 0.1.0 -> 0.2.0","kind":"edit_file","path":"Cargo.toml"},)"
            R"({"kind":"open_url","url":"https://example.org/settings"},)"
            R"({"kind":"skip","reason":"already exists; never overwritten","what":"LICENSE"}]})");
  // Of the five actions only the run adds a command. Its args leave out the program, so index 2 is
  // the message after commit and -m.
  ASSERT_EQ(plan.cmds.size(), 1u);
  EXPECT_EQ(plan.cmds[0].args[2], "first commit");
}

TEST(Plan, RunActionShowsTokenRedactedWhileTheCommandKeepsIt) {
  const auto tok = test::fake_token("npm_", 36);
  Plan plan;
  plan_push_run(plan, cmd_new("npm", {"token", tok}), "p");
  // The token is masked in the shown text only; the command must keep it, or npm would receive the
  // placeholder.
  EXPECT_EQ(std::get<RunAction>(plan.actions[0]).cmd, "npm token [REDACTED]");
  EXPECT_EQ(plan.cmds[0].args[1], tok);
}

TEST(Cmd, DisplayFormQuotesOnlyWhereNeeded) {
  struct Case {
    std::vector<std::string> args;
    std::string display;
  };
  // Whitespace (also the no-break space C2 A0), a double quote or an empty argument brings quotes;
  // backslashes alone do not.
  const Case cases[] = {
      {{"a", "b"}, "p a b"},
      {{"has space"}, "p \"has space\""},
      {{""}, "p \"\""},
      {{"say \"hi\""}, "p \"say \\\"hi\\\"\""},
      {{"a\"b"}, "p \"a\\\"b\""},
      {{"C:\\dir\\x"}, "p C:\\dir\\x"},
      {{"tab\there"}, "p \"tab\there\""},
      {{"nb\xC2\xA0sp"}, "p \"nb\xC2\xA0sp\""},
  };
  for (const auto& c : cases) EXPECT_EQ(proc_display_command(cmd_new("p", c.args)), c.display);
  // The program itself is shown unquoted, even with a space in it.
  EXPECT_EQ(proc_display_command(cmd_new("/opt/my tools/x", {})), "/opt/my tools/x");
}

TEST(Cmd, Builders) {
  auto cmd = cmd_with_virtual_env(cmd_with_cwd(cmd_new("uv", {"pip"}), "/p"), "/p/venv");
  EXPECT_EQ(cmd.cwd, std::filesystem::path("/p"));
  ASSERT_EQ(cmd.env.size(), 1u);
  EXPECT_EQ(cmd.env[0], (std::pair<std::string, std::string>{"VIRTUAL_ENV", "/p/venv"}));
  EXPECT_FALSE(cmd.timeout.has_value());
}

}  // namespace
}  // namespace kest
