// `kest install-tool`: the catalogue lookup, and the built binary with real
// tools where they are installed here and a fake winget.

#include "steps/install_tool.hpp"

#include <gtest/gtest.h>

#include "steps/tool_catalogue.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "support/wine.hpp"

namespace kest {
namespace {

using Argvs = std::vector<std::vector<std::string>>;

// Arguments as winget receives them, without the program name. The fakes answer this exact list
// and the recorded calls are compared with it, so a changed flag or order fails the tests.
const std::vector<std::string> kWingetInstallUv = {
    "install",  "--id",     "astral-sh.uv",          "--exact",
    "--source", "winget",   "--silent",              "--disable-interactivity",
    "--accept-package-agreements", "--accept-source-agreements"};
const std::string kConfirmMessage =
    "`install-tool` installs software on this machine. Review the plan, then re-run with --confirm (or --dry-run to "
    "preview).";
// Expected when winget succeeded but the tool still gives no version.
const std::string kNextHint =
    "installed; open a new terminal (or restart Claude Code) so PATH picks it up, then run `kest preflight`";

// Lookup ignores case and maps aliases to the catalogue name, so NPM and nodejs both give node. It
// does not trim: uv with spaces around it is refused.
TEST(ToolCatalogue, NamesAndAliasesInAnyCase) {
  const std::vector<std::pair<std::string, std::string>> found = {
      {"NPM", "node"}, {"nodejs", "node"}, {"Node", "node"}, {"GitHub-CLI", "gh"},
      {"github", "gh"}, {"GIT", "git"},    {"uv", "uv"},
  };
  for (const auto& [word, name] : found) {
    auto entry = tool_catalogue_lookup(word);
    ASSERT_TRUE(entry) << word;
    EXPECT_EQ(entry->name, name) << word;
  }
  // A missing name and an empty one are different cases: nullopt asks for a tool, while an empty
  // string counts as an unknown one. The message repeats the word as typed, so CURL stays in
  // capitals.
  const std::vector<std::pair<std::optional<std::string>, std::string>> refused = {
      {std::nullopt, "name the tool to install: gh, git, node, uv"},
      {"curl", "unknown tool `curl`; supported: gh, git, node, uv"},
      {" uv ", "unknown tool ` uv `; supported: gh, git, node, uv"},
      {"", "unknown tool ``; supported: gh, git, node, uv"},
      {"CURL", "unknown tool `CURL`; supported: gh, git, node, uv"},
  };
  for (const auto& [word, message] : refused) {
    auto entry = tool_catalogue_lookup(word);
    ASSERT_FALSE(entry) << message;
    EXPECT_EQ(entry.error().code, ErrorCode::E_INPUT);
    EXPECT_EQ(entry.error().message, message);
    EXPECT_FALSE(entry.error().details.has_value());
  }
  for (const auto& entry : TOOL_CATALOGUE) EXPECT_TRUE(entry.download_page.starts_with("https://")) << entry.name;
}

TEST(InstallToolStep, InstalledToolPlansASkipButStillNeedsConfirm) {
  // Real node answers its version probe here.
  KEST_SKIP_UNDER_WINE("probes the real node, which wine here lacks");
  test::Sandbox box;
  // No answers are set for this fake; it is here so that its empty call list at the end proves
  // winget was not even probed.
  auto winget = box.install_fake("winget");
  const auto version = test::run_kest({"install-tool", "nodejs", "--dry-run"}, {.cwd = box.root()});
  ASSERT_EQ(version.code, 0) << version.stdout_text;
  const Json plan = version.json()["data"]["plan"];
  // The version depends on the node installed here, so it is read from the plan and then reused in
  // the exact comparisons.
  const std::string line = plan["context"]["version"];
  EXPECT_TRUE(line.starts_with("v")) << line;
  EXPECT_EQ(plan["context"], (Json{{"installed", true}, {"tool", "node"}, {"version", line}}));
  EXPECT_EQ(plan["actions"], (Json::array({{{"kind", "skip"},
                                            {"what", "install"},
                                            {"reason", "node is already installed (" + line + ")"}}})));

  // Exit code 3 comes back although the plan holds just a skip: the need to confirm does not
  // depend on whether there is anything to install. The refusal carries the same plan the dry run
  // showed.
  const auto refused = test::run_kest({"install-tool", "node"}, {.cwd = box.root()});
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.json()["error"]["code"], "E_CONFIRM_REQUIRED");
  EXPECT_EQ(refused.json()["error"]["message"], kConfirmMessage);
  EXPECT_EQ(refused.json()["error"]["details"]["plan"], plan);

