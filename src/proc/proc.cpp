/*
 * Turns a Cmd into a request for the child layer, runs it, and turns what comes back into a
 * CmdOutput or a StepError. Captured runs pass through run_logged, which looks up the program,
 * sets the deadline, decodes the streams and logs the run. proc_run puts the interrupt check in
 * front of it, and the checked, if-installed and first-line runs build on proc_run. An interactive
 * run has a path of its own and captures nothing. A non-zero exit is still a result with output:
 * proc_failure is what makes an error of it.
 */
#include "proc/proc.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/path_text.hpp"
#include "proc/child.hpp"
#include "proc/interrupt.hpp"
#include "util/text_cut.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

using child::ChildFailure;
using child::Clock;
using std::chrono::milliseconds;

// Applies to captured runs whose command sets no time-out; an interactive run takes its limit from
// WindowWait.
constexpr milliseconds kDefaultTimeout = std::chrono::seconds(600);
// Longer limits are cut to this, so that the deadline cannot overflow the clock.
constexpr milliseconds kLongestTimeout = std::chrono::hours(24 * 365 * 50);

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

// A missing code is logged as null, since a 0 would read as a success.
Json optional_code(std::optional<int> code) { return code ? Json(*code) : Json(nullptr); }

// The working folder as the log shows it; a name that is not valid UTF-8
// keeps its readable parts.
Json cwd_text(const Cmd& cmd) { return cmd.cwd ? Json(utf8_lossy(cmd.cwd->string())) : Json(nullptr); }

// A command named in a message about a command line that is too long holds
// that line: only its beginning is shown.
constexpr std::size_t kNamedCommandBytes = 512;

std::string named_command(const Cmd& cmd) { return text_cut(proc_display_command(cmd), kNamedCommandBytes); }

// Uses the largest unit that divides the size exactly, so a limit is never shown rounded: 1048576
// gives "1 MiB", 2048 gives "2 KiB", and 1536 stays "1536 bytes".
std::string size_text(std::size_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// The part that captured and interactive runs share. The environment is left to the caller,
// because one kind of run adds the fixed pairs and the other removes them.
child::ChildRequest request_of(const Cmd& cmd) {
  child::ChildRequest request;
  request.program = cmd.program;
  request.args = cmd.args;
  request.cwd = cmd.cwd;
  request.output_kept = cmd.output_kept;
  return request;
}

// What a non-interactive child gets: the inherited environment, the fixed
// pairs, then the command's own.
child::ChildRequest captured_request_of(const Cmd& cmd) {
  auto request = request_of(cmd);
  for (const auto& [name, value] : NON_INTERACTIVE_ENV) request.env_set.emplace_back(name, value);
  // Duplicates stay in the list: a command that sets NO_COLOR itself leaves two pairs of that
  // name, the fixed one first and its own after it.
  request.env_set.insert(request.env_set.end(), cmd.env.begin(), cmd.env.end());
  return request;
}

StepError failure_to_error(const Cmd& cmd, const ChildFailure& failure, const Logger& logger) {
  switch (failure.kind) {
    case ChildFailure::Kind::not_found:
      return proc_tool_missing(cmd, logger);
    case ChildFailure::Kind::no_terminal:
      return StepError(ErrorCode::E_IO, "no terminal is available to run `" + proc_display_command(cmd) +
                                            "`; run it yourself in a terminal");
    case ChildFailure::Kind::io:
      break;
  }
  // Once the child had started, "cannot start" would be untrue, so a later failure is reported as
  // a plain I/O error. Only a failed start gets the message that examines the program file.
  if (failure.started) return error_from_io(failure.error);
  return proc_cannot_start(cmd, failure.error, failure.program, logger);
}

// The interpreter that the first line of a script names ("#!/bin/sh" gives
// "/bin/sh"); none for a file that is no script or cannot be read.
std::optional<std::string> script_interpreter(const std::filesystem::path& program) {
  std::ifstream in(program, std::ios::binary);
  char head[256];
  in.read(head, sizeof head);
  // A file shorter than the buffer puts the stream in a failed state, yet the bytes counted by
  // gcount() are valid. A file that cannot be opened counts 0, so the line is empty and the next
  // test returns none.
  std::string_view line(head, static_cast<std::size_t>(in.gcount()));
  if (!line.starts_with("#!")) return std::nullopt;
  line.remove_prefix(2);
  line = line.substr(0, line.find('\n'));
  const auto from = line.find_first_not_of(" \t");
  if (from == std::string_view::npos) return std::nullopt;
  line.remove_prefix(from);
  // A carriage return does not end the name: "#!/bin/sh\r\n" gives "/bin/sh\r", which
  // program_refusal relies on to recognise a Windows line end. Arguments are dropped, so
  // "#!/usr/bin/env python3" gives "/usr/bin/env".
  return std::string(line.substr(0, line.find_first_of(" \t")));
}

// Why the system would not start the program found at `program`, in words
// that say what to look at: the system's own text for a file that exists
// ("No such file or directory") would read as if it did not. None when the
// system's reason is no fault of the file (a command line too long).
std::optional<std::string> program_refusal(const std::filesystem::path& program, const std::error_code& error) {
  const std::string shown = utf8_lossy(path_text(program));
  const auto interpreter = script_interpreter(program);
  if (error == std::errc::no_such_file_or_directory) {
    if (!interpreter) return shown + " exists, but the system reports \"" + error.message() + "\" when starting it";
    if (interpreter->ends_with('\r'))
      return shown +
             " ends its first line with a carriage return (a Windows line end), so the interpreter it names "
             "is not found";
    return shown + " names the interpreter " + utf8_lossy(*interpreter) + " on its first line, which is not found";
  }
  if (error == std::errc::permission_denied) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto rights = fs::status(program, ec).permissions();
    // The error is tested before the bits: when the status cannot be read, the permissions are
    // perms::unknown, which has every bit set and would pass for executable.
    const bool executable = !ec && (rights & (fs::perms::owner_exec | fs::perms::group_exec |
                                              fs::perms::others_exec)) != fs::perms::none;
    // A script that has an execute bit is not blamed itself; the refusal is put down to its
    // interpreter. Without such a bit the script is the file named.
    if (interpreter && executable)
      return shown + " names the interpreter " + utf8_lossy(*interpreter) +
             " on its first line, which may not be executed (permission denied)";
    return shown + " may not be executed (permission denied)";
  }
  if (error == std::errc::executable_format_error)
    return shown + " is not a program this system can run (a wrong format, or made for another system)";
  return std::nullopt;
}

