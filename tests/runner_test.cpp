// End to end: the built binary on each road of the runner.

#include "app/runner.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "cli/parse.hpp"
#include "proc/proc.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "support/test_platform.hpp"
#include "support/version.hpp"

namespace kest {
namespace {

using test::log_lines;
using test::run_kest;

const std::vector<std::string> kStepsInOrder = {"preflight", "check-names", "scaffold", "scan-secrets", "checks",
                                                "inspect", "commit", "create-repo", "add-workflows",
                                                "trusted-publishing", "bump", "release", "watch", "verify", "publish"};

TEST(Runner, UsageErrorsPrintOneEnvelopeAndLogNothing) {
  test::Sandbox box;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{}, "Take a project from a local folder to a GitHub repo and a registry release, safely."},
      {{"frobnicate"}, "unrecognized subcommand 'frobnicate'"},
      {{"pre"}, "unrecognized subcommand 'pre'"},
      {{"--dry-run"}, ""},
      {{"preflight", "--bogus"}, "unexpected argument '--bogus' found"},
      {{"--dir", "a", "--dir", "b", "preflight"}, ""},
      {{"preflight", "-V"}, ""},
  };
  for (const auto& c : cases) {
    const auto run = run_kest(c.args);
    EXPECT_EQ(run.code, 2) << testing::PrintToString(c.args);
    const Json out = run.json();
    EXPECT_EQ(out["ok"], false);
    EXPECT_TRUE(out["step"].is_null());
    EXPECT_EQ(out["error"]["code"], "E_USAGE");
    const std::string message = out["error"]["message"];
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_FALSE(message.starts_with("error: ")) << message;
    const std::string usage = out["error"]["details"]["usage"];
    EXPECT_NE(usage.find("Usage: kest"), std::string::npos);
    std::vector<std::string> steps;
    for (const auto& row : out["error"]["details"]["steps"]) steps.push_back(row["step"]);
    EXPECT_EQ(steps, kStepsInOrder);
    EXPECT_EQ(out["error"]["details"]["steps"][7], (Json{{"risk", "high"}, {"step", "create-repo"}}));
  }
  EXPECT_FALSE(std::filesystem::exists(box.log_file()));
}

