// `kest login` end to end: the built binary on a pseudo-terminal, with fakes
// for the service tools' own logins and for the browser opener.

#include "steps/login.hpp"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "settings.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "support/tokens.hpp"
#include "support/window_step.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;
using Argvs = std::vector<std::vector<std::string>>;

const std::vector<std::string> kGhStatus = {"auth", "status", "--json", "hosts"};
const std::vector<std::string> kGhLogin = {"auth",  "login", "--hostname", "github.com", "--git-protocol",
                                           "https", "--web", "--scopes",   "workflow"};
const std::vector<std::string> kNpmLogin = {"login", "--auth-type=web"};
const std::vector<std::string> kCargoLogin = {"login"};
const std::vector<std::string> kUvLogin = {"auth", "login", "https://upload.pypi.org/legacy/", "--username",
                                           "__token__"};
const std::string kCargoTokenPage = "https://crates.io/settings/tokens/new";
const std::string kPypiTokenPage = "https://pypi.org/manage/account/token/";

std::string gh_hosts(bool logged_in) {
  if (!logged_in) return R"({"hosts":{}})";
  return R"({"hosts":{"github.com":[{"state":"success","active":true,"host":"github.com","login":"octo",)"
         R"("tokenSource":"keyring","scopes":"repo, workflow"}]}})";
}

std::string npm_registry_host() {
  std::string_view base = settings::npm_registry_base;
  if (const auto scheme = base.find("://"); scheme != std::string_view::npos) base = base.substr(scheme + 3);
  return std::string(base.substr(0, base.find('/')));
}

// Where each service's credential lives once its login has stored one.
struct Credential {
  fs::path rel;  // under the sandbox's home
  std::string text;
};

Credential npm_credential() {
  return {".npmrc", "//" + npm_registry_host() + "/:_authToken=" + test::fake_token("npm_", 36) + "\n"};
}
Credential cargo_credential() {
  return {".cargo/credentials.toml", "[registry]\ntoken = \"" + test::fake_token("cio", 32) + "\"\n"};
}
Credential uv_credential() {
  return {".local/share/uv/credentials/credentials.toml",
          "[[credential]]\nservice = \"https://upload.pypi.org/legacy/\"\nusername = \"__token__\"\n"};
}

// A login that, like the real one, talks to the person on the terminal and
// stores the credential; it also notes whether all three of its streams are
// on a terminal.
test::FakeReply storing_login(const test::Sandbox& box, const std::optional<Credential>& credential) {
  std::string script = "seen=no; if [ -t 0 ] && [ -t 1 ] && [ -t 2 ]; then seen=yes; fi; echo $seen > \"$1\"; "
                       "echo login-window-says-hi;";
  std::vector<std::string> run = {"sh", "-c", "", "sh", (box.root() / "on-terminal").string()};
  if (credential) {
    const auto path = box.home() / credential->rel;
    script += " mkdir -p \"$(dirname \"$2\")\" && printf '%s' \"$3\" > \"$2\"";
    run.push_back(path.string());
    run.push_back(credential->text);
  }
  run[2] = script;
  return {.run = run};
}

struct LoginCase {
  std::string word;  // as typed
  std::string program;
  std::vector<std::string> login_args;
  std::optional<std::string> token_page;
  std::string service;
  std::string source_after;
  std::optional<Credential> credential;  // none: gh, whose state comes from gh itself
};

std::vector<LoginCase> login_cases() {
  return {
      {"GitHub", "gh", kGhLogin, std::nullopt, "github", "gh: octo", std::nullopt},
      {"npm", "npm", kNpmLogin, std::nullopt, "npm", ".npmrc", npm_credential()},
      {"crates-io", "cargo", kCargoLogin, kCargoTokenPage, "crates.io", "credentials.toml", cargo_credential()},
      {"uv", "uv", kUvLogin, kPypiTokenPage, "pypi", "uv auth login", uv_credential()},
  };
}

