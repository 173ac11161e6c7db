#include "steps/inspect.hpp"

#include "proc/proc.hpp"
#include "project/project.hpp"
#include "steps/package_inspection.hpp"

namespace kest {

Result<Plan> inspect_build_plan(const Inspect& args, const StepContext& ctx) {
  KEST_TRY_LET(project, project_load(args.registry, ctx.root));
  Plan plan;
  if (!project->manifest.publishable) {
    plan.actions.push_back(action_skip("registry dry run", "the manifest blocks publishing (repo-only project)"));
    return plan;
  }
  // Shown only: planning runs nothing, the execute body asks the registry again.
  const Registry& registry = *project->registry;
  for (const auto& cmd : registry.pack_plan(ctx.root))
    plan.actions.push_back(RunAction{proc_display_command(cmd), "list the files that would be published"});
  const auto pack = registry.inspect_pack(ctx.root);
  if (pack)
    for (const auto& cmd : pack->cmds)
      plan.actions.push_back(
          RunAction{proc_display_command(cmd), "pack the package as the upload packs it, to scan what it holds"});
  plan.actions.push_back(action_skip(
      "secret scan", pack ? "runs locally over that file list and the packed package" : "runs locally over that file list"));
  for (const auto& cmd : registry.dry_run_cmds(ctx.root))
    plan.actions.push_back(
        RunAction{proc_display_command(cmd), "registry dry run (builds the package, uploads nothing)"});
  return plan;
}

Result<Json> inspect_execute(const Inspect& args, const StepContext& ctx, Plan) {
  KEST_TRY_LET(project, project_load(args.registry, ctx.root));
  const Manifest& manifest = project->manifest;
  if (!manifest.publishable) {
    return Json{{"publishable", false},
                {"package", manifest.name},
                {"note", "repo-only project: the manifest blocks publishing, so there is no registry dry run"}};
  }
  KEST_TRY_LET(inspection, inspect_package(*project->registry, ctx.root, ctx));
  return Json{{"publishable", true},
              {"package", manifest.name},
              {"version", manifest.version},
              {"registry", project->registry->keyword()},
              {"inspection", std::move(*inspection)}};
}

}  // namespace kest
