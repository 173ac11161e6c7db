// `kest preflight`: real git, node, npm and cargo probes; gh and its account
// list from the fake program.

#include "steps/preflight.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "support/tokens.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

// The exact arguments of the account question. The fake gh answers to them and the call log is
// compared with them, so they must match what the step sends.
const std::vector<std::string> kStatus = {"auth", "status", "--json", "hosts"};
// Expected when gh answers but no account is both active and in the state "success".
const std::string kLoginProblem = "not logged in to GitHub; run `kest login gh` (or `gh auth login` yourself)";

std::string missing(const std::string& tool) {
  return "`" + tool + "` is not installed or not on PATH; install it yourself or with `kest install-tool`";
}

// Expected once for each active, working account whose known scopes lack `workflow`.
std::string scope_warning(const std::string& login) {
  return "gh token for " + login +
         " lacks the `workflow` scope, needed to push workflow files; run `gh auth refresh -s workflow` yourself";
}

// The two parameters differ for the Rust registry: its keyword is "crates.io", while the login
// command takes "cargo".
std::string credential_warning(const std::string& keyword, const std::string& login_arg) {
  return "no local " + keyword + " credential; publishing from the terminal will fail until you log in (`kest login " +
         login_arg + "`), but trusted publishing from CI does not need one";
}

// One account object in the form gh prints, with scopes as a single comma-separated string. The
// values are pasted in without escaping, so they must hold no quotes or backslashes. The host is
// also the key of the list around it, which the caller writes.
std::string account(const std::string& host, const std::string& login, bool active, const std::string& state,
                    const std::string& scopes) {
  return R"({"host":")" + host + R"(","login":")" + login + R"(","active":)" + (active ? "true" : "false") +
         R"(,"state":")" + state + R"(","scopes":")" + scopes + R"(","tokenSource":"keyring","gitProtocol":"https"})";
}

// Puts a fake gh into the sandbox with answers to the two calls preflight makes. The version text
// has two lines so that a test can see that the first alone is reported. The exit code is set
// apart from the JSON because gh can print a usable account list and still exit 1.
test::FakeProgram install_gh(test::Sandbox& box, const std::string& status_json, int status_code = 0) {
  auto gh = box.install_fake("gh");
  gh.on({"--version"}, {.stdout_text = "gh version 2.62.0 (2024-11-14)\nhttps://github.com/cli/cli/releases\n"});
  gh.on(kStatus, {.stdout_text = status_json, .code = status_code});
  return gh;
}

// Runs the step inside the test process, building the plan and then executing it, and gives back
// its data without the envelope. Pass std::nullopt as the registry to have it chosen from the
// project files in `root`.
Json run_preflight(const fs::path& root, std::optional<std::string> registry = "crates.io") {
  const StepContext ctx{root, logger_new("preflight"), false, false};
  const Preflight args{std::move(registry)};
  auto plan = preflight_build_plan(args, ctx);
  EXPECT_TRUE(plan);
  auto result = preflight_execute(args, ctx, std::move(*plan));
  // The message is evaluated only when the check fails, so error() is not touched on a good
  // result. A failed step then gives a null Json, and the caller's own checks fail too.
  EXPECT_TRUE(result) << result.error().message;
  return result ? *result : Json();
}

