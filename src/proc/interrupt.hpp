#pragma once
// A run that the user stops: Ctrl-C, a terminate or hang-up signal (on
// Windows: Ctrl-C, Ctrl-Break or the console closing). The handler only
// records what came and wakes the waits of the child runs; they stop the
// running child with everything it started, and no child starts after it.
// The run still ends with one answer that says so, and its log line. Only
// the step road watches for them: the hook and the help and usage texts
// keep the system's default. The platform's side is in interrupt_posix.cpp
// and interrupt_win.cpp.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "output/error.hpp"

namespace kest {

// Catches the signals from now on, except those the process was started
// ignoring (a job started in the background, `nohup`).
void interrupt_watch();

// The system's name of the first signal that came ("SIGINT",
// "CTRL_C_EVENT", ...); none while none came.
std::optional<std::string> interrupt_signal();

// Waits for `duration`, or less when a signal comes; true when one came.
bool interrupt_wait_for(std::chrono::milliseconds duration);

// Whether the error is one of an interrupted run: its details hold
// "interrupted", the signal's name.
bool interrupt_is(const StepError& error);

// What a child run that a signal stopped leaves for the run's answer: the
// command as shown. The first one counts.
void interrupt_note_stopped(const std::string& display);

// Whether the command shown as `display` was running when the signal
// stopped it (rather than refused its start after it).
bool interrupt_stopped_while_running(std::string_view display);

// "`{display}` was not started: kest was interrupted by {signal}": the
// message of a command refused because a signal came.
std::string interrupt_not_started_message(const std::string& display, const std::string& signal);

// Before a plan is carried out: the error that ends the step when a signal
// came while it was planned (nothing of the plan was done), naming the
// command it stopped, if any.
std::optional<StepError> interrupt_before_execution();

// After the step: the answer of a run that a signal interrupted, unless the
// step's own error already is it (that one names the stopped command and
// what completed). A success or any other error is replaced: what the step
// did after a child was stopped rests on an answer that child never gave;
// so is the message of a command refused after a child was stopped (its
// details stay). None when no signal came.
std::optional<StepError> interrupt_replaces(const StepOutcome& outcome);

// Tests only: forgets the signals that came and gives the signals back to
// the system's default handling.
void interrupt_reset_for_testing();

}  // namespace kest
