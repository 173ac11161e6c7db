#pragma once
// `kest verify`: checks a release the way a user meets it. In a new
// temporary folder it installs the published version from the registry, or
// clones the GitHub repository and builds it, then runs the README's own
// commands against the executable obtained. The project folder is only read.

#include <filesystem>
#include <string>
#include <string_view>

#include "cli/records.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"
#include "proc/cmd.hpp"
#include "project/project.hpp"
#include "steps/step_context.hpp"

namespace kest {

Result<Plan> verify_build_plan(const Verify& args, const StepContext& ctx);
Result<Json> verify_execute(const Verify& args, const StepContext& ctx, Plan plan);

// The core of an execution, in the temporary folder `temp`.
Result<Json> verify_run(const StepContext& ctx, const Registry& registry, const Manifest& manifest,
                        VerifySource source, std::string_view version, const std::filesystem::path& temp);

// Runs one stage command; E_CHECK_FAILED when it fails or times out.
Result<void> verify_run_stage(const StepContext& ctx, std::string_view stage, const Cmd& cmd);

// "https://github.com/OWNER/REPO" of the project's GitHub origin.
Result<std::string> verify_origin_clone_url(const StepContext& ctx);

}  // namespace kest
