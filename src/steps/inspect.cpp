/*
 * Plans and runs the package inspection for the project in the step's folder. Both halves load the
 * project anew, and the execution ignores the plan it is handed, so its answer follows the
 * manifest as it stands at that moment. A manifest that blocks publishing ends either half before
 * the package is inspected.
 */
#include "steps/inspect.hpp"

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
  plan.actions = inspect_plan_actions(*project->registry, ctx.root);
  return plan;
}

Result<Json> inspect_execute(const Inspect& args, const StepContext& ctx, Plan) {
  KEST_TRY_LET(project, project_load(args.registry, ctx.root));
  const Manifest& manifest = project->manifest;
  // This is a success, not an error, and its answer has no `version`, `registry` or `inspection`:
  // readers must check `publishable` first.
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
