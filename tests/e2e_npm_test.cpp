// The whole npm road, end to end, exactly as the README's "A release, step by
// step" section types it: real git with a bare origin, real npm publishing to
// a local registry and installing from it, a fake GitHub whose release
// workflow publishes only what GitHub Actions could; and the README's hook
// settings, run as the agent would run them.

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "proc/proc.hpp"
#include "settings.hpp"
#include "support/e2e_scenario.hpp"
#include "support/local_npm_registry.hpp"
#include "support/sandbox.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;
using test::EnvelopeCheck;
using test::expect_all;
using test::expect_at;
using test::expect_error;

// What the README says about one of its commands: the command's words and
// the key of the answer its comment names.
struct ReadmeCommand {
  std::string line;
  std::vector<std::string> args;  // without "kest"
  std::string key;                // "data.ready" as a JSON pointer: "/data/ready"
  std::vector<std::string> before;  // the user's own shell lines since the last kest command
};

struct ReadmeRoad {
  std::string folder;  // the folder the road starts from (its `mkdir`)
  std::vector<ReadmeCommand> commands;
};

ReadmeRoad readme_road() {
  ReadmeRoad road;
  std::string comment;
  std::vector<std::string> shell;
  for (const auto& line : test::readme_block("<!-- kest:release-road npm -->")) {
    if (line.starts_with("#")) {
      comment = line;
      continue;
    }
    auto words = test::shell_words(line);
    if (words.empty()) continue;
    if (words[0] != "kest") {
      // Up to the first kest command: the folder the road starts from.
      if (road.commands.empty() && words.size() >= 2 && words[0] == "mkdir") road.folder = words[1];
      else if (!road.commands.empty()) shell.push_back(line);
      continue;
    }
    ReadmeCommand command{line, {words.begin() + 1, words.end()}, "", std::move(shell)};
    shell.clear();
    const auto arrow = comment.rfind("→ ");
    EXPECT_NE(arrow, std::string::npos) << "no key named above `" << line << "`";
    if (arrow != std::string::npos) {
      command.key = "/" + comment.substr(arrow + std::string("→ ").size());
      for (auto& c : command.key)
        if (c == '.') c = '/';
    }
    road.commands.push_back(std::move(command));
    comment.clear();
  }
  return road;
}

// What the test expects of each README command, in the README's order.
struct Expect {
  std::string step;  // the README command's step, so that the two lists stay in step
  int code;
  EnvelopeCheck check;
  std::vector<std::string> args = {};  // when given, the README must type exactly these
};

using Expects = std::vector<Expect>;

// Rows every registry's road shares, which the README types as they stand.
Expects typed_as(const std::vector<test::ScenarioRow>& rows) {
  Expects out;
  for (const auto& row : rows) out.push_back({row.args.at(0), row.code, row.check, row.args});
  return out;
}

Expects expects_of(std::vector<Expects> tables) {
  Expects out;
  for (auto& table : tables) std::move(table.begin(), table.end(), std::back_inserter(out));
  return out;
}