// The one full pass through the real executable with everything in place, so it also covers the
// envelope, the exit code and what reaches standard output.
TEST(PreflightStep, ReadyMachineEndToEnd) {
  test::Sandbox box;
  box.only_real_tools({"git", "cargo"});
  const std::string token = test::fake_token("cio", 32);
  // The variable alone counts as a crates.io login. Its value is searched for in the output below,
  // where just the variable's name may appear.
  box.set_env("CARGO_REGISTRY_TOKEN", token);
  auto gh = install_gh(box, R"({"hosts":{"github.com":[)" +
                                account("github.com", "octo", true, "success", "gist, repo, workflow") + "]}}");
  fs::create_directories(box.root() / "proj");

  const auto run = test::run_kest({"preflight", "--registry", "crates.io"}, {.cwd = box.root() / "proj"});
  ASSERT_EQ(run.code, 0) << run.stdout_text << run.stderr_text;
  const Json out = run.json();
  EXPECT_EQ(out["risk"], "low");
  const Json data = out["data"];
  EXPECT_EQ(data["ready"], true);
  EXPECT_EQ(data["problems"], Json::array());
  EXPECT_EQ(data["warnings"], Json::array());
  // Only the first line of gh's two-line version text is kept; the release link is dropped.
  EXPECT_EQ(data["tools"]["gh"], (Json{{"installed", true}, {"version", "gh version 2.62.0 (2024-11-14)"}}));
  EXPECT_TRUE(data["tools"]["git"]["version"].get<std::string>().starts_with("git version "));
  EXPECT_TRUE(data["tools"]["cargo"]["version"].get<std::string>().starts_with("cargo "));
  // git, gh and the registry's own tool, cargo: node, npm and uv are not probed for a Rust
  // registry.
  EXPECT_EQ(data["tools"].size(), 3u);
  EXPECT_EQ(data["git_identity"]["name"], (Json{{"scope", "global"}, {"value", "Test User"}}));
  EXPECT_EQ(data["git_identity"]["email"], (Json{{"scope", "global"}, {"value", "test@example.com"}}));
  // The scope text "gist, repo, workflow" becomes a list of three names, tokenSource becomes
  // token_source, and gitProtocol is left out.
  EXPECT_EQ(data["github"]["accounts"],
            Json::parse(R"([{"active":true,"host":"github.com","login":"octo","scopes":["gist","repo","workflow"],
                             "state":"success","token_source":"keyring"}])"));
  EXPECT_EQ(data["registry"],
            (Json{{"id", "crates.io"},
                  {"cli", "cargo"},
                  {"login", {{"logged_in", true}, {"source", "env:CARGO_REGISTRY_TOKEN"}}}}));
  // The version and the os are literals, so a change of the reported version has to be made here
  // as well.
  EXPECT_EQ(data["kest"], (Json{{"version", "0.3.0"}, {"os", "linux"}, {"log", box.log_file().string()}}));
  EXPECT_EQ(run.stdout_text.find(token), std::string::npos);
  // Two calls in this order: gh is asked for its accounts after its version probe has succeeded,
  // and neither call is repeated.
  EXPECT_EQ(gh.argvs(), (std::vector<std::vector<std::string>>{{"--version"}, kStatus}));
}

// Covers how gh's answer turns into the login problem, the scope warnings and the account list.
// One active account in the state "success", on whichever host, is enough to be logged in.
TEST(PreflightStep, GitHubAccountMatrix) {
  struct Case {
    std::string name;
    std::string status_json;
    int status_code;
    bool logged_in;
    // The logins expected to get a scope warning, in the order of the report.
    std::vector<std::string> warned_logins;
    std::size_t accounts;
  };
  const auto hosts = [](const std::string& body) { return R"({"hosts":{)" + body + "}}"; };
  // Empty scopes mean unknown, not lacking, so they bring no warning. In the two-host case octo
  // timed out and is passed over, while corp succeeded with `repo` alone: the machine is ready,
  // with one warning, for corp. The keyring case exits 1 but its JSON is still read, so its
  // account is listed.
  const std::vector<Case> cases = {
      {"active with workflow", hosts(R"("github.com":[)" + account("github.com", "octo", true, "success", "repo, workflow") + "]"),
       0, true, {}, 1},
      {"active without workflow", hosts(R"("github.com":[)" + account("github.com", "octo", true, "success", "repo, read:org") + "]"),
       0, true, {"octo"}, 1},
      {"active, scopes unknown", hosts(R"("github.com":[)" + account("github.com", "octo", true, "success", "") + "]"), 0,
       true, {}, 1},
      {"only an inactive account",
       hosts(R"("github.com":[)" + account("github.com", "octo", false, "success", "repo, workflow") + "]"), 0, false, {}, 1},
      {"inactive lacking workflow is not warned about",
       hosts(R"("github.com":[)" + account("github.com", "main", true, "success", "workflow") + "," +
             account("github.com", "other", false, "success", "repo") + "]"),
       0, true, {}, 2},
      {"no accounts", hosts(""), 1, false, {}, 0},
      {"keyring error",
       hosts(R"("github.com":[{"host":"github.com","login":"octo","active":true,"state":"error",
                 "error":"failed to read the token from the keyring","tokenSource":"keyring","scopes":""}])"),
       1, false, {}, 1},
      {"two hosts, the second logged in",
       hosts(R"("github.com":[)" + account("github.com", "octo", true, "timeout", "") + "]," +
             R"("ghe.example.test":[)" + account("ghe.example.test", "corp", true, "success", "repo") + "]"),
       0, true, {"corp"}, 2},
      {"output that is not the JSON form", "You are not logged into any GitHub hosts.\n", 1, false, {}, 0},
  };
  test::Sandbox box;
  box.only_real_tools({"git", "cargo"});
  // Set so that no missing-credential warning joins the scope warnings, which are compared as a
  // whole list.
  box.set_env("CARGO_REGISTRY_TOKEN", test::fake_token("cio", 32));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Installed anew for each case in the same sandbox, so that gh gives this case's answer and
    // exit code.
    install_gh(box, c.status_json, c.status_code);
    const Json data = run_preflight(box.root());
    Json problems = Json::array();
    if (!c.logged_in) problems.push_back(kLoginProblem);
    Json warnings = Json::array();
    for (const auto& login : c.warned_logins) warnings.push_back(scope_warning(login));
    EXPECT_EQ(data["problems"], problems);
    EXPECT_EQ(data["warnings"], warnings);
    // Warnings do not affect readiness; here it depends on the login alone, as git, cargo and the
    // git identity are in order.
    EXPECT_EQ(data["ready"], c.logged_in);
    // Inactive and failed accounts are listed too, though they do not count as a login.
    EXPECT_EQ(data["github"]["accounts"].size(), c.accounts);
  }
}