// The text of a captured stream: valid UTF-8 is moved as it is, and only
// other bytes are decoded into a copy.
std::string text_of(std::string& bytes, std::optional<std::string>* raw) {
  if (utf8_valid(bytes)) return std::move(bytes);
  // The copy is decoded before the bytes are moved into `raw`, as the move takes them away. Either
  // way the caller must not read `bytes` again.
  std::string text = utf8_lossy(bytes);
  if (raw != nullptr) *raw = std::move(bytes);
  return text;
}

// The first line that is not blank, trimmed.
std::optional<std::string> first_non_blank_line(std::string_view text) {
  for (;;) {
    const auto nl = text.find('\n');
    // Without a line feed, substr takes all that is left, so a last line with no line end is still
    // looked at before the loop gives up: "\n  \nabc" gives "abc".
    const auto line = trim_view(text.substr(0, nl));
    if (!line.empty()) return std::string(line);
    if (nl == std::string_view::npos) return std::nullopt;
    text.remove_prefix(nl + 1);
  }
}

// The signal that interrupted the run, as the answer names it.
std::string signal_text() { return interrupt_signal().value_or("a signal"); }

std::string exit_status_text(std::optional<int> code) {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

}  // namespace

// The list works in both directions: non-interactive children get these pairs, and
// proc_run_in_window removes the same names from what its child inherits. A pair added here
// changes both, and the size must match the declaration in the header.
const std::pair<const char*, const char*> NON_INTERACTIVE_ENV[8] = {
    {"GH_PROMPT_DISABLED", "1"}, {"GH_NO_UPDATE_NOTIFIER", "1"}, {"GH_SPINNER_DISABLED", "1"},
    {"GIT_TERMINAL_PROMPT", "0"}, {"GCM_INTERACTIVE", "never"},  {"NO_COLOR", "1"},
    {"CLICOLOR", "0"},           {"CARGO_TERM_COLOR", "never"},
};