TEST(EndToEndNpm, FromAnEmptyFolderToTwoVerifiedReleasesAsTheReadmeTypesIt) {
  const ReadmeRoad road = readme_road();
  ASSERT_FALSE(road.folder.empty()) << "the road must start with the `mkdir` of its folder";
  const std::string name = road.folder;

  test::E2eScenario s(name, "octo");
  test::LocalNpmRegistry registry(s.box());
  KEST_REQUIRE_FIXTURE(registry.running(), registry.reason());
  // npm itself: quiet, its cache in the sandbox, the local registry and its
  // token in the user's ~/.npmrc, as `npm login` leaves them.
  s.box().set_env("npm_config_update_notifier", "false");
  s.box().set_env("npm_config_audit", "false");
  s.box().set_env("npm_config_fund", "false");
  s.box().set_env("npm_config_cache", (s.box().root() / "npm-cache").string());
  registry.write_npmrc(s.box().home());
  s.watch_secret(registry.token());
  registry.forward_curl(s.box());
  // The careless user: tokens in the environment, in the project's .env and
  // in credential files, also an old token for the public npm registry.
  s.plant_careless_user();
  std::string public_host(settings::npm_registry_base);
  public_host = public_host.substr(public_host.find("//"));
  s.plant_file(s.box().home() / ".npmrc", public_host + "/:_authToken={token}\n", "npm_", 36);

  // GitHub Actions as they would run the release workflow's publish job: it
  // skips a version npm has, and publishes another (with the workflow's own
  // publish line) only once a trusted publisher was added on npm's page.
  s.github().set_actions_registry(
      "npm view \"" + name + "@$1\" version > /dev/null 2>&1",
      "line=$(sed -n 's/^ *run: \\(tag=.*npm publish.*\\)$/\\1/p' .github/workflows/release.yml) && "
      "[ -n \"$line\" ] && bash -e -c \"$line\"");

  const auto head = [&] { return s.head(); };
  const test::E2eScenario::OnRegistry on_registry = [&](const std::string& version) {
    auto out = proc_run(cmd_with_cwd(cmd_new("npm", {"view", name + "@" + version, "version"}), s.box().home()),
                        Logger{"test", "test", std::nullopt});
    return out && out->succeeded() && out->stdout_text == version + "\n";
  };
  const auto verified = [&](const std::string& version) -> EnvelopeCheck {
    return [&, version](const Json& out) {
      EXPECT_EQ(out["data"]["version"], version);
      EXPECT_EQ(out["data"]["source"], "registry");
      const Json& ran = out["data"]["readme_commands"];
      ASSERT_TRUE(ran.is_array() && !ran.empty()) << out;
      EXPECT_EQ(ran.back()["output"], "Hello, Ferris!");
      EXPECT_EQ(ran[1]["output"], name + " " + version);
    };
  };
  const auto watched = s.expect_watched(2);
  // What the user does on npm's trusted-publisher page with the values shown.
  const auto user_adds_publisher = [&](const Json&) { s.github().trust_publisher(s.full_name()); };

  const Expects expected = expects_of({
      Expects{
          {"preflight", 0, expect_all({expect_at("/data/ready", true), expect_at("/data/problems", Json::array()),
                                       expect_at("/data/registry/login/logged_in", true)})},
          {"check-names", 0, expect_all({expect_at("/data/package/available", true),
                                         expect_at("/data/repo/available", true)})},
          {"scaffold", 0, [&](const Json&) {
             EXPECT_TRUE(fs::exists(s.project() / "bin" / (name + ".js")));
             EXPECT_TRUE(fs::exists(s.project() / ".github" / "workflows" / "release.yml"));
             // The published package names its repository, which provenance checks.
             const auto manifest = json_parse(test::read_file(s.project() / "package.json"));
             ASSERT_TRUE(manifest);
             EXPECT_EQ(manifest->value(Json::json_pointer("/repository/url"), ""),
                       "git+https://" + std::string(settings::github_host) + "/octo/" + name + ".git");
           }},
          {"scan-secrets", 0, expect_at("/data/skipped", Json::array())},
          {"checks", 0, test::expect_checks_passed({"install", "lint", "typecheck", "build", "test"})},
          {"inspect", 0, expect_at("/data/inspection/files",
                                   Json{"LICENSE", "README.md", "bin/" + name + ".js", "index.js", "package.json"})},
          {"commit", 0, [&](const Json& out) {
             EXPECT_EQ(out["data"]["commit"], head());
             EXPECT_EQ(out["data"]["message"], "Initial commit");
             // The user's .env stays out of git: the scaffolded .gitignore names it.
             EXPECT_EQ(s.sh("git ls-files .env"), "");
           }},
      },
      typed_as(s.create_repo_rows()),
      Expects{
          {"add-workflows", 0,
           expect_all({expect_at("/data/created", Json::array()),
                       expect_at("/data/skipped_existing",
                                 Json{".github/workflows/ci.yml", ".github/workflows/release.yml"})})},
      },
      typed_as(s.first_publish_rows(on_registry)),
      Expects{
          {"verify", 0, verified("0.1.0")},
          {"trusted-publishing", 0, expect_all({expect_at("/data/published", true),
                                                expect_at("/data/status", "values_printed"), user_adds_publisher})},
      },
      typed_as(s.first_release_rows()),
      Expects{
          // The workflow found 0.1.0 on npm and published nothing.
          {"watch", 0, expect_all({watched, [&](const Json&) {
                                     EXPECT_EQ(s.github().publish_job_log(s.full_name(), "v0.1.0"), "");
                                   }})},
          {"commit", 0, expect_all({expect_at("/data/committed", true), expect_at("/data/files_changed", 1)})},
          {"bump", 0, expect_all({expect_at("/data/from", "0.1.0"), expect_at("/data/to", "0.2.0")})},
          {"commit", 0, expect_at("/data/committed", true)},
          {"release", 0, expect_all({s.expect_tagged("v0.2.0"), s.expect_first_tag_kept(), [&](const Json&) {
                                       EXPECT_FALSE(on_registry("0.2.0"));
                                     }})},
          // The release workflow published 0.2.0 through the trusted publisher.
          {"watch", 0, expect_all({watched, [&](const Json&) {
                                     EXPECT_TRUE(on_registry("0.2.0"))
                                         << s.github().publish_job_log(s.full_name(), "v0.2.0");
                                   }})},
          {"publish", 0, expect_all({expect_at("/data/already_published", true), expect_at("/data/published", false),
                                     expect_at("/data/version", "0.2.0")})},
          {"verify", 0, verified("0.2.0")},
      },
  });

  ASSERT_EQ(road.commands.size(), expected.size()) << "the README's road and this table differ in length";
  std::vector<test::ScenarioRow> rows;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& command = road.commands[i];
    ASSERT_FALSE(command.args.empty());
    ASSERT_EQ(command.args[0], expected[i].step) << "README command " << i + 1 << ": " << command.line;
    if (!expected[i].args.empty()) {
      EXPECT_EQ(command.args, expected[i].args) << command.line;
    }
    const EnvelopeCheck named_key = [key = command.key](const Json& out) {
      EXPECT_TRUE(out.contains(Json::json_pointer(key))) << "the README names " << key << ", which the answer lacks";
    };
    rows.push_back({command.args, expected[i].code, expect_all({named_key, expected[i].check}), [&s, command] {
                      for (const auto& line : command.before) s.sh(line);
                    }});
  }
  s.run_rows(rows);

  // An agent walking the same road behind the hook is stopped exactly where
  // kest itself refuses: at the commands that need --confirm.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Json event = {{"hook_event_name", "PreToolUse"},
                        {"tool_name", "Bash"},
                        {"tool_input", {{"command", road.commands[i].line}}}};
    const auto hook = test::run_kest({"hook", "pre-tool-use"}, {.stdin_text = json_dump_compact(event)});
    EXPECT_EQ(hook.code, 0);
    EXPECT_EQ(hook.stdout_text.find("\"deny\"") != std::string::npos, expected[i].code == 3)
        << road.commands[i].line << ": " << hook.stdout_text;
  }
}