std::vector<Json> events(const test::Sandbox& box, std::string_view name) {
  std::vector<Json> out;
  for (const auto& line : test::log_lines(box.log_file()))
    if (line["event"] == name) out.push_back(line["details"]);
  return out;
}

TEST(LoginStep, RunsTheOfficialLoginOnTheTerminalThenFindsTheCredential) {
  for (const auto& c : login_cases()) {
    SCOPED_TRACE(c.word);
    test::Sandbox box;
    auto tool = box.install_fake(c.program);
    auto opener = box.install_fake("xdg-open");
    opener.otherwise({});
    if (c.program == "gh") {
      tool.on(kGhStatus, {.stdout_text = gh_hosts(true)});
      tool.on(kGhStatus, {.stdout_text = gh_hosts(false)}, 1);  // before the login
    }
    tool.on(c.login_args, storing_login(box, c.credential));

    const auto run = test::run_kest_on_terminal({"login", c.word}, {.cwd = box.root()});
    ASSERT_EQ(run.code, 0) << run.stdout_text << run.stderr_text << run.terminal_text;
    EXPECT_EQ(run.json()["data"], (Json{{"logged_in", true}, {"service", c.service}, {"source", c.source_after}}));
    EXPECT_EQ(run.json()["risk"], "medium");

    Argvs expected;
    if (c.program == "gh") expected.push_back(kGhStatus);
    expected.push_back(c.login_args);
    if (c.program == "gh") expected.push_back(kGhStatus);
    EXPECT_EQ(tool.argvs(), expected);
    EXPECT_EQ(opener.argvs(), c.token_page ? Argvs{{*c.token_page}} : Argvs{});

    // The login had the terminal; what it wrote there stayed out of kest's line.
    EXPECT_EQ(test::read_file(box.root() / "on-terminal"), "yes\n");
    EXPECT_NE(run.terminal_text.find("login-window-says-hi"), std::string::npos);
    EXPECT_EQ(run.stdout_text.find("login-window-says-hi"), std::string::npos);

    const auto windows = events(box, "window");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]["exit"], 0);
  }
}

TEST(LoginStep, CredentialAlreadyPresentRunsNothing) {
  for (const auto& c : login_cases()) {
    SCOPED_TRACE(c.word);
    test::Sandbox box;
    auto tool = box.install_fake(c.program);
    auto opener = box.install_fake("xdg-open");
    if (c.program == "gh") tool.on(kGhStatus, {.stdout_text = gh_hosts(true)});
    if (c.credential) box.write_file(box.home().lexically_relative(box.root()) / c.credential->rel, c.credential->text);

    // No terminal at all: nothing needs one.
    const auto run = test::run_kest_without_terminal({"login", c.word}, {.cwd = box.root()});
    ASSERT_EQ(run.code, 0) << run.stdout_text;
    EXPECT_EQ(run.json()["data"], (Json{{"logged_in", true}, {"service", c.service}, {"source", c.source_after}}));
    EXPECT_EQ(tool.argvs(), c.program == "gh" ? Argvs{kGhStatus} : Argvs{});
    EXPECT_TRUE(opener.argvs().empty());
    EXPECT_TRUE(events(box, "window").empty());

    const auto dry = test::run_kest_without_terminal({"login", c.word, "--dry-run"}, {.cwd = box.root()});
    EXPECT_EQ(dry.json()["data"]["plan"]["actions"],
              (Json::array({{{"kind", "skip"}, {"what", "login"}, {"reason", "already logged in (" + c.source_after + ")"}}})));
  }
}