std::optional<std::filesystem::path> proc_found_program(const std::string& program, const Logger& logger) {
  // Without a memo nothing is looked up here, and the request goes out with no found path.
  if (!logger.programs) return std::nullopt;
  std::error_code ec;
  const char* path_env = std::getenv("PATH");
  std::string key = program;
  // A NUL cannot occur in PATH or in a folder name, so it keeps the three parts apart: without it,
  // different splits of the same characters would share one key. An unset PATH gives the same key
  // as an empty one.
  key += '\0';
  key += path_env ? path_env : "";
  key += '\0';
  key += path_text(std::filesystem::current_path(ec));
  // A kept file that has since gone fails this test, and the search below runs again and replaces
  // the answer.
  if (auto kept = logger.programs->find(key); kept && std::filesystem::is_regular_file(*kept, ec)) return kept;
  auto found = child::locate_program(program);
  if (found) logger.programs->keep(key, *found);
  return found;
}

namespace {

// proc_run's run, which a signal stops only when it is one more than
// `signals_before` (child::interrupt_count()).
Result<CmdOutput> run_logged(const Cmd& cmd, const Logger& logger, unsigned signals_before) {
  // Taken before the program is looked up, so that time counts towards both the deadline and the
  // logged duration.
  const auto start = Clock::now();
  auto request = captured_request_of(cmd);
  request.found = proc_found_program(cmd.program, logger);
  request.signals_before = signals_before;
  const auto timeout = std::min(cmd.timeout.value_or(kDefaultTimeout), kLongestTimeout);

  auto result = child::run_captured(request, start + timeout);
  if (auto* failure = std::get_if<ChildFailure>(&result)) return failure_to_error(cmd, *failure, logger);
  auto& run = std::get<child::CapturedRun>(result);

  CmdOutput output;
  // Only standard output keeps its raw bytes when they are not valid UTF-8; for standard error the
  // null pointer drops them.
  output.stdout_text = text_of(run.stdout_bytes, &output.stdout_bytes);
  output.stderr_text = text_of(run.stderr_bytes, nullptr);
  output.stdout_cut = run.stdout_cut;
  output.stderr_cut = run.stderr_cut;
  output.code = run.code;
  output.timed_out = run.timed_out;

  Json details = {{"cmd", proc_display_command(cmd)},
                  {"cwd", cwd_text(cmd)},
                  {"exit", optional_code(output.code)},
                  {"ms", ms_since(start)},
                  {"timed_out", output.timed_out}};
  if (output.stdout_cut || output.stderr_cut) details["output_cut"] = true;
  if (run.interrupted) details["interrupted"] = signal_text();
  // Logged before the interrupt is turned into an error, so a stopped run leaves its event too.
  logger_event(logger, "run", std::move(details));
  if (run.interrupted) return proc_interrupted(cmd, &output);
  return output;
}

}  // namespace

Result<CmdOutput> proc_run(const Cmd& cmd, const Logger& logger) {
  if (auto refused = proc_refuse_when_interrupted(cmd, logger)) return std::move(*refused);
  // With 0 signals counted beforehand, the first one that comes while the child runs stops it.
  return run_logged(cmd, logger, 0);
}

Result<std::optional<CmdOutput>> proc_run_if_installed(const Cmd& cmd, const Logger& logger) {
  auto run = proc_run(cmd, logger);
  if (run) return std::optional<CmdOutput>(std::move(*run));
  // Only this code becomes the empty answer. A program that is found but will not start gives
  // E_IO, which is passed on below.
  if (run.error().code == ErrorCode::E_TOOL_MISSING) return std::optional<CmdOutput>();
  return std::move(run).error();
}

Result<CmdOutput> proc_run_after_interrupt(const Cmd& cmd, const Logger& logger) {
  // There is no refusal first, and the signals that have already come are counted in: after one
  // signal the child runs on, and a second one stops it.
  auto run = run_logged(cmd, logger, child::interrupt_count());
  if (!run) return run;
  if (auto failure = proc_failure(cmd, *run)) return std::move(*failure);
  return run;
}

// `cmd` must be the command that produced `output`, because the limit in the message is read from
// its output_kept.
Result<void> proc_require_whole_stdout(const Cmd& cmd, const CmdOutput& output) {
  if (!output.stdout_cut) return {};
  return StepError(ErrorCode::E_COMMAND_FAILED,
                   "`" + named_command(cmd) + "` printed more than " + size_text(cmd.output_kept) +
                       ", more than kest keeps of a command's output, so its answer cannot be read whole");
}