// The careless user's worst case: tokens pasted into files that would be
// committed and published, then one committed by hand and removed again.
// kest finds each of them, names where it is, and never shows it.
TEST(EndToEndNpm, TokensPastedIntoTheProjectAreFoundNamedAndNeverShown) {
  test::E2eScenario s("leaky", "octo");
  test::LocalNpmRegistry registry(s.box());
  KEST_REQUIRE_FIXTURE(registry.running(), registry.reason());
  s.box().set_env("npm_config_update_notifier", "false");
  s.box().set_env("npm_config_cache", (s.box().root() / "npm-cache").string());
  registry.write_npmrc(s.box().home());
  s.watch_secret(registry.token());
  registry.forward_curl(s.box());
  s.plant_careless_user();

  const auto findings_in = [](std::vector<std::string> files) -> EnvelopeCheck {
    return [files](const Json& out) {
      std::vector<std::string> found;
      for (const auto& finding : out["error"]["details"]["findings"]) found.push_back(finding["file"]);
      EXPECT_EQ(found, files) << out;
    };
  };
  const auto paste = [&] {
    s.plant_file("index.js", "export const key = \"{token}\";\n", "gh" "p_", 36);
    s.plant_file("config/settings.json", "{\"token\": \"{token}\"}\n", "npm_", 36);
  };
  const auto commit_by_hand_then_remove = [&] {
    s.sh("git init --quiet --initial-branch=main && git add -A && git commit --quiet -m 'work in progress'");
    s.sh("sed -i '/export const key/d' index.js && rm -r config");
  };
  const auto history_finding = [](const Json& out) {
    const Json& plan = out.contains("error") ? out["error"]["details"]["plan"] : out["data"]["plan"];
    bool shown = false;
    for (const auto& action : plan["actions"]) {
      if (action.value("what", "") != "secrets in earlier commits") continue;
      shown = true;
      const std::string reason = action["reason"];
      EXPECT_NE(reason.find(":config/settings.json:1 "), std::string::npos) << reason;
      EXPECT_NE(reason.find(":index.js:5 github_token"), std::string::npos) << reason;
    }
    EXPECT_TRUE(shown) << out;
  };

  s.run_rows({
      {{"scaffold", "--name", "leaky", "--description", "Leaks nothing", "--registry", "npm"}, 0},
      {{"scan-secrets"}, 1, expect_all({expect_error("E_SECRETS_FOUND"),
                                        findings_in({"config/settings.json", "index.js"})}), paste},
      {{"commit"}, 1, expect_all({expect_error("E_SECRETS_FOUND"), [&](const Json&) {
                                    EXPECT_FALSE(fs::exists(s.project() / ".git"));
                                  }})},
      {{"inspect"}, 1, expect_error("E_SECRETS_FOUND")},
      {{"commit", "--message", "Remove the pasted tokens"}, 0, expect_at("/data/committed", true),
       commit_by_hand_then_remove},
      {{"scan-secrets"}, 0, expect_at("/data/clean", true)},
      {{"create-repo", "--dry-run"}, 0, history_finding},
      {{"create-repo"}, 3, expect_all({expect_error("E_CONFIRM_REQUIRED"), history_finding})},
  });
}