  const auto confirmed = test::run_kest({"install-tool", "node", "--confirm"}, {.cwd = box.root()});
  ASSERT_EQ(confirmed.code, 0) << confirmed.stdout_text;
  EXPECT_EQ(confirmed.json()["data"], plan["context"]);
  EXPECT_EQ(confirmed.json()["risk"], "high");
  EXPECT_TRUE(winget.argvs().empty());
}

TEST(InstallToolStep, MissingToolIsInstalledWithWingetOnlyWhenConfirmed) {
  test::Sandbox box;
  // uv is not installed here: its fake fails the first version probe (as a
  // broken or absent uv would) and answers after winget has run.
  auto uv = box.install_fake("uv");
  uv.on({"--version"}, {.stdout_text = "uv 0.5.1\n"});
  // The later rule wins for three calls, then the earlier one applies again. The dry run, the
  // refusal and the planning of the confirmed run use up the three failures; the fourth probe,
  // after the install, gets uv 0.5.1.
  uv.on({"--version"}, {.stderr_text = "uv: not found\n", .code = 127}, 3);
  auto winget = box.install_fake("winget");
  winget.on({"--version"}, {.stdout_text = "v1.9.25200\n"});
  winget.on(kWingetInstallUv, {.stdout_text = "Successfully installed\n"});

  const auto dry = test::run_kest({"install-tool", "uv", "--dry-run"}, {.cwd = box.root()});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  const Json plan = dry.json()["data"]["plan"];
  EXPECT_EQ(plan["context"], (Json{{"installed", false}, {"manager", "winget"}, {"tool", "uv"}, {"version", nullptr}}));
  EXPECT_EQ(plan["actions"],
            (Json::array({{{"kind", "run"},
                           {"cmd", "winget install --id astral-sh.uv --exact --source winget --silent "
                                   "--disable-interactivity --accept-package-agreements --accept-source-agreements"},
                           {"purpose", "download and install uv (astral-sh.uv) from the winget community repository, "
                                       "accepting its license and the source agreement; Windows may ask you to allow "
                                       "the installer"}}})));

  const auto refused = test::run_kest({"install-tool", "uv"}, {.cwd = box.root()});
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.json()["error"]["message"], kConfirmMessage);
  EXPECT_EQ(refused.json()["error"]["details"]["plan"], plan);
  // Planning probed winget; nothing was installed.
  EXPECT_EQ(winget.argvs(), (Argvs{{"--version"}, {"--version"}}));

  const auto confirmed = test::run_kest({"install-tool", "uv", "--confirm"}, {.cwd = box.root()});
  ASSERT_EQ(confirmed.code, 0) << confirmed.stdout_text;
  EXPECT_EQ(confirmed.json()["data"],
            (Json{{"installed", true}, {"manager", "winget"}, {"tool", "uv"}, {"version", "uv 0.5.1"}}));
  // The list is cumulative over the three runs: each probes winget once while planning, and the
  // confirmed one adds the install after its probe.
  EXPECT_EQ(winget.argvs(), (Argvs{{"--version"}, {"--version"}, {"--version"}, kWingetInstallUv}));
  // Parentheses choose the vector's count constructor: four copies of a one-word call, three from
  // planning and one after the install.
  EXPECT_EQ(uv.argvs(), (Argvs(4, {"--version"})));
}

TEST(InstallToolStep, InstalledButNotYetOnPathSaysToOpenANewTerminal) {
  test::Sandbox box;
  box.install_fake("uv").on({"--version"}, {.stdout_text = "\n  \n", .code = 0});  // blank: not installed
  auto winget = box.install_fake("winget");
  winget.on({"--version"}, {.stdout_text = "v1.9.25200\n"});
  winget.on(kWingetInstallUv, {});

  const auto run = test::run_kest({"install-tool", "--confirm", "--input", R"({"tool":"UV"})"}, {.cwd = box.root()});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  // winget's success decides installed. The probe after it is still blank, so version stays null
  // and next tells the user what to do.
  EXPECT_EQ(run.json()["data"], (Json{{"installed", true},
                                      {"manager", "winget"},
                                      {"next", kNextHint},
                                      {"tool", "uv"},
                                      {"version", nullptr}}));

  // A failing install is the runner's error, with winget's own words.
  winget.on(kWingetInstallUv, {.stderr_text = "No package found matching input criteria.\n", .code = 20});
  // uv's probe is still blank, so the same sandbox plans the install again. winget's exit code 20
  // does not become kest's own, which is 1, and the output loses its trailing newline.
  const auto failed = test::run_kest({"install-tool", "uv", "--confirm"}, {.cwd = box.root()});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.json()["error"]["code"], "E_COMMAND_FAILED");
  EXPECT_EQ(failed.json()["error"]["details"]["output"], "No package found matching input criteria.");
}