Result<void> proc_check_command_length(const Cmd& cmd) {
  // No platform passes a NUL byte on to a child: every start would fail.
  const auto holds_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  const bool nul = holds_nul(cmd.program) || std::any_of(cmd.args.begin(), cmd.args.end(), holds_nul) ||
                   std::any_of(cmd.env.begin(), cmd.env.end(),
                               [&](const auto& pair) { return holds_nul(pair.first) || holds_nul(pair.second); }) ||
                   (cmd.cwd && holds_nul(path_text(*cmd.cwd)));
  if (nul) {
    return StepError(ErrorCode::E_PRECONDITION,
                     "`" + named_command(cmd) + "` holds a NUL byte, which no program can be given; nothing was run");
  }
  // Measured on the request that a captured run would build, so the fixed environment pairs are
  // part of it.
  const auto too_long = child::command_too_long(captured_request_of(cmd));
  if (!too_long) return {};
  return StepError(ErrorCode::E_PRECONDITION, "`" + named_command(cmd) +
                                                  "` is longer than this system can start (" + *too_long +
                                                  "); nothing was run");
}

StepError proc_cannot_start(const Cmd& cmd, const std::error_code& error,
                            const std::optional<std::filesystem::path>& program, const Logger& logger) {
  std::error_code ec;
  // A missing working folder can give the same "no such file" error as a missing program. It is
  // checked first, and the program file is then not examined, so the message does not blame the
  // wrong one.
  const bool folder_missing = cmd.cwd && !std::filesystem::is_directory(*cmd.cwd, ec);
  const auto refusal = program && !folder_missing ? program_refusal(*program, error) : std::nullopt;
  std::string why = refusal ? *refusal : error.message();
  if (folder_missing) why = "its working folder " + utf8_lossy(path_text(*cmd.cwd)) + " does not exist";
  // The log gets the whole command, while the message below shows only its beginning.
  logger_event(
      logger, "run",
      {{"cmd", proc_display_command(cmd)}, {"cwd", cwd_text(cmd)}, {"error", "cannot start"}, {"reason", why}});
  std::string message = "cannot start `" + named_command(cmd) + "`: " + why;
  // The program is there but broken: another copy of it may work.
  if (refusal) {
    // A name with a separator, such as "./tool", points at one file, so advice about PATH would
    // not help there.
    const bool named_by_path = cmd.program.find_first_of("/\\") != std::string::npos;
    message += named_by_path ? "; repair or replace it"
                             : "; repair or remove it, or put a working `" + cmd.program + "` first on PATH";
  }
  return StepError(ErrorCode::E_IO, std::move(message), Json{{"tool", cmd.program}});
}

std::optional<StepError> proc_refuse_when_interrupted(const Cmd& cmd, const Logger& logger) {
  // Read once, so that the log event and the error name the same signal.
  auto signal = interrupt_signal();
  if (!signal) return std::nullopt;
  const std::string display = proc_display_command(cmd);
  logger_event(logger, "run", {{"cmd", display}, {"error", "not started"}, {"interrupted", *signal}});
  return StepError(ErrorCode::E_COMMAND_FAILED, interrupt_not_started_message(display, *signal),
                   Json{{"interrupted", *signal}});
}

StepError proc_interrupted(const Cmd& cmd, const CmdOutput* output) {
  const std::string display = proc_display_command(cmd);
  interrupt_note_stopped(display);
  Json details = {{"interrupted", signal_text()}};
  // `output` is null for a run on the terminal; the error then has no "output" entry at all,
  // rather than an empty one.
  if (output) details["output"] = proc_output_tail(*output, 40);
  return StepError(ErrorCode::E_COMMAND_FAILED,
                   "`" + display + "` was stopped: kest was interrupted by " + signal_text(), std::move(details));
}

StepError proc_tool_missing(const Cmd& cmd, const Logger& logger) {
  logger_event(logger, "run", {{"cmd", proc_display_command(cmd)}, {"error", "not installed"}});
  // Callers recognise this case by its code: proc_run_if_installed turns E_TOOL_MISSING into an
  // empty answer, so another code here would make a missing optional tool an error.
  return StepError(ErrorCode::E_TOOL_MISSING, "`" + cmd.program + "` is not installed or not on PATH",
                   Json{{"tool", cmd.program}});
}