// cargo reads a credentials file whose lines carry comments as TOML says,
// and so does kest: the credential is found, cargo's login is not run, and
// the token is neither printed nor logged.
TEST(LoginStep, CargoCredentialsWithCommentsAreFound) {
  const std::string token = test::fake_token("cio", 32);
  const std::string files[] = {
      "[registry] # crates.io\ntoken = \"" + token + "\"\n",
      "# kest reads this\n[registry]# login\r\ntoken = \"" + token + "\" # made today\r\n",
      "[registries.mine] # \"[registry]\"\nindex = \"a#b\"\n[registry] # and here\ntoken = '" + token + "'\n",
  };
  for (const auto& text : files) {
    SCOPED_TRACE(text);
    test::Sandbox box;
    auto cargo = box.install_fake("cargo");
    auto opener = box.install_fake("xdg-open");
    box.write_file(box.home().lexically_relative(box.root()) / ".cargo" / "credentials.toml", text);
    const auto run = test::run_kest_without_terminal({"login", "cargo"}, {.cwd = box.root()});
    ASSERT_EQ(run.code, 0) << run.stdout_text;
    EXPECT_EQ(run.json()["data"],
              (Json{{"logged_in", true}, {"service", "crates.io"}, {"source", "credentials.toml"}}));
    EXPECT_TRUE(cargo.argvs().empty());
    EXPECT_TRUE(opener.argvs().empty());
    EXPECT_EQ(run.stdout_text.find(token), std::string::npos);
    EXPECT_EQ(run.stderr_text.find(token), std::string::npos);
    EXPECT_EQ(test::read_file(box.log_file()).find(token), std::string::npos);
  }
}

TEST(LoginStep, DryRunShowsTheTokenPageBeforeTheLoginAndOpensNothing) {
  test::Sandbox box;
  auto cargo = box.install_fake("cargo");
  auto opener = box.install_fake("xdg-open");
  const auto dry = test::run_kest_without_terminal({"login", "--dry-run", "--input", R"({"tool":"cargo"})"},
                                                   {.cwd = box.root()});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  EXPECT_TRUE(dry.json()["dry_run"]);
  const Json plan = dry.json()["data"]["plan"];
  EXPECT_EQ(plan["actions"],
            (Json::array({{{"kind", "open_url"}, {"url", kCargoTokenPage}},
                          {{"kind", "run"},
                           {"cmd", "cargo login"},
                           {"purpose",
                            "open a window running the official login and wait for you to finish: create a token with "
                            "the publish-new and publish-update scopes on the page, then paste it into the window. "
                            "kest never sees what you enter"}}})));
  EXPECT_EQ(plan["context"], (Json{{"logged_in", false}, {"service", "crates.io"}, {"source", nullptr}}));
  EXPECT_TRUE(cargo.argvs().empty());
  EXPECT_TRUE(opener.argvs().empty());

  // The other three logins as planned.
  const std::vector<std::pair<std::string, std::string>> shown = {
      {"gh", "gh auth login --hostname github.com --git-protocol https --web --scopes workflow"},
      {"npm", "npm login --auth-type=web"},
      {"pypi", "uv auth login https://upload.pypi.org/legacy/ --username __token__"},
  };
  box.install_fake("gh").on(kGhStatus, {.stdout_text = gh_hosts(false)});
  for (const auto& [word, cmd] : shown) {
    const auto run = test::run_kest_without_terminal({"login", word, "--dry-run"}, {.cwd = box.root()});
    const Json actions = run.json()["data"]["plan"]["actions"];
    EXPECT_EQ(actions.back()["cmd"], cmd) << word;
    EXPECT_EQ(actions.size(), word == "pypi" ? 2u : 1u) << word;
  }
}

