#include "steps/step_table.hpp"

#include <string>

#include "steps/bump.hpp"
#include "steps/checks.hpp"
#include "steps/create_repo.hpp"
#include "steps/inspect.hpp"
#include "steps/install_tool.hpp"
#include "steps/login.hpp"
#include "steps/release.hpp"
#include "steps/scan_secrets.hpp"
#include "steps/trusted_publishing.hpp"

namespace kest {

StepOutcome step_not_available(const CliCommand& command, const StepContext&) {
  return StepError(ErrorCode::E_INTERNAL, "`" + std::string(cli_step_name(command)) + "` is not available in this build");
}

// In CliCommand order: preflight, check-names, scaffold, scan-secrets, checks,
// inspect, commit, create-repo, add-workflows, trusted-publishing, bump,
// release, watch, verify, publish, login, install-tool.
const std::array<StepRunner, kStepCount> STEP_RUNNERS = {
    step_not_available,  // preflight
    step_not_available,  // check-names
    step_not_available,  // scaffold
    whole_step<ScanSecrets, scan_secrets_step>,                // scan-secrets
    planned_step<Checks, checks_build_plan, checks_execute>,  // checks
    planned_step<Inspect, inspect_build_plan, inspect_execute>,  // inspect
    step_not_available,  // commit
    planned_step<CreateRepo, create_repo_build_plan, create_repo_execute>,  // create-repo
    step_not_available,  // add-workflows
    planned_step<TrustedPublishing, trusted_publishing_build_plan, trusted_publishing_execute>,  // trusted-publishing
    planned_step<Bump, bump_build_plan, bump_execute>,  // bump
    planned_step<Release, release_build_plan, release_execute>,  // release
    step_not_available,  // watch
    step_not_available,  // verify
    step_not_available,  // publish
    planned_step<Login, login_build_plan, login_execute>,  // login
    planned_step<InstallTool, install_tool_build_plan, install_tool_execute>,  // install-tool
};

}  // namespace kest