std::optional<StepError> proc_failure(const Cmd& cmd, const CmdOutput& output) {
  // A killed run also has an exit code; the time-out is what happened.
  if (output.timed_out) {
    return StepError(ErrorCode::E_TIMEOUT, "`" + proc_display_command(cmd) + "` timed out",
                     Json{{"output", proc_output_tail(output, 40)}});
  }
  // An optional without a value is not equal to 0, so a run with no exit code counts as failed and
  // is shown as "None".
  if (output.code == 0) return std::nullopt;
  return StepError(ErrorCode::E_COMMAND_FAILED,
                   "`" + proc_display_command(cmd) + "` exited with " + exit_status_text(output.code),
                   Json{{"output", proc_output_tail(output, 40)}});
}

Result<CmdOutput> proc_run_checked(const Cmd& cmd, const Logger& logger) {
  auto run = proc_run(cmd, logger);
  if (!run) return run;
  if (auto failure = proc_failure(cmd, *run)) return std::move(*failure);
  return run;
}

std::optional<std::string> proc_first_line(const CmdOutput& output) {
  // The first of standard output, then of standard error: the same as in
  // the two joined by a line feed, without the copy.
  if (auto line = first_non_blank_line(output.stdout_text)) return line;
  return first_non_blank_line(output.stderr_text);
}

Result<std::optional<std::string>> proc_run_first_line(const Cmd& cmd, const Logger& logger) {
  KEST_TRY_LET(run, proc_run_if_installed(cmd, logger));
  // Two cases become none here: the program is not installed (the inner optional is empty), or it
  // ran and did not succeed. Errors have already been returned by the line above.
  if (!*run || !(*run)->succeeded()) return std::optional<std::string>();
  return proc_first_line(**run);
}

Result<std::optional<int>> proc_run_in_window(const Cmd& cmd, const Logger& logger, WindowWait wait) {
  if (auto refused = proc_refuse_when_interrupted(cmd, logger)) return std::move(*refused);
  const auto start = Clock::now();
  auto request = request_of(cmd);
  // The user's shell may have set these names itself, so they are taken out of the inherited
  // environment. The command's own pairs are set afterwards and may bring one back.
  for (const auto& [name, value] : NON_INTERACTIVE_ENV) request.env_remove.emplace_back(name);
  request.env_set = cmd.env;

  // Despite its name, `wait.deadline` is a length of time; it becomes a point in time only when
  // added to `start`.
  auto result = child::run_on_terminal(request, start + std::min(wait.deadline, kLongestTimeout), wait.poll);
  if (auto* failure = std::get_if<ChildFailure>(&result)) return failure_to_error(cmd, *failure, logger);
  const auto& run = std::get<child::TerminalRun>(result);
  // Tested before the exit code, because a child stopped by a signal may have a code as well and
  // would otherwise pass for one that ended by itself.
  if (run.interrupted) {
    logger_event(logger, "window",
                 {{"cmd", proc_display_command(cmd)},
                  {"exit", optional_code(run.code)},
                  {"interrupted", signal_text()},
                  {"ms", ms_since(start)}});
    // Its output went to the terminal: there is none to show.
    return proc_interrupted(cmd, nullptr);
  }
  // With interrupts dealt with above, a missing code means that the child was still running at the
  // deadline. That is logged as "still_open" and returned as an empty optional, not as an error.
  if (run.code) {
    logger_event(logger, "window", {{"cmd", proc_display_command(cmd)}, {"exit", *run.code}, {"ms", ms_since(start)}});
  } else {
    logger_event(logger, "window", {{"cmd", proc_display_command(cmd)}, {"still_open", true}});
  }
  return run.code;
}

Result<Cmd> proc_open_url_cmd(std::string_view url) {
  static constexpr std::string_view kRefused = "\"$&';<>\\^`|";
  const bool plain = url.size() >= 8 && url.starts_with("https://") &&
                     std::all_of(url.begin(), url.end(), [](char c) {
                       return c >= '!' && c <= '~' && kRefused.find(c) == std::string_view::npos;
                     });
  if (!plain) {
    return StepError(ErrorCode::E_INPUT,
                     "refusing to open `" + std::string(url) + "`: only plain https URLs are opened");
  }
  return child::open_url_command(url);
}

}  // namespace kest