// The user stops kest while winget installs: winget is stopped with it (on
// Windows its job is killed), nothing runs after it, and the one answer
// names it; the run's last log line is that answer.
TEST(InstallToolStep, AnInstallTheUserStopsIsStoppedAndAnswered) {
  for (const auto& [signal, name] : test::stop_signals()) {
    SCOPED_TRACE(name);
    test::Sandbox box;
    auto uv = box.install_fake("uv");
    uv.on({"--version"}, {.code = 1});
    auto winget = box.install_fake("winget");
    winget.on({"--version"}, {.stdout_text = "v1.9.25200\n"});
    // Ten minutes of sleep keep the install running until the signal arrives; a kest that waited
    // for winget to finish would hold the test up that long.
    winget.on(kWingetInstallUv, {.stdout_text = "Successfully installed\n", .sleep_ms = 600'000});
    // Tells the helper when to send the signal. The last winget call is --version during planning,
    // so waiting for the install arguments makes sure the signal lands after execution began. The
    // empty check comes first because back needs an element.
    const auto installing = [&] {
      const auto argvs = winget.argvs();
      return !argvs.empty() && argvs.back() == kWingetInstallUv;
    };

    const auto run = test::run_kest_signalled({"install-tool", "uv", "--confirm"}, installing, signal,
                                              {.cwd = box.root()});
    EXPECT_EQ(run.code, 1) << run.stdout_text;
    const Json error = run.json()["error"];
    // An exact match on the error: output is empty, so the fake's success line never reached kest.
    EXPECT_EQ(error, (Json{{"code", "E_COMMAND_FAILED"},
                           {"details", {{"interrupted", name}, {"output", ""}}},
                           {"message", "`winget install --id astral-sh.uv --exact --source winget --silent "
                                       "--disable-interactivity --accept-package-agreements "
                                       "--accept-source-agreements` was stopped: kest was interrupted by " +
                                           name}}));
    EXPECT_FALSE(winget.still_running());
    EXPECT_EQ(uv.argvs(), (Argvs{{"--version"}}));  // planning's probe only

    const auto lines = test::log_lines(box.log_file());
    ASSERT_FALSE(lines.empty());
    // The stopped command is logged before the answer, so the last two lines are the run and then
    // the error, and the error's details equal what was printed.
    EXPECT_EQ(lines.back()["event"], "error");
    EXPECT_EQ(lines.back()["details"], error);
    EXPECT_EQ(lines[lines.size() - 2]["event"], "run");
    EXPECT_EQ(lines[lines.size() - 2]["details"]["interrupted"], name);
  }
}

TEST(InstallToolStep, WithoutWingetNamesTheDownloadPage) {
  test::Sandbox box;
  // No winget on this machine; gh and uv fail their probes.
  box.install_fake("gh").on({"--version"}, {.code = 1});
  box.install_fake("uv").on({"--version"}, {.code = 1});
  // The third case has neither --confirm nor --dry-run and still expects exit code 1, not 3: the
  // missing winget is found while planning, before confirmation is asked for. github shows that
  // the message uses the catalogue name gh.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"install-tool", "github", "--dry-run"}, "`winget` is not available; install gh from https://cli.github.com/"},
      {{"install-tool", "uv", "--confirm"},
       "`winget` is not available; install uv from https://docs.astral.sh/uv/getting-started/installation/"},
      {{"install-tool", "uv"},
       "`winget` is not available; install uv from https://docs.astral.sh/uv/getting-started/installation/"},
  };
  for (const auto& [args, message] : cases) {
    const auto run = test::run_kest(args, {.cwd = box.root()});
    EXPECT_EQ(run.code, 1) << message;
    EXPECT_EQ(run.json()["error"], (Json{{"code", "E_TOOL_MISSING"}, {"message", message}}));
  }
  // All three runs share this log. An execute entry would mean that a plan had been carried out.
  const auto logged = test::log_lines(box.log_file());
  for (const auto& line : logged) EXPECT_NE(line["event"], "execute");
}

}  // namespace
}  // namespace kest
