#include "app/runner.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "app/hook.hpp"
#include "app/selftest.hpp"
#include "cli/parse.hpp"
#include "gate/gate.hpp"
#include "log/log.hpp"
#include "output/envelope.hpp"
#include "platform/path_rules.hpp"
#include "platform/path_text.hpp"
#include "proc/interrupt.hpp"
#include "redact/redact.hpp"
#include "steps/dispatch.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

// Writes the text and flushes it; the system's reason when it could not be
// delivered whole (a full disk, a closed stream, a reader that went away).
std::optional<std::error_code> write_stdout(std::string_view text) {
  errno = 0;
  const bool whole = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
  const bool flushed = std::fflush(stdout) == 0;
  if (whole && flushed && !std::ferror(stdout)) return std::nullopt;
  return std::error_code(errno ? errno : EIO, std::generic_category());
}

// An answer that reached nobody must not pass for a success. Standard error
// is the one channel left; the line names no value of the run.
int output_failed(const std::error_code& why) {
  const std::string line = "kest: cannot write to standard output: " + why.message() + "\n";
  std::fputs(line.c_str(), stderr);
  return error_exit_code(ErrorCode::E_IO);
}

int print_line(const Json& value, int code) {
  std::string line = output_render(value);
  line.push_back('\n');
  if (auto failed = write_stdout(line)) return output_failed(*failed);
  return code;
}

int print_error(std::optional<std::string_view> step, const StepError& err) {
  return print_line(output_error_envelope(step, err), error_exit_code(err.code));
}

// A folder that the system would reach under another name (Windows drops a
// final dot) or as a device is refused before any step reads or writes it.
std::optional<StepError> refuse_project_dir(const fs::path& root) {
  auto why = folder_path_problem(root);
  if (!why) return std::nullopt;
  return StepError(ErrorCode::E_INPUT, "cannot use " + utf8_lossy(path_text(root)) + " as the project folder: " + *why);
}

int step_road(Cli cli) {
  // From here a signal stops the running child and the run still answers.
  interrupt_watch();
  const std::string step(cli_step_name(cli.command));
  const fs::path root = resolve_project_dir(cli.dir);
  const StepContext ctx{root, logger_new(step), cli.confirm, cli.dry_run};
  logger_event(ctx.logger, "start",
               {{"confirm", ctx.confirm},
                {"dir", utf8_lossy(path_text(root))},
                {"dry_run", ctx.dry_run},
                {"input", cli.input.has_value()}});
  const GateClass cls = gate_class_of_listed(step);
  auto refused = refuse_project_dir(root);
  StepOutcome outcome = refused ? StepOutcome(std::move(*refused)) : steps_dispatch(std::move(cli.command), cli.input, ctx);
  if (auto interrupted = interrupt_replaces(outcome)) outcome = StepOutcome(std::move(*interrupted));
  if (!outcome) {
    logger_event(ctx.logger, "error", error_to_json(outcome.error()));
    return print_error(step, outcome.error());
  }
  logger_event(ctx.logger, "ok", {{"dry_run", outcome->dry_run}});
  return print_line(output_success_envelope(step, cls, outcome->dry_run, std::move(outcome->data)), 0);
}

}  // namespace

fs::path resolve_project_dir(const std::optional<fs::path>& dir) {
  std::error_code ec;
  if (dir) {
    if (path_is_absolute(*dir)) return *dir;
    const fs::path cwd = fs::current_path(ec);
    return ec ? *dir : path_from_current(cwd, *dir);
  }
  const fs::path cwd = fs::current_path(ec);
  return ec ? fs::path(".") : cwd;
}

StepError usage_error(const std::string& usage_text) {
  Json steps = Json::array();
  for (const auto& row : STEPS) steps.push_back({{"step", row.name}, {"risk", gate_risk_name(row.cls)}});
  std::string message = usage_text.substr(0, usage_text.find('\n'));
  if (message.ends_with('\r')) message.pop_back();
  if (usage_text.empty()) message = "invalid arguments";
  while (message.starts_with("error: ")) message.erase(0, 7);
  return StepError(ErrorCode::E_USAGE, std::move(message), {{"steps", std::move(steps)}, {"usage", usage_text}});
}

bool runner_is_plain_hook_call(std::span<const std::string> args) {
  return args.size() == 3 && args[1] == "hook" && args[2] == "pre-tool-use";
}

int run_cli(std::span<const std::string> args) {
  // The hook runs before every shell command an agent runs, and its settings
  // write exactly this command line: it is answered without building the
  // option tables, which would parse it to the same hook call.
  if (runner_is_plain_hook_call(args)) return hook_run("pre-tool-use");
  auto parsed = cli_parse(args);
  if (auto* failure = std::get_if<ParseFailure>(&parsed)) {
    if (parse_failure_is_display(failure->kind)) {
      // Help shows the program name from the command line, which the caller
      // chooses: it is redacted like every other printed text.
      if (auto failed = write_stdout(redact(failure->text))) return output_failed(*failed);
      return 0;
    }
    return print_error(std::nullopt, usage_error(failure->text));
  }
  Cli& cli = std::get<Cli>(parsed);
  if (const auto* hook = std::get_if<Hook>(&cli.command)) return hook_run(hook->event);
  if (std::holds_alternative<SelfTest>(cli.command)) {
    StepOutcome outcome = selftest_run(SelftestParts::real());
    if (!outcome) return print_error("self-test", outcome.error());
    return print_line(output_success_envelope("self-test", GateClass::ReadOnly, false, std::move(outcome->data)), 0);
  }
  return step_road(std::move(cli));
}

}  // namespace kest
