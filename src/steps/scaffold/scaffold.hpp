#pragma once
// `kest scaffold`: a new project's files, created in the project folder
// without ever overwriting anything. Plans, gates and executes in one body.

#include "cli/records.hpp"
#include "output/error.hpp"
#include "steps/step_context.hpp"

namespace kest {

StepOutcome scaffold_step(const Scaffold& args, const StepContext& ctx);

}  // namespace kest
