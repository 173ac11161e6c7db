#pragma once
// `kest release`: the manifest's version as a tagged GitHub release. Pushes
// the branch, creates the annotated tag v<version> at HEAD, pushes it and
// creates the GitHub release from the version's CHANGELOG.md section, each
// only when it is not in place yet, so a run stopped half-way is finished by
// running it again. A tag is never moved and a push is never forced.

#include <optional>
#include <string>
#include <string_view>

#include "cli/records.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"
#include "steps/step_context.hpp"

namespace kest {

// The marker line of a release workflow that creates the GitHub release
// itself.
inline constexpr std::string_view kReleaseWorkflowMarker = "# kest:creates-github-release";

// The body of the first CHANGELOG.md section whose title names the version;
// none when there is no such section or its body is empty.
std::optional<std::string> release_notes(std::string_view changelog, std::string_view version);

// Every decision is made here, from the project, git and GitHub.
Result<Plan> release_build_plan(const Release& args, const StepContext& ctx);

// The package inspection when the plan asks for it, then the plan's
// commands in order.
Result<Json> release_execute(const Release& args, const StepContext& ctx, Plan plan);

}  // namespace kest
