/*
 * Builds the plan for uploading a package to its registry and then carries it out. Planning checks
 * cooldown, manifest and preconditions and asks the registry whether the version exists; if it
 * does, the plan holds no publish commands. Execution takes package, version and the dry-run
 * condition from the plan's context, repeats the inspection if planned, prepares the registry's
 * folders and runs the commands in order, scanning the build between its commands and the first
 * upload. The first error stops the loop, and the folders are cleaned up before the result or
 * error is returned.
 */
#include "steps/publish.hpp"

#include <algorithm>
#include <utility>

#include "cooldown/cooldown.hpp"
#include "log/log.hpp"
#include "proc/interrupt.hpp"
#include "project/project.hpp"
#include "registry/registry_dirs.hpp"
#include "steps/guard.hpp"
#include "steps/package_inspection.hpp"
#include "steps/packed_scan.hpp"
#include "steps/scan_secrets.hpp"
#include "steps/upload_scan.hpp"
#include "util/utf8.hpp"
#include "version/version.hpp"

namespace kest {

namespace {

constexpr std::string_view kUploadScanAction = "package secret scan";
constexpr std::string_view kBuildPurpose = "build what is uploaded, with the package's own build steps";
constexpr std::string_view kAfterPurpose = "run the package's own scripts that a publish runs after the upload";

// Gives an empty string when `object` is not an object, the key is absent or its value is not a
// string, so callers need no check of their own.
std::string text_member(const Json& object, const char* key) {
  if (!object.is_object()) return "";
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

// Skip entries and other kinds of action stay in the list, in their order.
void plan_drop_run_actions(std::vector<Action>& actions) {
  std::erase_if(actions, [](const Action& a) { return std::holds_alternative<RunAction>(a); });
}

Result<Plan> publish_build_plan(const Publish& args, const StepContext& ctx) {
  KEST_TRY_LET(project, project_load(args.registry, ctx.root));
  const Registry& registry = *project->registry;
  const Manifest& manifest = project->manifest;
  const std::string keyword(registry.keyword());

  // Checked before the guard and before the registry is asked anything. With --force the plan goes
  // on, and its context records that a cooldown was overridden.
  if (auto cooldown = cooldown_until(keyword); cooldown && !args.force) {
    const auto until = cooldown->find("until_utc");
    const std::string end = until != cooldown->end() && until->is_string() ? until->get<std::string>() : "later";
    return StepError(ErrorCode::E_COOLDOWN,
                     keyword + " rate-limited a publish; refusing to retry until " + end +
                         " unless --force is passed after the user confirms",
                     std::move(*cooldown));
  }
  if (!manifest.publishable)
    return StepError(ErrorCode::E_PRECONDITION, "the manifest blocks publishing (repo-only project)");
  KEST_TRY(version_parse_exact(manifest.version));
  // Name and version make the registry's probe and page addresses.
  KEST_TRY(registry_check_name(registry, manifest.name));

  Plan plan;
  // The guard adds its own actions to the plan ahead of the publish commands; its answer says
  // whether the registry's dry run is a condition of this publish.
  KEST_TRY_LET(dry_run, guard_preconditions(ctx, registry, args.allow_dirty, plan.actions));

  KEST_TRY_LET(published, registry.version_published(manifest.name, manifest.version, ctx.logger));

  if (*published) {
    // Nothing will run for a version that is already there, so the run actions the guard added
    // must not be shown as if they would.
    plan_drop_run_actions(plan.actions);
    plan.actions.push_back(
        action_skip("publish", manifest.name + " " + manifest.version + " is already on " + keyword));
  } else {
    std::string purpose =
        "publish " + manifest.name + " " + manifest.version + " to " + keyword + " using your existing login";
    if (const auto hint = registry.otp_hint()) {
      purpose += "; ";
      purpose += *hint;
    }
    // What the build commands make is scanned before the first upload
    // command runs; the plan shows where.
    const auto build = registry.upload_build(ctx.root, manifest.version);
    auto cmds = registry.publish_cmds(ctx.root, manifest.version, args.allow_dirty);
    // Splits the commands into build, upload and after-upload ranges. With 5 commands,
    // `build_cmds` 2 and `after_cmds` 1, this is 4: commands 0 and 1 build, the scan comes before
    // 2, commands 2 and 3 upload, and 4 runs afterwards. The min keeps the unsigned subtraction
    // from wrapping when `after_cmds` exceeds the number of commands.
    const std::size_t after_from = build ? cmds.size() - std::min(build->after_cmds, cmds.size()) : cmds.size();
    for (std::size_t i = 0; i < cmds.size(); ++i) {
      if (build && i == build->build_cmds)
        plan.actions.push_back(action_skip(std::string(kUploadScanAction),
                                           "every file the build above writes is scanned before anything is "
                                           "uploaded; a possible secret stops the publish"));
      std::string why = build && i < build->build_cmds ? std::string(kBuildPurpose)
                        : i >= after_from                ? std::string(kAfterPurpose)
                                                         : purpose;
      plan_push_run(plan, std::move(cmds[i]), std::move(why));
    }
  }

  // Execution copies this as the start of its result, so the keys serve both as output and as
  // input: `package` and `version` are read back from here, and `registry_dry_run` decides whether
  // the inspection runs again. It is false for a published version, which has nothing left to
  // inspect.
  plan.context = Json{{"registry", keyword},
                      {"package", manifest.name},
                      {"version", manifest.version},
                      {"already_published", *published},
                      {"url", registry.version_url(manifest.name, manifest.version)},
                      {"registry_dry_run", *dry_run && !*published},
                      {"cooldown_overridden", args.force && cooldown_until(keyword).has_value()}};
  return plan;
}

Result<Json> publish_execute(const Publish& args, const StepContext& ctx, Plan plan) {
  return publish_execute_waiting(args, ctx, std::move(plan), WindowWait{});
}

namespace {

// What one publish command's failure means. Ends with the step's error, or
// none when the command was approved in the window.
struct CommandStop {
  std::optional<StepError> error;
  bool approved_in_window = false;
};

// An upload stopped because the run was interrupted may, like one killed
// at its deadline, have gone through.
StepError upload_maybe_done(StepError error, const Cmd& cmd) {
  // Both tests are needed: an interrupt that came while this command was not running cannot have
  // left an upload half done, so its message stays as it is.
  if (interrupt_is(error) && interrupt_stopped_while_running(proc_display_command(cmd)))
    error.message += "; the upload may have completed: run `kest publish --dry-run` to see whether the version arrived";
  return error;
}

// The order matters: a timeout is judged first, whatever the output says, then a request for 2FA,
// then a rate limit, and what is left is a plain failure.
CommandStop judge_failure(const Registry& registry, const Cmd& cmd, const CmdOutput& out, const Json& context,
                          const StepContext& ctx, WindowWait wait) {
  const std::string display = proc_display_command(cmd);
  // Killed at its deadline, the upload may still have gone through; only the
  // registry can tell now.
  if (out.timed_out) {
    return {StepError(ErrorCode::E_TIMEOUT,
                      "`" + display + "` timed out; the upload may have completed: run `kest publish --dry-run` to see "
                                      "whether the version arrived",
                      Json{{"output", proc_output_tail(out, 60)}})};
  }
  // Both streams are joined because the registry's checks look for their phrases in one text.
  const std::string text = out.stdout_text + "\n" + out.stderr_text;
  if (registry.needs_otp(text)) {
    logger_event(ctx.logger, "approval", Json{{"cmd", display}, {"reason", "registry asked for 2FA"}});
    // Runs the same command a second time, in a window where the user can answer the 2FA request.
    auto window = proc_run_in_window(cmd, ctx.logger, wait);
    if (!window) return {upload_maybe_done(std::move(window).error(), cmd)};
    // An empty exit code means the window has not finished; it compares unequal to 0 and so does
    // not count as approval.
    bool approved = *window == 0;
    if (!approved) {
      // The window's exit code is not the last word: the registry may list the version although
      // the window failed or is still open. If this query fails too, the command stays unapproved.
      auto listed = registry.version_published(text_member(context, "package"), text_member(context, "version"),
                                               ctx.logger);
      approved = listed && *listed;
    }
    if (approved) return {std::nullopt, true};
    if (!*window) {
      return {StepError(ErrorCode::E_TIMEOUT,
                        "the publish window is still waiting for 2FA approval; finish or close it, then run `kest "
                        "publish --dry-run` to check")};
    }
    return {StepError(ErrorCode::E_COMMAND_FAILED, "`" + display + "` exited with " + std::to_string(**window) +
                                                       " in the approval window; its output was shown there")};
  }
  if (registry.is_rate_limited(text)) {
    const std::string keyword(registry.keyword());
    auto cooldown = cooldown_record(keyword);
    // Without its file no later publish is held off: the message must not
    // promise it.
    std::string message = keyword + " rate-limited the publish; " +
                          (cooldown ? "further publishes are refused for 24 hours unless --force"
                                    : "the 24-hour cooldown could not be recorded (" + cooldown.error().message +
                                          "), so wait that long yourself before you publish again");
    return {StepError(ErrorCode::E_RATE_LIMITED, std::move(message),
                      Json{{"cooldown", cooldown ? std::move(*cooldown) : Json(nullptr)},
                           {"output", proc_output_tail(out, 30)}})};
  }
  std::string message = "`" + display + "` failed";
  if (auto refusal = registry.publish_refusal(text)) message += ": " + std::string(*refusal);
  return {StepError(ErrorCode::E_COMMAND_FAILED, std::move(message),
                    Json{{"exit", out.code ? Json(*out.code) : Json(nullptr)}, {"output", proc_output_tail(out, 60)}})};
}

// The scan of what the build made, right before the upload: possible
// secrets stop the publish; files it could not read are named in the
// result's warnings.
Result<std::optional<ScanReport>> scan_build(const UploadBuild& build) {
  if (build.archive) return scan_packed_archive(build.dir, *build.archive);
  KEST_TRY_LET(report, scan_upload_build(build.dir));
  return std::optional<ScanReport>(std::move(*report));
}

// None means the upload may go ahead. A scan that itself fails returns its error here and so stops
// the publish as well.
std::optional<StepError> scan_built_package(const UploadBuild& build, Json& warnings) {
  KEST_TRY_LET(scanned, scan_build(build));
  // `scan_build` leaves this empty just for a build that names an archive, so `build.archive`
  // holds a value here.
  if (!*scanned) {
    return StepError(ErrorCode::E_CHECK_FAILED, "the build wrote no " + utf8_lossy(*build.archive) +
                                                    ", so what would be uploaded cannot be scanned; nothing was "
                                                    "uploaded");
  }
  const auto& report = *scanned;
  if (!report->findings.empty()) {
    Json details = Json::object();
    secrets_findings_into(details, report->findings);
    return StepError(ErrorCode::E_SECRETS_FOUND,
                     "possible secrets in the package built for the upload; nothing was uploaded", std::move(details));
  }
  if (!report->skipped.empty()) {
    std::string note(kUploadScanAction);
    note += ": ";
    note += scan_passed_reason(*report);
    warnings.push_back(std::move(note));
  }
  return std::nullopt;
}

}  // namespace

Result<Json> publish_execute_waiting(const Publish& args, const StepContext& ctx, Plan plan, WindowWait wait) {
  KEST_TRY_LET(selected, registry_select(args.registry, ctx.root));
  const Registry& registry = **selected;
  Json result = plan.context;
  Json warnings = guard_warnings(plan);
  // No commands is how the plan says the version was already published; this returns before any
  // folder is made or inspection run.
  if (plan.cmds.empty()) {
    result["published"] = false;
    result["reason"] = "version already exists";
    result["warnings"] = std::move(warnings);
    return result;
  }
  KEST_TRY(inspect_package_if_planned(registry, result, ctx));

  // The version comes from the plan, not from a fresh read of the manifest, so folders and build
  // match the commands that were planned.
  const std::string label = text_member(result, "version");
  // What is uploaded is built into the user's own private folders; a folder of
  // that name that is not one is left alone, and nothing runs.
  KEST_TRY(registry_prepare_dirs(registry, ctx.root, label));
  const auto build = registry.upload_build(ctx.root, label);
  std::optional<StepError> stop;
  bool approved_in_window = false;
  // Must be the same split as in `publish_build_plan`, or the plan would describe other steps than
  // the ones that run.
  const std::size_t after_from =
      build ? plan.cmds.size() - std::min(build->after_cmds, plan.cmds.size()) : plan.cmds.size();
  for (std::size_t i = 0; !stop && i < plan.cmds.size(); ++i) {
    // Reached after all build commands have succeeded, since a failed one ends the loop, and
    // before the first upload command starts.
    if (build && i == build->build_cmds) {
      stop = scan_built_package(*build, warnings);
      if (stop) break;
    }
    const Cmd& cmd = plan.cmds[i];
    auto out = proc_run(cmd, ctx.logger);
    if (!out) {
      // A build command uploads nothing, so its interruption gets no hint that the version may
      // have arrived.
      const bool uploads = !build || i >= build->build_cmds;
      stop = uploads ? upload_maybe_done(std::move(out).error(), cmd) : std::move(out).error();
      break;
    }
    if (out->succeeded()) continue;
    auto judged = judge_failure(registry, cmd, *out, result, ctx, wait);
    // Kept once set, so that a later command's failure does not clear it. An approved command
    // leaves `stop` empty and the loop goes on with the next one.
    approved_in_window = approved_in_window || judged.approved_in_window;
    stop = std::move(judged.error);
    // The version is on the registry already; a retry would only skip it.
    if (stop && i >= after_from) stop->message += "; the package was uploaded before it ran";
  }
  // The loop breaks instead of returning so that a failed scan, a failed command and a success all
  // pass through this cleanup.
  registry_cleanup_dirs(registry, ctx.root, label);
  if (stop) return std::move(*stop);

  result["published"] = true;
  if (approved_in_window) result["approved_in_window"] = true;
  result["warnings"] = std::move(warnings);
  result["next"] = "run `kest verify` to install it from the registry and try the README commands";
  return result;
}

}  // namespace kest
