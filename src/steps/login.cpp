/*
 * Runs a service's own login command in a window and judges the outcome by the login state found
 * afterwards. login_route gives the service name, token page, command and hint for a tool. The
 * plan holds the command only when nobody is logged in yet; the execution takes it from there but
 * derives the route again for the token page. The order is page, window, wait, then a second
 * login_status.
 */
#include "steps/login.hpp"

#include <optional>
#include <string>
#include <utility>

#include "credentials/credentials.hpp"
#include "registry/npm/npm_platform.hpp"
#include "settings.hpp"

namespace kest {

namespace {

// How each service's login looks: where the token is made (when the login
// asks for a pasted one) and what the person is told to do in the window.
struct LoginRoute {
  std::string service;
  std::optional<std::string> token_page;
  Cmd cmd;
  std::string hint;
};

std::string host_of(std::string_view base) {
  if (const auto scheme = base.find("://"); scheme != std::string_view::npos) base.remove_prefix(scheme + 3);
  return std::string(base.substr(0, base.find('/')));
}

LoginRoute login_route(LoginTool tool) {
  const std::string github(settings::github_host);
  const std::string crates(settings::cargo_registry_host);
  switch (tool) {
    case LoginTool::Gh:
      return {"github",
              std::nullopt,
              cmd_new("gh", {"auth", "login", "--hostname", github, "--git-protocol", "https", "--web", "--scopes",
                             "workflow"}),
              "press Enter in the window, then enter the one-time code it shows on " + github};
    case LoginTool::Npm:
      return {"npm", std::nullopt, cmd_new(npm_program(), {"login", "--auth-type=web"}),
              "press Enter in the window, then approve the login on " + host_of(settings::npm_website_base)};
    case LoginTool::Cargo:
      return {crates, "https://" + crates + "/settings/tokens/new", cmd_new("cargo", {"login"}),
              "create a token with the publish-new and publish-update scopes on the page, then paste it into the "
              "window"};
    case LoginTool::Pypi:
      return {"pypi",
              "https://" + std::string(settings::pypi_index_host) + "/manage/account/token/",
              cmd_new("uv", {"auth", "login", "https://" + std::string(settings::pypi_upload_host) + "/legacy/",
                             "--username", "__token__"}),
              "create an API token on the page, then paste it into the window when it asks for a password"};
  }
  // Reached only by a value that no case handles; the route is then empty.
  return {};
}

Json source_json(const LoginState& state) { return state.source ? Json(*state.source) : Json(nullptr); }

}  // namespace

Result<Plan> login_build_plan(const Login& args, const StepContext& ctx) {
  KEST_TRY_LET(tool, login_parse_tool(args.tool));
  KEST_TRY_LET(status, login_status(*tool, ctx.logger));
  const LoginState& state = *status;
  LoginRoute route = login_route(*tool);

  Plan plan;
  plan.context = {{"service", route.service}, {"logged_in", state.logged_in}, {"source", source_json(state)}};
  if (state.logged_in) {
    // A login can be known without its source: the text then says "found", while `source` in the
    // context is null.
    plan.actions.push_back(action_skip("login", "already logged in (" + state.source.value_or("found") + ")"));
    return plan;
  }
  // The page is only shown as an action here and is not among the plan's commands, because the
  // execution takes the first command as the login itself.
  if (route.token_page) plan.actions.push_back(OpenUrlAction{*route.token_page});
  plan_push_run(plan, std::move(route.cmd),
                "open a window running the official login and wait for you to finish: " + route.hint +
                    ". kest never sees what you enter");
  return plan;
}

Result<Json> login_execute(const Login& args, const StepContext& ctx, Plan plan) {
  return login_execute_waiting(args, ctx, std::move(plan), WindowWait{});
}

Result<Json> login_execute_waiting(const Login& args, const StepContext& ctx, Plan plan, WindowWait wait) {
  KEST_TRY_LET(tool, login_parse_tool(args.tool));
  Json result = plan.context;
  // The plan found a login already, so its context is the whole result and no window opens.
  if (plan.cmds.empty()) return result;

  const LoginRoute route = login_route(*tool);
  if (route.token_page) {
    // The page comes before the window because the token made there is pasted into it. If the page
    // cannot be opened, the step ends here with that error and no window appears.
    KEST_TRY_LET(open, proc_open_url_cmd(*route.token_page));
    KEST_TRY(proc_run_checked(*open, ctx.logger));
  }
  // The inner optional holds the exit code once the window has closed, and is empty when the wait
  // ended with it still open.
  KEST_TRY_LET(window, proc_run_in_window(plan.cmds.front(), ctx.logger, wait));

  KEST_TRY_LET(status, login_status(*tool, ctx.logger));
  const LoginState& state = *status;
  result["logged_in"] = state.logged_in;
  result["source"] = source_json(state);
  // The state decides alone: a login that is found counts even if the window is still open or
  // closed with a nonzero exit code.
  if (state.logged_in) return result;
  if (*window) {
    return StepError(ErrorCode::E_COMMAND_FAILED, "the login window closed (exit " + std::to_string(**window) +
                                                      ") but no " + route.service + " login was found; run `kest login " +
                                                      args.tool.value_or("") + "` again");
  }
  return StepError(ErrorCode::E_TIMEOUT,
                   "the login window is still open; finish it there, then run `kest preflight` to check");
}

}  // namespace kest
