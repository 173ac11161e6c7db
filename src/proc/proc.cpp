#include "proc/proc.hpp"

#include <algorithm>

#include "proc/child.hpp"
#include "redact/redact.hpp"
#include "util/text_cut.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

using child::ChildFailure;
using child::Clock;
using std::chrono::milliseconds;

constexpr milliseconds kDefaultTimeout = std::chrono::seconds(600);
// Longer limits are cut to this, so that the deadline cannot overflow the clock.
constexpr milliseconds kLongestTimeout = std::chrono::hours(24 * 365 * 50);

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

Json optional_code(std::optional<int> code) { return code ? Json(*code) : Json(nullptr); }

// The working folder as the log shows it; a name that is not valid UTF-8
// keeps its readable parts.
Json cwd_text(const Cmd& cmd) { return cmd.cwd ? Json(utf8_lossy(cmd.cwd->string())) : Json(nullptr); }

child::ChildRequest request_of(const Cmd& cmd) {
  child::ChildRequest request;
  request.program = cmd.program;
  request.args = cmd.args;
  request.cwd = cmd.cwd;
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
  return error_from_io(failure.error);
}

// Removes ANSI control sequences (introducer, digits and semicolons, final
// letter); the introducer is ESC "[" or its caret echo "^[[". An introducer
// not followed by such a sequence stays.
std::string strip_control_sequences(std::string_view text) {
  static constexpr std::string_view kEsc = "\x1b[";
  static constexpr std::string_view kCaret = "^[[";
  std::string out;
  out.reserve(text.size());
  // The next place of each kind is found once and kept until it is passed,
  // so long coloured output is cleaned in one sweep.
  std::size_t pos = 0;
  std::size_t esc = text.find(kEsc);
  std::size_t caret = text.find(kCaret);
  for (;;) {
    if (esc < pos) esc = text.find(kEsc, pos);
    if (caret < pos) caret = text.find(kCaret, pos);
    const auto at = std::min(esc, caret);
    if (at == std::string_view::npos) break;
    const std::size_t intro_len = at == esc ? kEsc.size() : kCaret.size();
    out.append(text.substr(pos, at - pos));
    std::size_t end = at + intro_len;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) ++end;
    const bool letter = end < text.size() && ((text[end] >= 'A' && text[end] <= 'Z') || (text[end] >= 'a' && text[end] <= 'z'));
    if (letter) {
      pos = end + 1;
    } else {
      out.append(text.substr(at, intro_len));
      pos = at + intro_len;
    }
  }
  out.append(text.substr(pos));
  return out;
}

// Lines split at "\n", a "\r" ending a line removed with it.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const auto nl = text.find('\n', start);
    auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string exit_status_text(std::optional<int> code) {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

}  // namespace

const std::pair<const char*, const char*> NON_INTERACTIVE_ENV[8] = {
    {"GH_PROMPT_DISABLED", "1"}, {"GH_NO_UPDATE_NOTIFIER", "1"}, {"GH_SPINNER_DISABLED", "1"},
    {"GIT_TERMINAL_PROMPT", "0"}, {"GCM_INTERACTIVE", "never"},  {"NO_COLOR", "1"},
    {"CLICOLOR", "0"},           {"CARGO_TERM_COLOR", "never"},
};

Result<CmdOutput> proc_run(const Cmd& cmd, const Logger& logger) {
  const auto start = Clock::now();
  auto request = request_of(cmd);
  for (const auto& [name, value] : NON_INTERACTIVE_ENV) request.env_set.emplace_back(name, value);
  request.env_set.insert(request.env_set.end(), cmd.env.begin(), cmd.env.end());
  const auto timeout = std::min(cmd.timeout.value_or(kDefaultTimeout), kLongestTimeout);

  auto result = child::run_captured(request, start + timeout);
  if (auto* failure = std::get_if<ChildFailure>(&result)) return failure_to_error(cmd, *failure, logger);
  auto& run = std::get<child::CapturedRun>(result);

  CmdOutput output;
  output.stdout_text = utf8_lossy(run.stdout_bytes);
  if (!utf8_valid(run.stdout_bytes)) output.stdout_bytes = std::move(run.stdout_bytes);
  output.stderr_text = utf8_lossy(run.stderr_bytes);
  output.code = run.code;
  output.timed_out = run.timed_out;

  logger_event(logger, "run",
               {{"cmd", proc_display_command(cmd)},
                {"cwd", cwd_text(cmd)},
                {"exit", optional_code(output.code)},
                {"ms", ms_since(start)},
                {"timed_out", output.timed_out}});
  return output;
}

