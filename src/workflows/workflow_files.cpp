/*
 * Works out the texts of a project's workflows and the decisions behind them, and itself writes no
 * file. add_workflows_prepare loads the project, settles privacy, joins that answer with the
 * manifest into WorkflowSettings, and lets workflow_files fetch the texts from the registry. The
 * first step to fail returns its error, so a caller gets the full set of wanted files or none.
 */
#include "workflows/workflow_files.hpp"

#include "github/github.hpp"
#include "project/git_query.hpp"
#include "project/project.hpp"

namespace kest {

namespace {

struct Privacy {
  bool private_ = false;
  // A view of a string literal, so it stays valid when the struct is copied or returned.
  std::string_view from;  // "flag", "github" or "default"
};

// Stops at the first source that answers. No origin, an origin that is not a GitHub one, or a
// repository gh_repo_view gives no value for counts as public; an error from git or gh is passed
// on instead.
Result<Privacy> decide_privacy(const std::optional<bool>& flag, const std::filesystem::path& folder,
                               const Logger& logger) {
  if (flag) return Privacy{*flag, "flag"};
  KEST_TRY_LET(origin, git_origin_url(folder, logger));
  if (!*origin) return Privacy{false, "default"};
  const auto remote = parse_github_remote(**origin);
  if (!remote) return Privacy{false, "default"};
  KEST_TRY_LET(repo, gh_repo_view(remote->owner, remote->repo, logger));
  if (!*repo) return Privacy{false, "default"};
  return Privacy{(*repo)->private_, "github"};
}

}  // namespace

Result<std::vector<FileText>> workflow_files(const Registry& registry, const WorkflowSettings& settings,
                                             bool release_wanted) {
  std::vector<FileText> files;
  KEST_TRY_LET(ci, registry.ci_workflow(settings));
  files.push_back({std::string(kCiWorkflowPath), std::move(*ci)});
  if (release_wanted) {
    KEST_TRY_LET(release, registry.release_workflow(settings));
    files.push_back({std::string(kReleaseWorkflowPath), std::move(*release)});
  }
  return files;
}

Result<WorkflowPlanInput> add_workflows_prepare(const AddWorkflows& args, const std::filesystem::path& folder,
                                                const Logger& logger) {
  KEST_TRY_LET(project, project_load(args.registry, folder));
  const Registry& registry = *project->registry;
  const Manifest& manifest = project->manifest;

  KEST_TRY_LET(privacy, decide_privacy(args.private_, folder, logger));

  const WorkflowSettings settings{manifest.name, manifest.bin, privacy->private_, manifest.publishable};
  KEST_TRY_LET(files, workflow_files(registry, settings, !args.no_release));

  // A project without an executable gets a null here, not a missing key.
  Json decisions = {
      {"private", privacy->private_},
      {"private_from", privacy->from},
      {"publish_to_registry", manifest.publishable},
      {"registry", registry.keyword()},
      {"executable", manifest.bin ? Json(*manifest.bin) : Json(nullptr)},
      {"runners", privacy->private_ ? "ubuntu-latest" : "ubuntu-latest, windows-latest"},
  };
  return WorkflowPlanInput{std::move(*files), std::move(decisions)};
}

}  // namespace kest
