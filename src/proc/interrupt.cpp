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

// "`{cmd}` was stopped: kest was interrupted by {signal}", of the first
// child a signal stopped; none when none was.
std::optional<std::string> stopped_message(const std::string& signal) {
  if (const auto& display = stopped_command())
    return "`" + *display + "` was stopped: kest was interrupted by " + signal;
  return std::nullopt;
}

// What follows the command in the message of one refused after a signal.
std::string not_started_end(const std::string& signal) {
  return "` was not started: kest was interrupted by " + signal;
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

std::string interrupt_not_started_message(const std::string& display, const std::string& signal) {
  return "`" + display + not_started_end(signal);
}

std::optional<StepError> interrupt_before_execution() {
  auto signal = interrupt_signal();
  if (!signal) return std::nullopt;
  // The command a signal stopped while the plan was made is what the user
  // interrupted: the answer names it.
  const auto stopped = stopped_message(*signal);
  return StepError(ErrorCode::E_COMMAND_FAILED,
                   stopped.value_or("kest was interrupted by " + *signal) +
                       " before it carried out the plan; nothing of it was done",
                   Json{{"interrupted", *signal}});
}

std::optional<StepError> interrupt_replaces(const StepOutcome& outcome) {
  auto signal = interrupt_signal();
  if (!signal) return std::nullopt;
  const auto stopped = stopped_message(*signal);
  if (!outcome && interrupt_is(outcome.error())) {
    // A command refused after another was stopped (the step read the
    // stopped one's failure as an answer and went on) is not what the user
    // interrupted: the answer names the stopped one, and keeps what the
    // error says of the step (`completed`).
    const StepError& error = outcome.error();
    if (!stopped || !error.message.starts_with('`') || !error.message.ends_with(not_started_end(*signal)))
      return std::nullopt;
    StepError named = error;
    named.message = *stopped;
    return named;
  }
  if (stopped) return StepError(ErrorCode::E_COMMAND_FAILED, *stopped, Json{{"interrupted", *signal}});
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
