#pragma once
// The single entry into the step pipeline: the step's arguments (from the
// options or from --input, never both), its plan, the gate, its execution.

#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "output/error.hpp"
#include "steps/step_context.hpp"

namespace kest {

// Runs one step command (never hook or self-test). Prints nothing.
StepOutcome steps_dispatch(CliCommand command, const std::optional<std::string>& input, const StepContext& ctx);

}  // namespace kest