TEST(Runner, HelpAndVersionArePlainText) {
  test::Sandbox box;
  const auto version = run_kest({"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.stdout_text, test::version_line() + "\n");
  EXPECT_EQ(run_kest({"-V"}).stdout_text, test::version_line() + "\n");
  const auto long_help = run_kest({"--help"});
  EXPECT_EQ(long_help.code, 0);
  EXPECT_NE(long_help.stdout_text.find("Every command prints one JSON object."), std::string::npos);
  const auto short_help = run_kest({"-h"});
  EXPECT_EQ(short_help.stdout_text.find("Every command prints one JSON object."), std::string::npos);
  EXPECT_EQ(run_kest({"help", "inspect"}).stdout_text, run_kest({"inspect", "--help"}).stdout_text);
  EXPECT_TRUE(run_kest({"help"}).stdout_text.starts_with("Take a project"));
  EXPECT_FALSE(std::filesystem::exists(box.log_file()));
}

TEST(Runner, HookRoads) {
  test::Sandbox box;
  const auto deny = run_kest({"hook", "pre-tool-use"},
                             {.stdin_text = R"({"tool_name":"Bash","tool_input":{"command":"kest publish"}})"});
  EXPECT_EQ(deny.code, 0);
  const Json answer = deny.json();
  EXPECT_EQ(answer["hookSpecificOutput"]["permissionDecision"], "deny");
  EXPECT_EQ(answer["hookSpecificOutput"]["hookEventName"], "PreToolUse");

  struct Quiet {
    std::vector<std::string> args;
    std::string stdin_text;
  };
  const Quiet quiet[] = {
      {{"hook", "pre-tool-use"}, R"({"tool_input":{"command":"kest publish --dry-run"}})"},
      {{"hook", "pre-tool-use"}, "not json"},
      {{"hook", "pre-tool-use"}, "{\"tool_input\":{\"command\":\"\xFF kest publish\"}}"},  // not UTF-8: empty
      {{"hook", "post-tool-use"}, R"({"tool_input":{"command":"kest publish"}})"},
      {{"--confirm", "hook", "pre-tool-use"}, R"({"tool_input":{"command":"git status"}})"},
  };
  for (const auto& q : quiet) {
    const auto run = run_kest(q.args, {.stdin_text = q.stdin_text});
    EXPECT_EQ(run.code, 0) << q.stdin_text;
    EXPECT_EQ(run.stdout_text, "") << q.stdin_text;
  }
  const auto lines = log_lines(box.log_file());
  ASSERT_EQ(lines.size(), 3u);  // the deny, and the two unreadable inputs
  EXPECT_EQ(lines[0]["details"]["decision"], "deny");
  EXPECT_EQ(lines[0]["details"]["tool"], "Bash");
  EXPECT_EQ(lines[1]["details"], (Json{{"error", "stdin is not JSON"}}));
  EXPECT_EQ(lines[2]["details"], (Json{{"error", "stdin is not JSON"}}));
  for (const auto& line : lines) EXPECT_EQ(line["step"], "hook");
}

// The runner answers the hook's usual command line without the parser: that
// shortcut must take exactly the command lines the parser reads as the plain
// hook call, and the parsed road must answer like it.
TEST(Runner, HookShortcutAgreesWithTheParser) {
  const std::vector<std::string> plain = {"kest", "hook", "pre-tool-use"};
  ASSERT_TRUE(runner_is_plain_hook_call(plain));
  auto parsed = cli_parse(plain);
  ASSERT_TRUE(std::holds_alternative<Cli>(parsed));
  const Cli& cli = std::get<Cli>(parsed);
  ASSERT_TRUE(std::holds_alternative<Hook>(cli.command));
  EXPECT_EQ(std::get<Hook>(cli.command).event, "pre-tool-use");
  EXPECT_FALSE(cli.dir || cli.input || cli.confirm || cli.dry_run);

  const std::vector<std::vector<std::string>> not_plain = {
      {"kest", "hook", "pre-tool-use", "--dry-run"}, {"kest", "--dir", ".", "hook", "pre-tool-use"},
      {"kest", "hook", "post-tool-use"},           {"kest", "hook", "--help"},
      {"kest", "HOOK", "pre-tool-use"},            {"kest", "hook"}};
  for (const auto& args : not_plain) EXPECT_FALSE(runner_is_plain_hook_call(args)) << testing::PrintToString(args);

  test::Sandbox box;
  const std::string event = R"({"tool_name":"Bash","tool_input":{"command":"kest publish"}})";
  const auto shortcut = run_kest({"hook", "pre-tool-use"}, {.stdin_text = event});
  const auto parsed_road = run_kest({"--dir", ".", "hook", "pre-tool-use"}, {.stdin_text = event});
  EXPECT_EQ(shortcut.code, 0);
  EXPECT_EQ(parsed_road.code, 0);
  EXPECT_EQ(shortcut.json()["hookSpecificOutput"]["permissionDecision"], "deny");
  EXPECT_EQ(shortcut.stdout_text, parsed_road.stdout_text);
}

#ifndef _WIN32  // the messages pin POSIX error texts
TEST(Runner, InputIntakeErrorsOnTheStepRoad) {
  test::Sandbox box;
  box.write_file("args.json", R"({"registry":"npm"})");
  struct Case {
    std::vector<std::string> args;
    std::string stdin_text;
    std::string message;
  };
  const Case cases[] = {
      {{"checks", "--registry", "npm", "--input", "missing.json"}, "", "use either --input or step flags, not both"},
      {{"checks", "--input", "{\"Registry\":\"npm\"}"}, "",
       "invalid --input: unknown field `Registry`, expected `registry`"},
      {{"checks", "--input", "[1]"}, "", "cannot read --input file `[1]`: No such file or directory"},
      {{"checks", "--input", "-"}, "", "--input is not valid JSON: EOF while parsing a value at line 1 column 0"},
      {{"checks", "--input", "-"}, "[]", "--input must be a JSON object"},
      {{"scan-secrets", "--input", "{\"x\":1}"}, "", "invalid --input: unknown field `x`, there are no fields"},
      {{"release", "--input", "{\"zzz\":1,\"allow_dirty\":\"yes\"}"}, "",
       "invalid --input: invalid type: string \"yes\", expected a boolean"},
      {{"publish", "--input", "{\"allow_dirty\":null}"}, "", "invalid --input: invalid type: null, expected a boolean"},
      {{"publish", "--input", "{\"confirm\":true}"}, "",
       "invalid --input: unknown field `confirm`, expected one of `allow_dirty`, `force`, `registry`"},
  };
  for (const auto& c : cases) {
    const auto run = run_kest(c.args, {.stdin_text = c.stdin_text, .cwd = box.root()});
    EXPECT_EQ(run.code, 2) << c.message;
    const Json out = run.json();
    EXPECT_EQ(out["error"]["code"], "E_INPUT");
    EXPECT_EQ(out["error"]["message"], c.message);
    EXPECT_EQ(out["step"], c.args[0]);
  }
  // Every step run logs "start" and then exactly one closing event.
  const auto lines = log_lines(box.log_file());
  ASSERT_EQ(lines.size(), 2 * std::size(cases));
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    EXPECT_EQ(lines[i]["event"], "start");
    EXPECT_EQ(lines[i]["details"]["input"], true);
    EXPECT_EQ(lines[i + 1]["event"], "error");
    EXPECT_EQ(lines[i + 1]["details"]["code"], "E_INPUT");
    EXPECT_EQ(lines[i]["run"], lines[i + 1]["run"]);
  }
}
#endif

// --input ends at its value: a NUL byte and whatever follows it are refused
// from standard input and from a file alike (an argument cannot hold one),
// and a number too large for any field is named with its field. The same
// answers on every platform.
TEST(Runner, InputEndsAtItsValue) {
  test::Sandbox box;
  const std::string nul_junk("{\"message\":\"x\"}\0junk", 20);
  box.write_file("args.json", nul_junk);
  const std::string after_value = "--input is not valid JSON: syntax error at line 1 column 16";
  struct Case {
    std::vector<std::string> args;
    std::string stdin_text;
    std::string message;
  };
  const Case cases[] = {
      {{"commit", "--input", "-"}, nul_junk, after_value},
      {{"commit", "--input", "args.json"}, "", after_value},
      {{"watch", "--input", "{\"timeout\":" + std::string(401, '9') + "}"}, "",
       "invalid --input: number out of range in `timeout` at line 1 column 12"},
  };
  for (const auto& c : cases) {
    const auto run = run_kest(c.args, {.stdin_text = c.stdin_text, .cwd = box.root()});
    EXPECT_EQ(run.code, 2) << c.message;
    EXPECT_EQ(run.json()["error"]["code"], "E_INPUT");
    EXPECT_EQ(run.json()["error"]["message"], c.message);
  }
}

// Whether the log holds `n` runs' "start" lines.
bool runs_started(const test::Sandbox& box, std::size_t n) {
  std::size_t started = 0;
  for (const auto& line : log_lines(box.log_file())) started += line["event"] == "start" ? 1 : 0;
  return started >= n;
}

// A signal while kest waits for its --input (a pipe whose writer writes
// nothing; a FIFO that nobody opens, or whose writer writes nothing; on
// Windows a named pipe) ends the run at once with the interrupted answer,
// whether kest waits to open the input or to read it.
TEST(Runner, ASignalWhileTheInputIsAwaitedEndsTheRun) {
  test::Sandbox box;
  const auto stops = test::stop_signals();
  struct Case {
    std::string input;
    std::pair<int, std::string> stop;
  };
  std::vector<Case> cases = {{"-", stops[0]}};
#ifdef _WIN32
  // The server's end is held by the test: kest's read waits for bytes.
  const std::wstring pipe_name = L"\\\\.\\pipe\\kest-test-input-" + std::to_wstring(test::test_process_id());
  const HANDLE server = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                           4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  cases.push_back({test::path_to_utf8(std::filesystem::path(pipe_name)), stops[1]});
#else
  // kest waits to open the first FIFO (no writer comes) and to read the
  // second (the test holds it open for writing).
  const auto unopened = box.root() / "unopened";
  const auto silent = box.root() / "silent";
  ASSERT_EQ(::mkfifo(unopened.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(silent.c_str(), 0600), 0);
  const int writer = ::open(silent.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  cases.push_back({unopened.string(), stops[1]});
  cases.push_back({silent.string(), stops[2]});
#endif
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [input, stop] = cases[i];
    SCOPED_TRACE(input);
    const auto run = test::run_kest_signalled({"bump", "--input", input}, [&] { return runs_started(box, i + 1); },
                                              stop.first, {.cwd = box.root(), .stdin_held_open = input == "-"});
    EXPECT_EQ(run.code, 1) << run.stdout_text;
    const Json error = run.json()["error"];
    EXPECT_EQ(error, (Json{{"code", "E_COMMAND_FAILED"},
                           {"details", {{"interrupted", stop.second}}},
                           {"message", "kest was interrupted by " + stop.second +
                                           " before it carried out the plan; nothing of it was done"}}));
    const auto lines = log_lines(box.log_file());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["event"], "error");
    EXPECT_EQ(lines.back()["details"], error);
  }
#ifdef _WIN32
  ::CloseHandle(server);
#else
  ::close(writer);
#endif
}

// A step that carries on after its child was stopped (preflight reads a
// stopped probe as a missing tool) does not answer for itself: the run's
// answer is the interruption's, naming the stopped command.
TEST(Runner, AfterASignalTheRunAnswersWhateverTheStepMadeOfIt) {
  for (const auto& [signal, name] : test::stop_signals()) {
    SCOPED_TRACE(name);
    test::Sandbox box;
    auto gh = box.install_fake("gh");
    gh.on({"--version"}, {.sleep_ms = 600'000});
    const auto probing = [&] { return !gh.argvs().empty(); };
    const auto run = test::run_kest_signalled({"preflight"}, probing, signal, {.cwd = box.root()});
    EXPECT_EQ(run.code, 1) << run.stdout_text;
    const Json error = run.json()["error"];
    EXPECT_EQ(error, (Json{{"code", "E_COMMAND_FAILED"},
                           {"details", {{"interrupted", name}}},
                           {"message", "`gh --version` was stopped: kest was interrupted by " + name}}));
    EXPECT_FALSE(gh.still_running());
    const auto lines = log_lines(box.log_file());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back()["event"], "error");
    EXPECT_EQ(lines.back()["details"], error);
  }
}

TEST(Runner, StartEventAndProjectFolder) {
  test::Sandbox box;
  std::filesystem::create_directories(box.root() / "sub");
  run_kest({"--dir", "sub", "inspect", "--confirm"}, {.cwd = box.root()});
  run_kest({"inspect", "--dir", (box.root() / "abs").string()}, {.cwd = box.root()});
  run_kest({"inspect", "--input", ""}, {.cwd = box.root()});
  const auto lines = log_lines(box.log_file());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0]["details"],
            (Json{{"confirm", true}, {"dir", (box.root() / "sub").string()}, {"dry_run", false}, {"input", false}}));
  EXPECT_EQ(lines[2]["details"]["dir"], (box.root() / "abs").string());
  EXPECT_EQ(lines[4]["details"]["dir"], box.root().string());
  EXPECT_EQ(lines[4]["details"]["input"], true);  // given, even empty
}

