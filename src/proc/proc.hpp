#pragma once
// Child processes: non-interactive runs with captured output and a deadline,
// checked runs, interactive runs on the user's terminal, and the command that
// opens a web page. Every run is logged through the run's Logger.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "log/log.hpp"
#include "output/error.hpp"
#include "proc/cmd.hpp"
#include "proc/output_tail.hpp"

namespace kest {

struct CmdOutput {
  std::string stdout_text;  // decoded as UTF-8, invalid sequences replaced
  std::string stderr_text;
  std::optional<int> code;  // present whenever the child's end was waited for
  bool timed_out = false;   // killed at the deadline (code is then 1)
  // The bytes written to stdout, kept only when they are not valid UTF-8
  // (stdout_text then differs from them): names that a program lists are
  // opened by these bytes, never by a decoded copy.
  std::optional<std::string> stdout_bytes;
  // The child wrote more to the stream than a run keeps (the command's
  // `output_kept`): the text holds its beginning and its end with a marker
  // line between.
  bool stdout_cut = false;
  bool stderr_cut = false;

  bool succeeded() const { return code == 0 && !timed_out; }
  std::string_view stdout_raw() const { return stdout_bytes ? *stdout_bytes : stdout_text; }
};

// The environment pairs every non-interactive child gets, before the
// command's own pairs.
extern const std::pair<const char*, const char*> NON_INTERACTIVE_ENV[8];

// Where `program` is started from (by proc_run and StreamChild::start): the
// run's memo answers a name looked up earlier in the run under the same PATH
// and current folder, while the file it found is still there; anything else
// is looked up now and kept. None when the program is not found, which is
// never kept: a tool installed during the run is found by its next start.
std::optional<std::filesystem::path> proc_found_program(const std::string& program, const Logger& logger);

// Runs `cmd` non-interactively: stdin from the null device, stdout and stderr
// captured (each up to the command's `output_kept`), killed with code 1 at
// its deadline (600 s when none is set). Logs the event "run".
// E_TOOL_MISSING when the program cannot be found; E_IO for any other
// failure to start (naming the command) or wait; the errors of
// proc_refuse_when_interrupted and proc_interrupted when the run is
// interrupted before or while the child runs.
Result<CmdOutput> proc_run(const Cmd& cmd, const Logger& logger);

// proc_run for a question whose answer may be "no": a program that is not
// installed gives none (the caller's "no"); one that is there but cannot
// start, and a run that a signal stopped or refused, give proc_run's error,
// which no caller may read as a "no".
Result<std::optional<CmdOutput>> proc_run_if_installed(const Cmd& cmd, const Logger& logger);

// proc_run_checked, also after a signal asked the run to stop: for the one
// question whose answer says what a stopped command did (whether a stopped
// push reached origin), bounded by the command's time-out. A further
// signal stops it as any run is stopped.
Result<CmdOutput> proc_run_after_interrupt(const Cmd& cmd, const Logger& logger);

// For a caller that reads a child's whole standard output (a file list, a
// JSON answer): E_COMMAND_FAILED naming the command and the limit when the
// output was cut.
Result<void> proc_require_whole_stdout(const Cmd& cmd, const CmdOutput& output);

// E_PRECONDITION naming the command when the platform could not start it at
// all: a NUL byte in any of its texts, or an argument or the whole command
// line longer than it takes (the limit named). Steps check their planned
// commands with it before anything runs.
Result<void> proc_check_command_length(const Cmd& cmd);

// A child that could not be started: E_IO naming the command (cut to a
// readable length) and why, {tool}, logged as "run" {cmd, cwd, error:
// "cannot start", reason}. With `program`, where the program was found and
// the system refused it: the reason says what is wrong with that file (the
// interpreter its first line names is missing, it may not be executed, it
// is in a format the system cannot run) and the message how to mend it.
StepError proc_cannot_start(const Cmd& cmd, const std::error_code& error,
                            const std::optional<std::filesystem::path>& program, const Logger& logger);

// The not-found road: logs "run" {cmd, error: "not installed"} and returns
// E_TOOL_MISSING "`{program}` is not installed or not on PATH" {tool}.
StepError proc_tool_missing(const Cmd& cmd, const Logger& logger);

// Once a signal asked the run to stop (interrupt.hpp), no child starts:
// E_COMMAND_FAILED "`{cmd}` was not started: kest was interrupted by
// {signal}" {interrupted}, logged as "run" {cmd, error, interrupted}. None
// while no signal came.
std::optional<StepError> proc_refuse_when_interrupted(const Cmd& cmd, const Logger& logger);

// A child stopped because the run was interrupted: E_COMMAND_FAILED
// "`{cmd}` was stopped: kest was interrupted by {signal}" {interrupted,
// output (the tail of what it wrote, when it was captured)}. The command is
// noted for the run's answer.
StepError proc_interrupted(const Cmd& cmd, const CmdOutput* output);

// proc_run, then E_TIMEOUT for a run killed at its deadline and
// E_COMMAND_FAILED for a missing or non-zero exit code.
Result<CmdOutput> proc_run_checked(const Cmd& cmd, const Logger& logger);

// The error proc_run_checked gives for a finished run; none for a success.
std::optional<StepError> proc_failure(const Cmd& cmd, const CmdOutput& output);

// The first non-blank line (trimmed) of standard output, else of standard
// error; none when both are blank.
std::optional<std::string> proc_first_line(const CmdOutput& output);

// proc_first_line of a run that exited with 0; none when the program is not
// installed, or the run failed or printed nothing; proc_run_if_installed's
// error when the program is there but cannot start, or a signal came.
Result<std::optional<std::string>> proc_run_first_line(const Cmd& cmd, const Logger& logger);

// How long an interactive run is waited for, and how often it is polled.
struct WindowWait {
  std::chrono::milliseconds deadline{std::chrono::seconds(900)};
  std::chrono::milliseconds poll{200};
};

// Runs an interactive command on the user's terminal (in a console window of
// its own on Windows), without the non-interactive environment pairs.
// Returns its exit code, or none when it was still running at the deadline
// (it is left running). E_IO when no terminal is available; the errors of
// an interrupted run as proc_run gives them.
Result<std::optional<int>> proc_run_in_window(const Cmd& cmd, const Logger& logger, WindowWait wait = {});

// The command that opens a plain https URL in the browser; E_INPUT otherwise.
Result<Cmd> proc_open_url_cmd(std::string_view url);

}  // namespace kest
