#include "steps/preflight.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "github/gh_status.hpp"
#include "platform/os_name.hpp"
#include "proc/proc.hpp"
#include "project/git_query.hpp"
#include "registry/registry.hpp"
#include "settings.hpp"

namespace kest {

namespace {

constexpr std::chrono::seconds kProbeTimeout{30};
constexpr std::string_view kIdentityKeys[] = {"user.name", "user.email"};

// git and gh first, then the registry's own tools in its order.
std::vector<ToolProbe> probe_list(const Registry& registry) {
  std::vector<ToolProbe> probes;
  probes.push_back({"git", cmd_new("git", {"--version"})});
  probes.push_back({"gh", cmd_new("gh", {"--version"})});
  for (auto& probe : registry.tool_probes()) probes.push_back(std::move(probe));
  return probes;
}

Cmd identity_query(std::string_view key) {
  return cmd_new("git", {"config", "--show-scope", "--get", std::string(key)});
}

// The argument `kest login` takes for this registry: the Rust registry's
// keyword is its host name, which login does not read as a tool name.
std::string login_argument(const Registry& registry) {
  if (registry.keyword() == settings::cargo_registry_host) return "cargo";
  return std::string(registry.keyword());
}

Json account_to_json(const GhHost& account) {
  Json out = {{"host", account.host},
              {"login", account.login},
              {"active", account.active},
              {"state", account.state},
              {"scopes", account.scopes}};
  if (account.token_source) out["token_source"] = *account.token_source;
  return out;
}

bool has_scope(const GhHost& account, std::string_view scope) {
  for (const auto& s : account.scopes)
    if (s == scope) return true;
  return false;
}

// What one tool's probe found: its entry under `tools`, and the problem to
// report, if any. A tool that is there but does not answer (it cannot start,
// it times out, it fails) is said to be so: "not installed" would send the
// user to install what they have.
struct ProbeFinding {
  Json tool;
  std::optional<std::string> problem;
};

ProbeFinding probe_tool(const ToolProbe& probe, std::chrono::milliseconds timeout, const Logger& logger) {
  const Cmd cmd = cmd_with_timeout(probe.cmd, timeout);
  const std::string missing = "`" + probe.tool +
                              "` is not installed or not on PATH; install it yourself or with `kest install-tool`";
  auto run = proc_run(cmd, logger);
  std::optional<std::string> problem;
  if (!run) {
    if (run.error().code == ErrorCode::E_TOOL_MISSING) return {{{"installed", false}, {"version", nullptr}}, missing};
    problem = run.error().message;
  } else if (auto failure = proc_failure(cmd, *run)) {
    problem = failure->message + "; `" + probe.tool + "` is installed but did not answer: check that `" +
              proc_display_command(cmd) + "` works in a terminal";
  } else if (auto version = proc_first_line(*run)) {
    return {{{"installed", true}, {"version", *version}}, std::nullopt};
  } else {
    // Nothing to read a version from: as good as no such tool.
    return {{{"installed", false}, {"version", nullptr}}, missing};
  }
  return {{{"installed", true}, {"version", nullptr}}, std::move(problem)};
}

Json login_to_json(const LoginState& state) {
  Json out = {{"logged_in", state.logged_in}};
  if (state.source) out["source"] = *state.source;
  if (state.note) out["note"] = *state.note;
  return out;
}

}  // namespace

Result<Plan> preflight_build_plan(const Preflight& args, const StepContext& ctx) {
  KEST_TRY_LET(registry, registry_select(args.registry, ctx.root));
  Plan plan;
  // Display only: execution builds and runs these again itself.
  for (const auto& probe : probe_list(**registry))
    plan.actions.push_back(RunAction{proc_display_command(probe.cmd), "is it installed"});
  for (const auto key : kIdentityKeys)
    plan.actions.push_back(RunAction{proc_display_command(identity_query(key)), "git identity"});
  plan.actions.push_back(RunAction{proc_display_command(cmd_new("gh", {"auth", "status", "--json", "hosts"})),
                                   "GitHub accounts (gh validates its token over the network)"});
  plan.actions.push_back(action_skip(std::string((*registry)->keyword()) + " login",
                                     "checked offline by looking for credential key names; values are never read"));
  return plan;
}

Result<Json> preflight_execute(const Preflight& args, const StepContext& ctx, Plan plan) {
  return preflight_execute_probing(args, ctx, std::move(plan), kProbeTimeout);
}

Result<Json> preflight_execute_probing(const Preflight& args, const StepContext& ctx, Plan,
                                       std::chrono::milliseconds probe_timeout) {
  KEST_TRY_LET(selected, registry_select(args.registry, ctx.root));
  const Registry& registry = **selected;

  Json problems = Json::array();
  Json warnings = Json::array();

  Json tools = Json::object();
  for (const auto& probe : probe_list(registry)) {
    auto found = probe_tool(probe, probe_timeout, ctx.logger);
    if (found.problem) problems.push_back(std::move(*found.problem));
    tools[probe.tool] = std::move(found.tool);
  }

  // A folder that scaffold has not made yet still has the user's global identity.
  std::error_code ec;
  const std::filesystem::path identity_folder = std::filesystem::is_directory(ctx.root, ec) ? ctx.root : ".";
  Json identity = Json::object();
  std::optional<std::string> identity_problem;
  for (const auto key : kIdentityKeys) {
    auto value = git_config_scope(identity_folder, key, ctx.logger);
    // A git that does not answer says nothing of the identity: its own
    // probe's problem tells why.
    if (!value && !identity_problem) identity_problem = value.error().message;
    const bool set = value && *value;
    if (!set && !identity_problem)
      identity_problem = "git identity is incomplete; set it with `git config --global user.name` / `user.email`";
    identity[key == "user.name" ? "name" : "email"] = set ? **value : Json(nullptr);
  }
  if (identity_problem) problems.push_back(std::move(*identity_problem));

  Json accounts = Json::array();
  // Asked only of a gh that answered its probe.
  if (!tools["gh"]["version"].is_null()) {
    const auto hosts = gh_auth_status(ctx.logger);
    bool logged_in = false;
    for (const auto& account : hosts) logged_in = logged_in || (account.active && account.state == "success");
    if (!logged_in) problems.push_back("not logged in to GitHub; run `kest login gh` (or `gh auth login` yourself)");
    for (const auto& account : hosts) {
      // An empty scope list means gh could not tell (e.g. a fine-grained token).
      if (account.active && !account.scopes.empty() && !has_scope(account, "workflow"))
        warnings.push_back("gh token for " + account.login +
                           " lacks the `workflow` scope, needed to push workflow files; run `gh auth refresh -s "
                           "workflow` yourself");
      accounts.push_back(account_to_json(account));
    }
  }

  const LoginState login = registry.credential_state();
  if (!login.logged_in)
    warnings.push_back("no local " + std::string(registry.keyword()) +
                       " credential; publishing from the terminal will fail until you log in (`kest login " +
                       login_argument(registry) + "`), but trusted publishing from CI does not need one");

  const bool ready = problems.empty();
  return Json{{"ready", ready},
              {"problems", std::move(problems)},
              {"warnings", std::move(warnings)},
              {"tools", std::move(tools)},
              {"git_identity", std::move(identity)},
              {"github", {{"accounts", std::move(accounts)}}},
              {"registry", {{"id", registry.keyword()}, {"cli", registry.tool()}, {"login", login_to_json(login)}}},
              {"kest",
               {{"version", settings::kest_version},
                {"os", platform_os_name()},
                {"log", ctx.logger.log_path ? Json(ctx.logger.log_path->string()) : Json(nullptr)}}}};
}

}  // namespace kest