StepError proc_tool_missing(const Cmd& cmd, const Logger& logger) {
  logger_event(logger, "run", {{"cmd", proc_display_command(cmd)}, {"error", "not installed"}});
  return StepError(ErrorCode::E_TOOL_MISSING, "`" + cmd.program + "` is not installed or not on PATH",
                   Json{{"tool", cmd.program}});
}

std::string proc_output_tail(const CmdOutput& output, std::size_t lines) {
  std::string joined = trim_end(output.stdout_text);
  joined.push_back('\n');
  joined += trim_end_view(output.stderr_text);
  // Redacted whole before it is cut: a private key whose begin line falls
  // outside the kept lines must not leave its body in them, and a token cut
  // in two would no longer be recognised.
  const std::string cleaned = redact(strip_control_sequences(joined));
  const std::string_view text = trim_view(cleaned);
  // The last lines, taken from the end without splitting the whole output:
  // each cut to its own limit, and only as many as the whole limit holds.
  std::vector<std::string> kept;  // last line first
  std::size_t bytes = 0;
  std::size_t end = text.size();
  bool earlier = false;  // lines left out for the whole limit
  for (std::size_t taken = 0; taken < lines; ++taken) {
    const std::size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string shown = text_cut(line, kOutputTailLineBytes);
    if (bytes + shown.size() + 1 > kOutputTailBytes) {
      earlier = true;
      break;
    }
    bytes += shown.size() + 1;
    kept.push_back(std::move(shown));
    if (nl == std::string_view::npos) break;
    end = nl;
  }
  std::string tail;
  if (earlier) tail = "[… earlier lines cut]\n";
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (it != kept.rbegin()) tail.push_back('\n');
    tail += *it;
  }
  return redact(tail);
}

std::optional<StepError> proc_failure(const Cmd& cmd, const CmdOutput& output) {
  // A killed run also has an exit code; the time-out is what happened.
  if (output.timed_out) {
    return StepError(ErrorCode::E_TIMEOUT, "`" + proc_display_command(cmd) + "` timed out",
                     Json{{"output", proc_output_tail(output, 40)}});
  }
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

std::optional<std::string> proc_run_first_line(const Cmd& cmd, const Logger& logger) {
  auto run = proc_run(cmd, logger);
  if (!run || !run->succeeded()) return std::nullopt;
  const std::string joined = run->stdout_text + "\n" + run->stderr_text;
  for (auto line : split_lines(joined)) {
    const auto trimmed = trim_view(line);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

Result<std::optional<int>> proc_run_in_window(const Cmd& cmd, const Logger& logger, WindowWait wait) {
  const auto start = Clock::now();
  auto request = request_of(cmd);
  for (const auto& [name, value] : NON_INTERACTIVE_ENV) request.env_remove.emplace_back(name);
  request.env_set = cmd.env;

  auto result = child::run_on_terminal(request, start + std::min(wait.deadline, kLongestTimeout), wait.poll);
  if (auto* failure = std::get_if<ChildFailure>(&result)) return failure_to_error(cmd, *failure, logger);
  const auto code = std::get<std::optional<int>>(result);
  if (code) {
    logger_event(logger, "window", {{"cmd", proc_display_command(cmd)}, {"exit", *code}, {"ms", ms_since(start)}});
  } else {
    logger_event(logger, "window", {{"cmd", proc_display_command(cmd)}, {"still_open", true}});
  }
  return code;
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