#ifndef _WIN32  // a rooted path without a drive
TEST(Runner, UsageErrorMessageRules) {
  const auto err = usage_error("error: error: bad thing\r\nUsage: kest\n");
  EXPECT_EQ(err.message, "bad thing");
  EXPECT_EQ(err.code, ErrorCode::E_USAGE);
  EXPECT_EQ((*err.details)["usage"], "error: error: bad thing\r\nUsage: kest\n");
  EXPECT_EQ(usage_error("").message, "invalid arguments");
  EXPECT_EQ(resolve_project_dir(std::filesystem::path("/abs/x")), std::filesystem::path("/abs/x"));
}
#endif

#ifndef _WIN32  // POSIX reads "/" alone and holds every name
// What Windows reads as a share, a drive or a device is an ordinary relative
// name here, and "trail." or "con" an ordinary folder and package name: the
// same bytes give the same folder and the same project as always.
TEST(Runner, WindowsPathFormsAndNamesAreOrdinaryOnPosix) {
  test::Sandbox box;
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(box.root());
  for (const char* dir : {"\\\\server\\share\\p", "\\\\?\\Z:\\p", "\\\\.\\Z:\\p", "C:p", "C:\\p", "\\p", "trail."})
    EXPECT_EQ(resolve_project_dir(std::filesystem::path(dir)), box.root() / dir) << dir;
  EXPECT_EQ(resolve_project_dir(std::filesystem::path("//server/share/p")), std::filesystem::path("//server/share/p"));
  std::filesystem::current_path(here);

  const auto run = run_kest({"--dir", "trail.", "scaffold", "--registry", "pypi", "--name", "con"}, {.cwd = box.root()});
  EXPECT_EQ(run.code, 0) << run.stdout_text;
  EXPECT_TRUE(std::filesystem::is_regular_file(box.root() / "trail." / "con" / "__init__.py"));
}
#endif

