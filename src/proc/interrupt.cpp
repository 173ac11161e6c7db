#include "proc/interrupt.hpp"

#include "proc/child.hpp"

namespace kest {

namespace {

// The command the first stopped child ran; only the main thread starts and
// stops children.
std::optional<std::string>& stopped_command() {
  static std::optional<std::string> display;
  return display;
}

std::optional<std::chrono::milliseconds>& grace_for_testing() {
  static std::optional<std::chrono::milliseconds> grace;
  return grace;
}

}  // namespace

bool interrupt_is(const StepError& error) {
  return error.details && error.details->is_object() && error.details->contains("interrupted");
}

void interrupt_note_stopped(const std::string& display) {
  if (!stopped_command()) stopped_command() = display;
}

bool interrupt_stopped_while_running(std::string_view display) { return stopped_command() == display; }

std::optional<StepError> interrupt_before_execution() {
  auto signal = interrupt_signal();
  if (!signal) return std::nullopt;
  return StepError(ErrorCode::E_COMMAND_FAILED,
                   "kest was interrupted by " + *signal + " before it carried out the plan; nothing of it was done",
                   Json{{"interrupted", *signal}});
}

std::optional<StepError> interrupt_replaces(const StepOutcome& outcome) {
  auto signal = interrupt_signal();
  if (!signal) return std::nullopt;
  if (!outcome && interrupt_is(outcome.error())) return std::nullopt;
  if (const auto& display = stopped_command()) {
    return StepError(ErrorCode::E_COMMAND_FAILED, "`" + *display + "` was stopped: kest was interrupted by " + *signal,
                     Json{{"interrupted", *signal}});
  }
  return StepError(ErrorCode::E_COMMAND_FAILED,
                   "kest was interrupted by " + *signal + "; the step stopped without undoing what it had done",
                   Json{{"interrupted", *signal}});
}

void interrupt_reset_for_testing() {
  child::interrupt_unwatch();
  stopped_command().reset();
  grace_for_testing().reset();
}

namespace child {

std::chrono::milliseconds interrupt_grace() { return grace_for_testing().value_or(kInterruptGrace); }

void set_interrupt_grace_for_testing(std::optional<std::chrono::milliseconds> grace) { grace_for_testing() = grace; }

}  // namespace child

}  // namespace kest
