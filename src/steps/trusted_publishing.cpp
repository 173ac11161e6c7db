/*
 * Works out what a registry needs to trust the project's release workflow, and opens the settings
 * page where that applies. The plan builder does nearly all of it: it checks the workflow name,
 * loads the project, reads the GitHub origin, asks the registry whether the package name is taken,
 * and stores the whole report in the plan's context. The execute body only runs the planned
 * command and hands that context back, so a new field of the result belongs in the builder.
 */
#include "steps/trusted_publishing.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "github/github.hpp"
#include "proc/proc.hpp"
#include "project/git_query.hpp"
#include "project/project.hpp"
#include "steps/guard.hpp"
#include "util/text_cut.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

constexpr std::string_view kDefaultWorkflow = "release.yml";
// Of a refused name, what the message repeats.
constexpr std::size_t kShownWorkflowBytes = 200;

// The name is printed for the user to type into the registry's form, and
// joined to .github/workflows: only a plain file name of a workflow.
bool is_workflow_file_name(std::string_view name) {
  const auto plain = [](char c) { return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; };
  const std::size_t dot = name.rfind('.');
  // `release.yml` passes; `.yml` fails because its dot is at position 0, and `a/b.yml` fails on
  // the slash, so a joined name cannot leave the workflows folder.
  return dot != std::string_view::npos && dot > 0 && (name.substr(dot) == ".yml" || name.substr(dot) == ".yaml") &&
         std::all_of(name.begin(), name.end(), plain);
}

}  // namespace

Result<Plan> trusted_publishing_build_plan(const TrustedPublishing& args, const StepContext& ctx) {
  if (args.workflow && !is_workflow_file_name(*args.workflow)) {
    return StepError(ErrorCode::E_INPUT, "`" + text_cut(*args.workflow, kShownWorkflowBytes) +
                                             "` is not a workflow file name; pass the name of a file in "
                                             ".github/workflows, such as release.yml");
  }
  KEST_TRY_LET(project, project_load(args.registry, ctx.root));
  const Registry& registry = *project->registry;
  const Manifest& manifest = project->manifest;

  Plan plan;
  // This return comes before the origin and the registry are asked, so a repo-only project needs
  // neither. The plan has no commands, and its context holds the status alone.
  if (!manifest.publishable) {
    plan.actions.push_back(action_skip("trusted publishing", "the manifest blocks publishing (repo-only project)"));
    plan.context = {{"status", "not_applicable"}};
    return plan;
  }

  // The name makes the registry's probe and settings-page addresses.
  KEST_TRY(registry_check_name(registry, manifest.name));

  KEST_TRY_LET(origin_url, git_origin_url(ctx.root, ctx.logger));
  // Empty both when there is no origin and when its address is not a GitHub one; the two cases
  // share the error below.
  const auto origin = *origin_url ? parse_github_remote(**origin_url) : std::nullopt;
  if (!origin) return StepError(ErrorCode::E_PRECONDITION, "no GitHub origin; run `kest create-repo` first");

  const std::string workflow = args.workflow.value_or(std::string(kDefaultWorkflow));
  std::error_code ec;
  // With the error code given, a failed look at the path counts as an absent file and does not
  // throw.
  const bool workflow_present = std::filesystem::is_regular_file(ctx.root / ".github" / "workflows" / workflow, ec);

  KEST_TRY_LET(available, registry.name_available(manifest.name, ctx.logger));
  const bool published = !*available;
  const TrustedPublisher publisher =
      registry.trusted_publishing(manifest.name, origin->owner, origin->repo, workflow, published);

  std::string status;
  // Both conditions are needed: a registry that accepts a publisher for a new name goes on to the
  // page even when nothing is published.
  if (!published && publisher.needs_existing_package) {
    status = "package_not_published_yet";
    const std::string keyword(registry.keyword());
    plan.actions.push_back(action_skip("open settings page", keyword + " " + manifest.name + " is not on " + keyword +
                                                                 " yet; it only accepts a trusted publisher for an "
                                                                 "existing package"));
  } else if (args.no_open) {
    status = "values_printed";
    plan.actions.push_back(action_skip("open settings page", "--no-open"));
  } else {
    // Set while planning; the page itself opens only when the execute body runs the command.
    status = "opened";
    // The action is what the plan shows, the command below is what gets run: both must carry the
    // same address.
    plan.actions.push_back(OpenUrlAction{publisher.settings_url});
    KEST_TRY_LET(open, proc_open_url_cmd(publisher.settings_url));
    plan.cmds.push_back(std::move(*open));
  }

  Json values = Json::array();
  for (const auto& [label, value] : publisher.values) values.push_back({{"field", label}, {"value", value}});
  Json next = Json::array();
  // A missing workflow file is a next step and no error, so the values can be had before the file
  // exists.
  if (!workflow_present)
    next.push_back(".github/workflows/" + workflow + " does not exist yet; run `kest add-workflows`");
  if (status == "package_not_published_yet") {
    next.push_back("publish the first version from the terminal with `kest publish --confirm`, then run "
                   "`kest trusted-publishing` again");
  } else {
    next.push_back("enter the values on the settings page and click Save (you do this; kest never submits the form)");
  }
  plan.context = {{"status", status},
                  {"registry", std::string(registry.keyword())},
                  {"package", manifest.name},
                  {"published", published},
                  {"settings_url", publisher.settings_url},
                  {"values", std::move(values)},
                  {"instructions", publisher.instructions},
                  {"workflow_present", workflow_present},
                  {"next", std::move(next)}};
  return plan;
}

Result<Json> trusted_publishing_execute(const TrustedPublishing&, const StepContext& ctx, Plan plan) {
  // An error here ends the step without the context, so the values are not returned.
  KEST_TRY(guard_run_all(ctx, plan.cmds));
  return std::move(plan.context);
}

}  // namespace kest