TEST(LoginStep, FailuresSayWhatHappened) {
  test::Sandbox box;
  auto gh = box.install_fake("gh");
  gh.on(kGhStatus, {.stdout_text = gh_hosts(false)});
  gh.on(kGhLogin, {.stderr_text = "cancelled\n"});

  // The window closed cleanly, yet no account appeared: the word as typed
  // comes back in the hint.
  auto run = test::run_kest_on_terminal({"login", "GitHub"}, {.cwd = box.root()});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.json()["error"],
            (Json{{"code", "E_COMMAND_FAILED"},
                  {"message", "the login window closed (exit 0) but no github login was found; run `kest login "
                              "GitHub` again"}}));

  // A browser that cannot be opened stops before the window.
  auto cargo = box.install_fake("cargo");
  box.install_fake("xdg-open").otherwise({.stderr_text = "no browser\n", .code = 3});
  run = test::run_kest_on_terminal({"login", "cargo"}, {.cwd = box.root()});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.json()["error"]["code"], "E_COMMAND_FAILED");
  EXPECT_EQ(run.json()["error"]["message"], "`xdg-open " + kCargoTokenPage + "` exited with Some(3)");
  EXPECT_EQ(run.json()["error"]["details"]["output"], "no browser");
  EXPECT_TRUE(cargo.argvs().empty());

  // An agent's pipe has no person behind it.
  auto npm = box.install_fake("npm");
  run = test::run_kest_without_terminal({"login", "npm"}, {.cwd = box.root()});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.json()["error"],
            (Json{{"code", "E_IO"},
                  {"message", "no terminal is available to run `npm login --auth-type=web`; run it yourself in a "
                              "terminal"}}));
  EXPECT_TRUE(npm.argvs().empty());

  // Naming no tool, or one it does not know, is a usage of the input.
  run = test::run_kest_without_terminal({"login"}, {.cwd = box.root()});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.json()["error"]["message"], "name the tool to log in to: gh, npm, cargo or pypi");
  run = test::run_kest_without_terminal({"login", "Curl", "--dry-run"}, {.cwd = box.root()});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.json()["error"]["message"], "unknown tool `curl`; supported: gh, npm, cargo, pypi");
}

// ---- a window still open at the end of the wait ------------------------------
//
// The binary waits 900 s for a login window; this test binary starts itself
// again on a pseudo-terminal with these variables set, and the copy runs the
// step with a short wait and writes its outcome to a file instead of running
// tests.

constexpr const char* kHelperResult = "KEST_TEST_LOGIN_RESULT";
constexpr const char* kHelperPidfile = "KEST_TEST_LOGIN_PIDFILE";

[[maybe_unused]] const bool kLoginHelper = test::register_window_step(kHelperResult, kHelperPidfile, []() -> Result<Json> {
  using namespace std::chrono_literals;
  const StepContext ctx{fs::current_path(), logger_new("login"), false, false};
  const Login args{std::getenv("KEST_TEST_LOGIN_TOOL")};
  KEST_TRY_LET(plan, login_build_plan(args, ctx));
  return login_execute_waiting(args, ctx, std::move(*plan), WindowWait{300ms, 20ms});
});

Json run_login_helper(const test::Sandbox& box, const std::string& tool) {
  return test::run_window_step(kHelperResult, kHelperPidfile, box.root(), box.root(),
                               {{"KEST_TEST_LOGIN_TOOL", tool}});
}

TEST(LoginStep, WindowStillOpenAfterTheWait) {
  test::Sandbox box;
  auto gh = box.install_fake("gh");
  gh.on(kGhStatus, {.stdout_text = gh_hosts(false)});
  gh.on(kGhLogin, {.run = {"sh", "-c", "echo $$ > \"$KEST_TEST_LOGIN_PIDFILE\"; exec sleep 30"}});

  // Nothing stored yet: finish it there, then check.
  EXPECT_EQ(run_login_helper(box, "gh"),
            (Json{{"error",
                   {{"code", "E_TIMEOUT"},
                    {"message", "the login window is still open; finish it there, then run `kest preflight` to "
                                "check"}}},
                  {"window_was_running", true}}));
  const auto windows = events(box, "window");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]["still_open"], true);

  // The account is there already, though the window has not closed: done.
  fs::remove(box.root() / "window-pid");
  gh.on(kGhStatus, {.stdout_text = gh_hosts(true)});
  gh.on(kGhStatus, {.stdout_text = gh_hosts(false)}, 1);
  EXPECT_EQ(run_login_helper(box, "github"),
            (Json{{"data", {{"logged_in", true}, {"service", "github"}, {"source", "gh: octo"}}},
                  {"window_was_running", true}}));
}

}  // namespace
}  // namespace kest
