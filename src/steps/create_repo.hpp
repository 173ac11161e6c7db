#pragma once
// `kest create-repo`: the project folder to GitHub. A new repository is
// created with gh, which adds it as origin and pushes the current branch; an
// origin that already is an existing GitHub repository only gets the branch
// pushed, and not even that when it is there already.

#include <string>
#include <string_view>

#include "cli/records.hpp"
#include "output/error.hpp"
#include "plan/plan.hpp"
#include "steps/step_context.hpp"

namespace kest {

// The repository's GitHub web address.
std::string github_web_url(std::string_view owner, std::string_view repo);

// Every decision is made here, from git and GitHub; the guard runs first.
Result<Plan> create_repo_build_plan(const CreateRepo& args, const StepContext& ctx);

// The package inspection when the plan asks for it, then the plan's
// commands in order.
Result<Json> create_repo_execute(const CreateRepo& args, const StepContext& ctx, Plan plan);

}  // namespace kest