#ifndef _WIN32  // Windows cannot remove a process's current folder
TEST(Runner, RelativeDirKeptWhenTheCurrentFolderIsGone) {
  test::Sandbox box;
  const auto here = std::filesystem::current_path();
  const auto gone = box.root() / "gone";
  std::filesystem::create_directory(gone);
  std::filesystem::current_path(gone);
  std::filesystem::remove(gone);
  const auto relative = resolve_project_dir(std::filesystem::path("rel"));
  const auto none = resolve_project_dir(std::nullopt);
  std::filesystem::current_path(here);
  EXPECT_EQ(relative, std::filesystem::path("rel"));
  EXPECT_EQ(none, std::filesystem::path("."));
}
#endif


#ifndef _WIN32  // redirections through a POSIX shell
// An answer that cannot be delivered is a failure with one line on standard
// error; the hook still exits with 0.
TEST(Runner, StandardOutputThatCannotBeWrittenFailsWithIo) {
  test::Sandbox box;
  const Logger quiet{"test", "test", std::nullopt};
  struct Case {
    std::string redirect;
    std::string args;
    int code;
  };
  const Case cases[] = {
      {">/dev/full", "scan-secrets --dry-run", 1},
      {">&-", "scan-secrets --dry-run", 1},
      {">/dev/full", "--help", 1},
      {">/dev/full", "frobnicate", 1},
      {">/dev/full", "checks --registry nope", 1},
      {">/dev/full", "hook pre-tool-use", 0},
      {">/dev/null", "scan-secrets --dry-run", 0},
  };
  for (const auto& c : cases) {
    const std::string script = "echo '{\"tool_input\":{\"command\":\"kest publish\"}}' | \"$0\" " + c.args + " " + c.redirect;
    auto run = proc_run(cmd_with_cwd(cmd_new("/bin/sh", {"-c", script, KEST_BINARY}), box.root()), quiet);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->code, c.code) << script;
    if (c.code == 0) continue;
    EXPECT_TRUE(run->stderr_text.starts_with("kest: cannot write to standard output: ")) << run->stderr_text;
    EXPECT_EQ(std::count(run->stderr_text.begin(), run->stderr_text.end(), '\n'), 1) << run->stderr_text;
  }
}
#endif

}  // namespace
}  // namespace kest