// Without gh there is no way to ask for accounts, so the login problem is not added to the
// missing-tool problem: the user is told of one cause, not two.
TEST(PreflightStep, MissingGhIsOneProblemAndNoAccountQuestion) {
  test::Sandbox box;
  box.only_real_tools({"git", "cargo"});
  const Json data = run_preflight(box.root());
  EXPECT_EQ(data["problems"], Json::array({missing("gh")}));
  EXPECT_EQ(data["tools"]["gh"], (Json{{"installed", false}, {"version", nullptr}}));
  EXPECT_EQ(data["github"]["accounts"], Json::array());
  EXPECT_EQ(data["ready"], false);
  // The Rust registry's keyword is its host; `kest login` takes "cargo".
  EXPECT_EQ(data["warnings"], Json::array({credential_warning("crates.io", "cargo")}));
}

TEST(PreflightStep, RegistryToolsFromTheRegistry) {
  test::Sandbox box;
  box.only_real_tools({"git", "node", "npm"});
  install_gh(box, R"({"hosts":{"github.com":[)" + account("github.com", "octo", true, "success", "workflow") + "]}}");
  box.write_file("web/package.json", R"({"name":"web","version":"1.0.0"})");

  // npm: node and npm probed (the npm probe is reported as "npm").
  const Json npm = run_preflight(box.root() / "web", std::nullopt);
  EXPECT_EQ(npm["problems"], Json::array());
  std::vector<std::string> names;
  for (const auto& [name, _] : npm["tools"].items()) names.push_back(name);
  // Json objects are walked in key order, so this is alphabetical and not the order of the probes,
  // where git comes before gh.
  EXPECT_EQ(names, (std::vector<std::string>{"gh", "git", "node", "npm"}));
  EXPECT_TRUE(npm["tools"]["node"]["version"].get<std::string>().starts_with("v"));
  EXPECT_EQ(npm["tools"]["npm"]["installed"], true);
  EXPECT_EQ(npm["registry"]["id"], "npm");
  EXPECT_EQ(npm["warnings"], Json::array({credential_warning("npm", "npm")}));

  // The Python index's tool is missing here: a problem, never a failure.
  const Json pypi = run_preflight(box.root() / "web", "pypi");
  // The registry named by the caller wins over the package.json in the same folder, so uv is
  // looked for and not node or npm.
  EXPECT_EQ(pypi["problems"], Json::array({missing("uv")}));
  EXPECT_EQ(pypi["tools"]["uv"], (Json{{"installed", false}, {"version", nullptr}}));
  EXPECT_EQ(pypi["warnings"], Json::array({credential_warning("pypi", "pypi")}));
  EXPECT_EQ(pypi["registry"]["cli"], "uv");

  // A tool that exits 0 but prints nothing is not installed.
  auto cargo = box.install_fake("cargo");
  cargo.on({"--version"}, {.stdout_text = "  \n"});
  // "cargo" is taken as a name for the Rust registry just as "crates.io" is. The fake's blank
  // output is trimmed to nothing, which leaves no version to report.
  const Json quiet = run_preflight(box.root() / "web", "cargo");
  EXPECT_EQ(quiet["problems"], Json::array({missing("cargo")}));
  // One probe settles it: an empty answer is not tried again.
  EXPECT_EQ(cargo.argvs(), (std::vector<std::vector<std::string>>{{"--version"}}));
}

