/*
 * Checks that the command is a step, lets --input replace its arguments, and hands it to the
 * runner at its variant index in STEP_RUNNERS.
 */
#include "steps/dispatch.hpp"

#include "cli/records_json.hpp"
#include "steps/input.hpp"
#include "steps/step_table.hpp"
#include "util/invariant.hpp"

namespace kest {

namespace {

// The step's arguments from --input take the place of those from the options.
Result<void> take_input(CliCommand& command, const std::string& input) {
  // Tested before the input is read, so a mixed call fails without touching it.
  if (step_options_given(command)) return StepError(ErrorCode::E_INPUT, "use either --input or step flags, not both");
  KEST_TRY_LET(object, input_read_object(input));
  if (auto err = step_args_from_json(command, std::move(*object)))
    return StepError(ErrorCode::E_INPUT, "invalid --input: " + err->message);
  return {};
}

}  // namespace

StepOutcome steps_dispatch(CliCommand command, const std::optional<std::string>& input, const StepContext& ctx) {
  // Must come before the table lookup, which uses the index unchecked.
  if (!cli_is_step(command)) invariant_stop(kInvariantEveryStepListed);
  if (input) {
    KEST_TRY(take_input(command, *input));
  }
  return STEP_RUNNERS[command.index()](command, ctx);
}

}  // namespace kest
