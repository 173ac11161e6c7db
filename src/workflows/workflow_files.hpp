#pragma once
// Which GitHub Actions workflow files a project gets, with which settings:
// the CI workflow always, the release workflow when wanted, their texts from
// the project's registry. Privacy comes from the user, else from GitHub.

#include <filesystem>
#include <vector>

#include "cli/records.hpp"
#include "log/log.hpp"
#include "output/error.hpp"
#include "registry/registry.hpp"
#include "util/json.hpp"

namespace kest {

inline constexpr std::string_view kCiWorkflowPath = ".github/workflows/ci.yml";
inline constexpr std::string_view kReleaseWorkflowPath = ".github/workflows/release.yml";

// ci.yml, then release.yml when wanted; a registry that cannot write a
// setting safely into a workflow refuses here.
Result<std::vector<FileText>> workflow_files(const Registry& registry, const WorkflowSettings& settings,
                                             bool release_wanted);

struct WorkflowPlanInput {
  std::vector<FileText> files;
  // {"executable", "private", "private_from", "publish_to_registry", "registry", "runners"}
  Json decisions;
};

// The project's workflow files and the decisions behind them. With a GitHub
// origin and no --private, GitHub is asked (through gh) whether the
// repository is private; its failures are the step's.
Result<WorkflowPlanInput> add_workflows_prepare(const AddWorkflows& args, const std::filesystem::path& folder,
                                                const Logger& logger);

}  // namespace kest