// A tool that is there but does not answer its version probe is said to be
// there, with what went wrong: "not installed" would send the user to
// install what they have. gh that gave no version is not asked for its
// accounts.
TEST(PreflightStep, AToolThatDoesNotAnswerIsNotCalledMissing) {
  test::Sandbox box;
  box.only_real_tools({"git"});
  box.write_file("web/package.json", R"({"name":"web","version":"1.0.0"})");
  auto node = box.install_fake("node");
  // First kind of failure: the program starts, but exits with an error.
  node.on({"--version"}, {.stderr_text = "node: broken\n", .code = 1});
  auto npm = box.install_fake("npm");
  // Second kind: the answer would come after ten minutes, far beyond the five seconds allowed
  // below, so the probe has to time out.
  npm.on({"--version"}, {.stdout_text = "11.0.0\n", .sleep_ms = 600'000});
  // Third kind: the file is found on PATH but cannot be started, because the interpreter named on
  // its first line does not exist.
  const auto gh = box.write_file("bin/gh", "#!/kest/no/such/sh\n");
  // The file needs its execute bit for the start to get as far as the missing interpreter.
  fs::permissions(gh, fs::perms::owner_all);

  const StepContext ctx{box.root() / "web", logger_new("preflight"), false, false};
  const Preflight args{std::nullopt};
  auto plan = preflight_build_plan(args, ctx);
  ASSERT_TRUE(plan);
  // Long enough for any tool that answers, even on a loaded machine.
  auto result = preflight_execute_probing(args, ctx, std::move(*plan), std::chrono::seconds(5));
  ASSERT_TRUE(result) << result.error().message;
  const Json& data = *result;
  // The problems follow the order of the probes: gh, node, npm. git works and adds none, and there
  // is no login problem because gh was never asked for its accounts.
  EXPECT_EQ(data["problems"],
            Json::array({"cannot start `gh --version`: " + gh.string() +
                             " names the interpreter /kest/no/such/sh on its first line, which is not found; repair or "
                             "remove it, or put a working `gh` first on PATH",
                         "`node --version` exited with Some(1); `node` is installed but did not answer: check that "
                         "`node --version` works in a terminal",
                         "`npm --version` timed out; `npm` is installed but did not answer: check that `npm --version` "
                         "works in a terminal"}));
  // A null version with installed true is what sets these apart from a missing tool, which has
  // installed false.
  for (const char* tool : {"gh", "node", "npm"})
    EXPECT_EQ(data["tools"][tool], (Json{{"installed", true}, {"version", nullptr}})) << tool;
  EXPECT_EQ(data["github"]["accounts"], Json::array());
  EXPECT_EQ(data["ready"], false);
  // The step must end a probe that timed out, not leave it running for the rest of its ten
  // minutes.
  EXPECT_FALSE(npm.still_running());
}

// Follows the identity from the global file to none at all and then to the repository's own. The
// credential and the gh login are set up first, so that the identity alone decides the problems.
TEST(PreflightStep, GitIdentityScopes) {
  test::Sandbox box;
  box.only_real_tools({"git", "cargo"});
  box.set_env("CARGO_REGISTRY_TOKEN", test::fake_token("cio", 32));
  install_gh(box, R"({"hosts":{"github.com":[)" + account("github.com", "octo", true, "success", "workflow") + "]}}");
  // One text for a missing name, a missing e-mail or both, so it is expected once in each of these
  // cases.
  const std::string identity_problem =
      "git identity is incomplete; set it with `git config --global user.name` / `user.email`";

  // A folder that does not exist yet reads the global identity from ".".
  const Json absent_folder = run_preflight(box.root() / "not-yet");
  EXPECT_EQ(absent_folder["ready"], true);
  EXPECT_EQ(absent_folder["git_identity"]["name"]["scope"], "global");

  // Only the e-mail set: the name is null and the problem is given once.
  std::ofstream(box.git_config(), std::ios::trunc) << "[user]\n\temail = only@example.com\n";
  // Half an identity is still a problem, but the half that is set is reported with its value and
  // scope.
  const Json email_only = run_preflight(box.root());
  EXPECT_EQ(email_only["git_identity"]["name"], nullptr);
  EXPECT_EQ(email_only["git_identity"]["email"], (Json{{"scope", "global"}, {"value", "only@example.com"}}));
  EXPECT_EQ(email_only["problems"], Json::array({identity_problem}));

  // Nothing set anywhere.
  std::ofstream(box.git_config(), std::ios::trunc) << "";
  fs::create_directories(box.root() / "repo");
  // The folder is not a repository yet, so git has just the emptied global file to read, and both
  // entries are null.
  const Json unset = run_preflight(box.root() / "repo");
  EXPECT_EQ(unset["git_identity"], (Json{{"name", nullptr}, {"email", nullptr}}));
  EXPECT_EQ(unset["problems"], Json::array({identity_problem}));

  // Set only in the project's own repository.
  const auto repo = box.root() / "repo";
  // Done after the run above, so that the same folder gains an identity while the global file
  // stays empty.
  box.git(repo, {"init", "-q"});
  box.git(repo, {"config", "user.name", "Local Name"});
  box.git(repo, {"config", "user.email", "local@example.com"});
  const Json local = run_preflight(box.root() / "repo");
  // The local scope shows that the project folder was the one asked, and a repository's own
  // identity is enough to clear the problem.
  EXPECT_EQ(local["git_identity"]["name"], (Json{{"scope", "local"}, {"value", "Local Name"}}));
  EXPECT_EQ(local["problems"], Json::array());
}

// A dry run has to show the probes a real run would make, in the same order, without starting any
// of them.
TEST(PreflightStep, DryRunListsProbesAndRunsNothing) {
  test::Sandbox box;
  // Installed so that a call made by mistake would be recorded and caught by the empty call list.
  auto gh = install_gh(box, R"({"hosts":{}})");
  box.write_file("web/package.json", R"({"name":"web","version":"1.0.0"})");
  const auto dry = test::run_kest({"preflight", "--dry-run"}, {.cwd = box.root() / "web"});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  const Json actions = dry.json()["data"]["plan"]["actions"];
  const auto run = [](const std::string& cmd, const std::string& purpose) {
    return Json{{"kind", "run"}, {"cmd", cmd}, {"purpose", purpose}};
  };
  // No registry is given, so npm and its tools come from package.json. The login check is a skip
  // entry because it looks at files and runs no command.
  EXPECT_EQ(actions, Json::array({
                         run("git --version", "is it installed"),
                         run("gh --version", "is it installed"),
                         run("node --version", "is it installed"),
                         run("npm --version", "is it installed"),
                         run("git config --show-scope --get user.name", "git identity"),
                         run("git config --show-scope --get user.email", "git identity"),
                         run("gh auth status --json hosts", "GitHub accounts (gh validates its token over the network)"),
                         Json{{"kind", "skip"},
                              {"what", "npm login"},
                              {"reason", "checked offline by looking for credential key names; values are never read"}},
                     }));
  EXPECT_TRUE(gh.argvs().empty());

  // An unknown registry fails before anything runs, also in a dry run.
  for (const bool dry_run : {false, true}) {
    std::vector<std::string> args = {"preflight", "--registry", "maven"};
    if (dry_run) args.push_back("--dry-run");
    const auto bad = test::run_kest(args, {.cwd = box.root() / "web"});
    // Bad input has its own exit code, 2, unlike a machine that is not ready, which is reported in
    // the data of a step that succeeded.
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.json()["error"]["code"], "E_INPUT");
  }
  // Checked again after both bad runs: the registry name is refused before gh is even asked for
  // its version.
  EXPECT_TRUE(gh.argvs().empty());
}

}  // namespace
}  // namespace kest
