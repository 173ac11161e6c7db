/*
 * Installs a catalogue tool through winget when its version probe finds none. Planning probes the
 * tool first and, only if it is absent, winget, then records one install command. Execution runs
 * that command, probes the tool again and overwrites `installed` and `version` in a copy of the
 * plan's context. An empty command list tells the execution that nothing is to be done.
 */
#include "steps/install_tool.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "proc/proc.hpp"
#include "steps/tool_catalogue.hpp"

namespace kest {

namespace {

using namespace std::chrono_literals;

constexpr auto kProbeTimeout = 20s;
// Twenty minutes, since the limit covers the download, the installer and any wait for the person
// to allow it.
constexpr auto kInstallTimeout = 1200s;

// An empty optional and an error differ: callers take the first as a tool that is not available,
// while an error ends the planning but becomes only a note after an install.
Result<std::optional<std::string>> probe_version(std::string_view program, const Logger& logger) {
  return proc_run_first_line(cmd_with_timeout(cmd_new(program, {"--version"}), kProbeTimeout), logger);
}

Cmd winget_install(const ToolCatalogueEntry& entry) {
  return cmd_with_timeout(cmd_new("winget", {"install", "--id", std::string(entry.winget_id), "--exact", "--source",
                                             "winget", "--silent", "--disable-interactivity",
                                             "--accept-package-agreements", "--accept-source-agreements"}),
                          kInstallTimeout);
}

Json version_json(const std::optional<std::string>& version) { return version ? Json(*version) : Json(nullptr); }

}  // namespace

Result<Plan> install_tool_build_plan(const InstallTool& args, const StepContext& ctx) {
  KEST_TRY_LET(entry, tool_catalogue_lookup(args.tool));
  const std::string name(entry->name);
  KEST_TRY_LET(probed, probe_version(entry->command, ctx.logger));
  const auto& version = *probed;

  Plan plan;
  plan.context = {{"tool", name}, {"installed", version.has_value()}, {"version", version_json(version)}};
  if (version) {
    plan.actions.push_back(action_skip("install", name + " is already installed (" + *version + ")"));
    return plan;
  }
  Cmd install = winget_install(*entry);
  KEST_TRY_LET(winget, probe_version("winget", ctx.logger));
  // Checked only once the tool is known to be absent, so a machine that has the tool needs no
  // winget.
  if (!*winget) {
    return StepError(ErrorCode::E_TOOL_MISSING,
                     "`winget` is not available; install " + name + " from " + std::string(entry->download_page));
  }
  plan_push_run(plan, std::move(install),
                "download and install " + name + " (" + std::string(entry->winget_id) +
                    ") from the winget community repository, accepting its license and the source agreement; "
                    "Windows may ask you to allow the installer");
  plan.context["manager"] = "winget";
  return plan;
}

Result<Json> install_tool_execute(const InstallTool& args, const StepContext& ctx, Plan plan) {
  KEST_TRY_LET(entry, tool_catalogue_lookup(args.tool));
  Json result = plan.context;
  if (plan.cmds.empty()) return result;

  KEST_TRY(proc_run_checked(plan.cmds.front(), ctx.logger));
  const auto probed = probe_version(entry->command, ctx.logger);
  // A failed probe counts as no version here, and `installed` is still set to true: the success of
  // the install command decides that, not the probe.
  const auto version = probed ? *probed : std::nullopt;
  result["installed"] = true;
  result["version"] = version_json(version);
  // The installer finished: what the probe says after it is news, not the
  // step's failure.
  if (!probed) result["next"] = "installed, but " + probed.error().message;
  else if (!version)
    result["next"] = "installed; open a new terminal (or restart Claude Code) so PATH picks it up, then run `kest preflight`";
  return result;
}

}  // namespace kest