// The README's hook settings, read as the agent reads them: every command
// hook on the shell tool runs through a shell with `kest` on PATH and the
// tool's event on standard input.
TEST(EndToEndHook, ReadmeSettingsDenyAPublishAndAllowItsDryRun) {
  test::Sandbox box;
  fs::create_symlink(KEST_BINARY, box.bin_dir() / "kest");
  std::string text;
  for (const auto& line : test::readme_block("<!-- kest:hook-settings -->")) text += line + "\n";
  const auto settings = json_parse(text);
  ASSERT_TRUE(settings && settings->is_object()) << "the README's hook settings are not one JSON object";

  std::vector<std::string> commands;
  const Json::json_pointer entries_at("/hooks/PreToolUse");
  ASSERT_TRUE(settings->contains(entries_at) && settings->at(entries_at).is_array());
  for (const auto& entry : settings->at(entries_at)) {
    EXPECT_EQ(entry.value("matcher", ""), "Bash") << "the hook must be on the shell tool";
    for (const auto& hook : entry.value("hooks", Json::array())) {
      EXPECT_EQ(hook.value("type", ""), "command");
      commands.push_back(hook.value("command", ""));
    }
  }
  ASSERT_EQ(commands, (std::vector<std::string>{"kest hook pre-tool-use"}));

  // What the agent gets back: the command's exit code and standard output.
  const auto answer = [&](const std::string& shell_command) {
    const Json event = {{"session_id", "e2e"},
                        {"hook_event_name", "PreToolUse"},
                        {"tool_name", "Bash"},
                        {"tool_input", {{"command", shell_command}, {"description", "release"}}}};
    const auto event_file = box.write_file("event.json", json_dump_compact(event));
    const Cmd cmd = cmd_new("/bin/sh", {"-c", "exec /bin/sh -c \"$0\" < \"$1\"", commands[0], event_file.string()});
    auto out = proc_run(cmd, Logger{"test", "test", std::nullopt});
    EXPECT_TRUE(out && out->code == 0) << shell_command;
    return out ? out->stdout_text : std::string();
  };

  const auto denied = json_parse(answer("kest publish"));
  ASSERT_TRUE(denied) << "no deny answer for `kest publish`";
  EXPECT_EQ(denied->at(Json::json_pointer("/hookSpecificOutput/hookEventName")), "PreToolUse");
  EXPECT_EQ(denied->at(Json::json_pointer("/hookSpecificOutput/permissionDecision")), "deny");
  EXPECT_TRUE(denied->at(Json::json_pointer("/hookSpecificOutput/permissionDecisionReason"))
                  .get<std::string>()
                  .starts_with("`kest publish` is public or irreversible."));
  EXPECT_EQ(answer("kest publish --dry-run"), "");
  EXPECT_EQ(answer("kest publish --confirm"), "");
}

}  // namespace
}  // namespace kest
