#include "proc/proc.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "proc/child.hpp"
#include "proc/interrupt.hpp"
#include "redact/redact.hpp"
#include "support/fake_program.hpp"
#include "support/sandbox.hpp"
#include "support/sh.hpp"
#include "support/text_lines.hpp"
#include "support/tokens.hpp"
#include "util/text_cut.hpp"
#include "util/utf8.hpp"

namespace kest {
namespace {

using test::log_lines;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::sh;

// ---- helpers ---------------------------------------------------------------

std::map<std::string, std::string> parse_env(const std::string& text) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    const auto line = text.substr(start, nl - start);
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// Running, as opposed to gone or a zombie waiting for its parent.
bool process_running(pid_t pid) {
  const auto stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  const char state = stat[paren + 2];
  return state != 'Z' && state != 'X';
}

// Ends a process that a test started and that outlived the run on purpose.
void end_process(pid_t pid) {
  if (pid > 0 && process_running(pid)) ::kill(pid, SIGKILL);
}

std::vector<pid_t> pids_in(const std::string& text) {
  std::vector<pid_t> out;
  std::istringstream in(text);
  for (long pid; in >> pid;) out.push_back(static_cast<pid_t>(pid));
  return out;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// ---- proc_run --------------------------------------------------------------

TEST(ProcRun, CapturesBothStreamsAndTheExitCodeAndLogsTheRun) {
  test::Sandbox box;
  const Logger logger = logger_new("checks");
  auto out = proc_run(sh("printf 'to out\\n'; printf 'to err' >&2; exit 5"), logger);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout_text, "to out\n");
  EXPECT_EQ(out->stderr_text, "to err");
  EXPECT_EQ(out->code, 5);
  EXPECT_FALSE(out->timed_out);
  EXPECT_FALSE(out->succeeded());

  const auto runs = test::log_events(box, "run");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["cmd"], "sh -c \"printf 'to out\\n'; printf 'to err' >&2; exit 5\" sh");
  EXPECT_TRUE(runs[0]["cwd"].is_null());
  EXPECT_EQ(runs[0]["exit"], 5);
  EXPECT_TRUE(runs[0]["ms"].is_number_integer());
  EXPECT_EQ(runs[0]["timed_out"], false);
  EXPECT_EQ(runs[0].size(), 5u);
}

TEST(ProcRun, WorkingFolderArgumentsAndTokens) {
  test::Sandbox box;
  const Logger logger = logger_new("checks");
  const auto work = box.root() / "work dir";
  fs::create_directories(work);
  const auto token = test::fake_github_token();

  // The child gets the token unchanged; the log shows it redacted.
  auto out = proc_run(cmd_with_cwd(sh("pwd -P; printf '%s|' \"$@\"", {"a b", "", token}), work), logger);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout_text, fs::canonical(work).string() + "\na b||" + token + "|");
  const auto runs = test::log_events(box, "run");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["cwd"], work.string());
  EXPECT_EQ(runs[0]["cmd"], "sh -c \"pwd -P; printf '%s|' \\\"$@\\\"\" sh \"a b\" \"\" [REDACTED]");
  EXPECT_EQ(test::read_file(box.log_file()).find(token), std::string::npos);

  // A relative program path names a file under the tool's own folder, not
  // under the child's working folder.
  box.write_file("tools/hello", "#!/bin/sh\necho hello from tool\n");
  fs::permissions(box.root() / "tools/hello", fs::perms::owner_all);
  const auto relative = fs::relative(box.root() / "tools/hello", fs::current_path());
  ASSERT_NE(relative.string().find('/'), std::string::npos);
  auto tool = proc_run(cmd_with_cwd(cmd_new(relative.string(), {}), work), logger);
  ASSERT_TRUE(tool) << tool.error().message;
  EXPECT_EQ(tool->stdout_text, "hello from tool\n");
}

TEST(ProcRun, EnvironmentPairsThenTheCommandsOwnLaterPairWins) {
  test::Sandbox box;
  box.set_env("PROC_TEST_INHERITED", "kept");
  box.set_env("NO_COLOR", "0");  // the tool's own value is overridden for children
  const Logger logger = logger_new("checks");

  auto plain = proc_run(cmd_new("env", {}), logger);
  ASSERT_TRUE(plain) << plain.error().message;
  auto env = parse_env(plain->stdout_text);
  EXPECT_EQ(env["PROC_TEST_INHERITED"], "kept");
  for (const auto& [name, value] : NON_INTERACTIVE_ENV) EXPECT_EQ(env[name], value) << name;

  Cmd cmd = cmd_new("env", {});
  cmd.env = {{"NO_COLOR", "from-cmd"}, {"EXTRA", "first"}, {"EXTRA", "second"}};
  auto own = proc_run(cmd_with_virtual_env(cmd, "/venv"), logger);
  ASSERT_TRUE(own) << own.error().message;
  env = parse_env(own->stdout_text);
  EXPECT_EQ(env["NO_COLOR"], "from-cmd");
  EXPECT_EQ(env["EXTRA"], "second");
  EXPECT_EQ(env["VIRTUAL_ENV"], "/venv");
  EXPECT_EQ(env["GIT_TERMINAL_PROMPT"], "0");
  EXPECT_EQ(own->stdout_text.find("EXTRA=first"), std::string::npos);
}

TEST(ProcRun, MissingProgramIsToolMissingAndLogged) {
  test::Sandbox box;
  fs::create_directories(box.bin_dir() / "a-folder");
  const Logger logger = logger_new("checks");
  for (const std::string program : {"kest-no-such-program", "./kest-no-such-program", "a-folder"}) {
    auto out = proc_run(cmd_new(program, {"--version"}), logger);
    ASSERT_FALSE(out) << program;
    EXPECT_EQ(out.error().code, ErrorCode::E_TOOL_MISSING);
    EXPECT_EQ(out.error().message, "`" + program + "` is not installed or not on PATH");
    EXPECT_EQ(out.error().details, (Json{{"tool", program}}));
  }
  const auto runs = test::log_events(box, "run");
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0], (Json{{"cmd", "kest-no-such-program --version"}, {"error", "not installed"}}));
}

// A program that is there but that the system will not start is neither
// "not installed" nor a "no" of the program: the error names the command,
// the file and what is wrong with it, and the log has the run.
TEST(ProcRun, AProgramThatCannotStartIsAnErrorNamingItAndWhy) {
  test::Sandbox box;
  const Logger logger = logger_new("checks");
  const std::string remedy = "; repair or remove it, or put a working `kest-tool` first on PATH";
  const auto tool = box.bin_dir() / "kest-tool";
  const std::string shown = tool.string();
  struct Case {
    std::string content;
    fs::perms rights;
    std::string why;
  };
  const Case cases[] = {
      {"#!/kest/no/such/sh\necho hi\n", fs::perms::owner_all,
       shown + " names the interpreter /kest/no/such/sh on its first line, which is not found"},
      {"#!/bin/sh\r\necho hi\r\n", fs::perms::owner_all,
       shown + " ends its first line with a carriage return (a Windows line end), so the interpreter it names is "
               "not found"},
      {"#!/bin/sh\necho hi\n", fs::perms::owner_read | fs::perms::owner_write,
       shown + " may not be executed (permission denied)"},
      {"#!" + box.root().string() + "/bin\n", fs::perms::owner_all,
       shown + " names the interpreter " + box.root().string() +
           "/bin on its first line, which may not be executed "
           "(permission denied)"},
      {"echo a script without its first line\n", fs::perms::owner_all,
       shown + " is not a program this system can run (a wrong format, or made for another system)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove(box.log_file());
    box.write_file("bin/kest-tool", c.content);
    fs::permissions(tool, c.rights);
    auto out = proc_run(cmd_new("kest-tool", {"--version"}), logger);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, ErrorCode::E_IO);
    EXPECT_EQ(out.error().message, "cannot start `kest-tool --version`: " + c.why + remedy);
    EXPECT_EQ(out.error().details, (Json{{"tool", "kest-tool"}}));
    EXPECT_EQ(test::log_events(box, "run"),
              (std::vector<Json>{
                  {{"cmd", "kest-tool --version"}, {"cwd", nullptr}, {"error", "cannot start"}, {"reason", c.why}}}));
    // Nor is it "no": a question whose "no" is a program not installed
    // still gets the error.
    auto asked = proc_run_first_line(cmd_new("kest-tool", {"--version"}), logger);
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error().message, out.error().message);
  }

  // One that may not be executed is passed over for a later one on PATH, as
  // a shell does.
  fs::permissions(tool, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path later = box.root() / "later-bin";
  fs::create_directories(later);
  box.set_env("PATH", box.bin_dir().string() + ":" + later.string() + ":" + std::getenv("PATH"));
  test::install_fake_program("kest-tool", later, box.root() / "later-fakes").otherwise({.stdout_text = "later\n"});
  auto passed_over = proc_run(cmd_new("kest-tool", {}), logger_new("checks"));
  ASSERT_TRUE(passed_over) << passed_over.error().message;
  EXPECT_EQ(passed_over->stdout_text, "later\n");
  EXPECT_EQ(proc_run_first_line(cmd_new("kest-no-such-program", {}), logger).value(), std::nullopt);
}

// A run looks each program up once; later starts go where it was found.
// The next run looks again, and so does a start whose program was not found
// or is gone since.
TEST(ProcRun, EachRunLooksAProgramUpOnce) {
  test::Sandbox box;
  const fs::path later = box.root() / "later-bin";
  fs::create_directories(later);
  box.set_env("PATH", box.bin_dir().string() + ":" + later.string() + ":" + std::getenv("PATH"));
  auto in_later = test::install_fake_program("kest-tool", later, box.root() / "later-fakes");
  in_later.otherwise({.stdout_text = "later\n"});
  const auto answer = [](const std::string& program, const Logger& logger) {
    auto out = proc_run(cmd_new(program, {}), logger);
    return out ? out->stdout_text : error_to_json(out.error())["code"].get<std::string>();
  };

  const Logger run = logger_new("checks");
  EXPECT_EQ(answer("kest-tool", run), "later\n");
  box.install_fake("kest-tool").otherwise({.stdout_text = "first\n"});
  EXPECT_EQ(answer("kest-tool", run), "later\n");
  EXPECT_EQ(answer("kest-tool", logger_new("checks")), "first\n");
  fs::remove(in_later.path());
  EXPECT_EQ(answer("kest-tool", run), "first\n");

  EXPECT_EQ(answer("kest-installed-later", run), "E_TOOL_MISSING");
  box.install_fake("kest-installed-later").otherwise({.stdout_text = "installed\n"});
  EXPECT_EQ(answer("kest-installed-later", run), "installed\n");
}

TEST(ProcRun, OtherStartFailuresAreIoAndLogged) {
  test::Sandbox box;
  const Logger logger = logger_new("checks");
  // A missing working folder must not read as "not installed".
  const auto missing = box.root() / "missing";
  auto missing_cwd = proc_run(cmd_with_cwd(cmd_new("sh", {"-c", "true"}), missing), logger);
  ASSERT_FALSE(missing_cwd);
  EXPECT_EQ(missing_cwd.error().code, ErrorCode::E_IO);
  EXPECT_EQ(missing_cwd.error().message,
            "cannot start `sh -c true`: its working folder " + missing.string() + " does not exist");

  // An argument that cannot reach the child whole is refused, not cut short.
  auto nul_arg = proc_run(cmd_new("sh", {"-c", std::string("echo a\0b", 8)}), logger);
  ASSERT_FALSE(nul_arg);
  EXPECT_EQ(nul_arg.error().code, ErrorCode::E_IO);

  const auto runs = test::log_events(box, "run");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["error"], "cannot start");
  EXPECT_EQ(runs[0]["cwd"], missing.string());
  EXPECT_EQ(runs[1]["error"], "cannot start");
}

TEST(ProcRun, InvalidUtf8BecomesReplacementCharacters) {
  test::Sandbox box;
  auto out = proc_run(sh("printf 'a\\377b\\n'; printf '\\303(' >&2"), logger_new("checks"));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->stdout_text, "a\xEF\xBF\xBD" "b\n");
  EXPECT_EQ(out->stderr_text, "\xEF\xBF\xBD(");
}

TEST(ProcRun, DeathBySignalGivesOneHundredTwentyEightPlusTheSignal) {
  test::Sandbox box;
  auto out = proc_run(sh("kill -TERM $$"), logger_new("checks"));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->code, 128 + SIGTERM);
  EXPECT_FALSE(out->timed_out);
}

TEST(ProcRun, ManyMegabytesOnBothStreamsDoNotBlock) {
  test::Sandbox box;
  // Interleaved so that a runner reading one stream to its end first would
  // leave the child blocked on the other.
  const std::size_t mib = 1u << 20;
  auto out = proc_run(sh("head -c 4194304 /dev/zero | tr '\\0' e >&2; head -c 12582912 /dev/zero | tr '\\0' o; "
                         "head -c 4194304 /dev/zero | tr '\\0' e >&2"),
                      logger_new("checks"));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->code, 0);
  EXPECT_EQ(out->stdout_text.size(), 12 * mib);
  EXPECT_EQ(out->stderr_text.size(), 8 * mib);
  EXPECT_TRUE(out->stdout_text == std::string(12 * mib, 'o'));
  EXPECT_TRUE(out->stderr_text == std::string(8 * mib, 'e'));
}

// A child that prints far more than a run keeps is read to its end (never
// blocked), and the run keeps the beginning and the end of its output.
TEST(ProcRun, OutputPastWhatARunKeepsIsDrainedAndMarkedCut) {
  test::Sandbox box;
  const Logger logger = logger_new("checks");
  // 38,888,896 bytes of numbered lines.
  const Cmd cmd = sh("seq 1 5000000; echo done >&2");
  auto out = proc_run(cmd, logger);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->code, 0);
  EXPECT_TRUE(out->stdout_cut);
  EXPECT_FALSE(out->stderr_cut);
  EXPECT_LE(out->stdout_text.size(), kOutputKeptBytes + 64);
  EXPECT_TRUE(out->stdout_text.starts_with("1\n2\n3\n"));
  EXPECT_TRUE(out->stdout_text.ends_with("\n4999999\n5000000\n"));
  EXPECT_NE(out->stdout_text.find("\n[… "), std::string::npos);
  EXPECT_EQ(out->stderr_text, "done\n");
  const auto runs = test::log_events(box, "run");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["output_cut"], true);

  // A caller that reads the whole answer is told, with the command and the limit.
  auto whole = proc_require_whole_stdout(cmd, *out);
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().code, ErrorCode::E_COMMAND_FAILED);
  EXPECT_EQ(whole.error().message, "`" + proc_display_command(cmd) +
                                       "` printed more than 16 MiB, more than kest keeps of a command's output, so "
                                       "its answer cannot be read whole");

  // A command may keep more.
  Cmd more = sh("seq 1 5000000");
  more.output_kept = std::size_t{64} << 20;
  auto all = proc_run(more, logger);
  ASSERT_TRUE(all) << all.error().message;
  EXPECT_FALSE(all->stdout_cut);
  EXPECT_EQ(all->stdout_text.size(), 38888896u);
  EXPECT_TRUE(proc_require_whole_stdout(more, *all));
}

// The platform's limit on one argument: checked before a step runs
// anything, and a start that fails anyway names its command.
TEST(ProcRun, ACommandTooLongToStartIsRefusedAndNamed) {
  test::Sandbox box;
  const Cmd fits = cmd_new("sh", {"-c", "true", "sh", std::string(100 * 1024, 'n')});
  EXPECT_TRUE(proc_check_command_length(fits));
  const Cmd too_long = cmd_new("sh", {"-c", "true", "sh", std::string(200 * 1024, 'n')});
  const std::string shown = "`sh -c true sh " + std::string(498, 'n') + "[… ";

  auto checked = proc_check_command_length(too_long);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code, ErrorCode::E_PRECONDITION);
  EXPECT_TRUE(checked.error().message.starts_with(shown)) << checked.error().message.substr(0, 40);
  EXPECT_TRUE(checked.error().message.ends_with("` is longer than this system can start (one argument holds at most "
                                                "131071 bytes); nothing was run"))
      << checked.error().message.substr(500);

  auto run = proc_run(too_long, logger_new("checks"));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().code, ErrorCode::E_IO);
  EXPECT_TRUE(run.error().message.starts_with("cannot start " + shown)) << run.error().message.substr(0, 40);
  EXPECT_TRUE(run.error().message.ends_with(": " + std::error_code(E2BIG, std::generic_category()).message()));
  EXPECT_LT(run.error().message.size(), 700u);
}

// No program can be given a NUL byte: the check that steps make before
// anything runs refuses it wherever it is, naming the command.
TEST(ProcRun, ACommandHoldingANulIsRefusedBeforeItRuns) {
  const std::string nul(1, '\0');
  Cmd in_arg = cmd_new("gh", {"release", "create", "v1", "--notes", "a" + nul + "b"});
  Cmd in_env = cmd_new("gh", {"release", "view"});
  in_env.env.emplace_back("GH_HOST", "x" + nul);
  Cmd in_cwd = cmd_with_cwd(cmd_new("git", {"status"}), "p" + nul + "q");
  for (const Cmd& cmd : {in_arg, in_env, in_cwd}) {
    auto checked = proc_check_command_length(cmd);
    ASSERT_FALSE(checked) << proc_display_command(cmd);
    EXPECT_EQ(checked.error().code, ErrorCode::E_PRECONDITION);
    EXPECT_EQ(checked.error().message,
              "`" + proc_display_command(cmd) + "` holds a NUL byte, which no program can be given; nothing was run");
  }
  EXPECT_TRUE(proc_check_command_length(cmd_new("gh", {"release", "create", "v1", "--notes", "a\tb\n"})));
}

TEST(ProcRun, TimeOutKillsTheWholeGroupAndKeepsEarlierOutput) {
  test::Sandbox box;
  const Logger logger = logger_new("checks");
  const auto started = std::chrono::steady_clock::now();
  // The background sleep holds both pipes; it is killed with the group.
  auto out = proc_run(cmd_with_timeout(sh("sleep 30 & echo $!; echo before >&2; wait"), 1s), logger);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(out->timed_out);
  EXPECT_EQ(out->code, 1);
  EXPECT_EQ(out->stderr_text, "before\n");
  EXPECT_LT(took, 15s);  // not the grandchild's 30 s
  const auto pids = pids_in(out->stdout_text);
  ASSERT_EQ(pids.size(), 1u);
  for (int i = 0; i < 100 && process_running(pids[0]); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(process_running(pids[0]));
  end_process(pids[0]);

  const auto runs = test::log_events(box, "run");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["timed_out"], true);
  EXPECT_EQ(runs[0]["exit"], 1);
}

TEST(ProcRun, GrandchildrenHoldingThePipesDoNotHoldTheRun) {
  test::Sandbox box;
  const Logger logger = logger_new("checks");
  struct Case {
    const char* script;
    std::chrono::milliseconds timeout;
    bool timed_out;
  };
  const Case cases[] = {
      // The child ends on its own and leaves a helper running in the background.
      {"sleep 30 & echo $!", 20s, false},
      // The grandchild left the group, so the kill at the deadline cannot reach it.
      {"setsid sleep 30 & echo $!; wait", 1s, true},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto out = proc_run(cmd_with_timeout(sh(c.script), c.timeout), logger);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(out) << out.error().message;
    for (pid_t pid : pids_in(out->stdout_text)) end_process(pid);
    EXPECT_EQ(out->timed_out, c.timed_out) << c.script;
    EXPECT_EQ(out->code, c.timed_out ? 1 : 0) << c.script;
    EXPECT_EQ(pids_in(out->stdout_text).size(), 1u) << c.script;
    EXPECT_LT(took, 15s) << c.script;
  }
}

// Resets the wait fault however the test ends.
struct WaitFault {
  explicit WaitFault(std::function<int()> f) { child::set_wait_fault_for_testing(std::move(f)); }
  ~WaitFault() { child::set_wait_fault_for_testing(nullptr); }
};

TEST(ProcRun, AFailedWaitKillsTheGroupReapsAndReturnsIo) {
  test::Sandbox box;
  const auto pidfile = box.root() / "pids";
  WaitFault fault([&] {
    const auto text = test::read_file(pidfile);
    return !text.empty() && text.back() == '\n' ? ENOMEM : 0;
  });
  const auto started = std::chrono::steady_clock::now();
  auto out = proc_run(sh("sleep 30 & echo \"$$ $!\" > \"$1\"; wait", {pidfile.string()}), logger_new("checks"));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, ErrorCode::E_IO);
  EXPECT_EQ(out.error().message, std::error_code(ENOMEM, std::generic_category()).message());
  EXPECT_LT(took, 15s);
  const auto pids = pids_in(test::read_file(pidfile));
  ASSERT_EQ(pids.size(), 2u);
  // The child was reaped (it is no longer ours to wait for) and its
  // background sleep died with the group.
  int status;
  EXPECT_EQ(::waitpid(pids[0], &status, WNOHANG), -1);
  for (int i = 0; i < 100 && process_running(pids[1]); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(process_running(pids[0]));
  EXPECT_FALSE(process_running(pids[1]));
  end_process(pids[1]);
  EXPECT_TRUE(test::log_events(box, "run").empty());
}

TEST(ProcRun, RealGitInTheSandbox) {
  test::Sandbox box;
  const Logger logger = logger_new("checks");
  fs::create_directories(box.root() / "plain");
  ASSERT_TRUE(proc_run_checked(cmd_with_cwd(cmd_new("git", {"init", "-q", "repo"}), box.root()), logger));
  EXPECT_EQ(proc_run_first_line(
                cmd_with_cwd(cmd_new("git", {"rev-parse", "--is-inside-work-tree"}), box.root() / "repo"), logger)
                .value(),
            "true");
  // Only the sandbox's own git identity counts.
  EXPECT_EQ(proc_run_first_line(cmd_new("git", {"config", "user.name"}), logger).value(), "Test User");

  auto status = proc_run_checked(cmd_with_cwd(cmd_new("git", {"status"}), box.root() / "plain"), logger);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code, ErrorCode::E_COMMAND_FAILED);
  EXPECT_EQ(status.error().message, "`git status` exited with Some(128)");
  EXPECT_NE(status.error().details->at("output").get<std::string>().find("not a git repository"), std::string::npos);
}

// ---- proc_output_tail ------------------------------------------------------

TEST(ProcOutputTail, CleansTrimsAndKeepsTheLastLines) {
  const auto token = test::fake_github_token();
  struct Case {
    std::string out, err;
    std::size_t n;
    std::string tail;
  };
  const Case cases[] = {
      {"\x1b[1mbold\x1b[0m\n", "", 40, "bold"},
      {"^[[1;31mred^[[0m plain", "", 40, "red plain"},
      {"\x1b[m", "x", 40, "x"},  // an empty parameter run still ends in a letter
      // Introducers without digits/semicolons and a letter behind them stay.
      {"a\x1b[12!b ^[[;", "", 40, "a\x1b[12!b ^[[;"},
      {"^[[^[[32mgreen", "", 40, "^[[green"},
      {"", "err one\nerr two\n\n", 40, "err one\nerr two"},  // the joining line feed trims away
      {"out\n\n  \n", "  err\n", 40, "out\n  err"},
      {"a\r\nb\r\nc\r\n", "", 40, "a\nb\nc"},
      {"1\n2\n3\n4\n5\n", "6", 2, "5\n6"},
      {"1\n2\n", "", 0, ""},
      {"", "", 5, ""},
      {"key " + token + "\n", "", 5, "key [REDACTED]"},
  };
  for (const auto& c : cases) {
    CmdOutput out;
    out.stdout_text = c.out;
    out.stderr_text = c.err;
    EXPECT_EQ(proc_output_tail(out, c.n), c.tail) << testing::PrintToString(c.out) << " | " << c.err;
  }
}

TEST(ProcOutputTail, AKeyWhoseBeginLineIsCutOffLeavesNoBody) {
  std::string out = "-----BEGIN OPENSSH PRIVATE KEY-----\n";  // kest:allow-secret
  for (int i = 0; i < 50; ++i) out += "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAB" + std::to_string(i) + "\n";
  out += "-----END OPENSSH PRIVATE KEY-----\nafter";
  CmdOutput output;
  output.stdout_text = out;
  EXPECT_EQ(proc_output_tail(output, 5), "[REDACTED]\nafter");
}

TEST(ProcOutputTail, LongColouredOutputIsCleanedInOneSweep) {
  // Both kinds of introducer throughout: cleaning must stay linear.
  std::string out;
  for (int i = 0; i < 200000; ++i) out += "\x1b[32mok\x1b[0m ^[[1m!^[[0m\n";
  CmdOutput output;
  output.stdout_text = out;
  EXPECT_EQ(proc_output_tail(output, 2), "ok !\nok !");
}

// Each kept line and the whole tail are cut to a fixed size, after
// redaction: a token that straddles a cut is gone, not half shown.
TEST(ProcOutputTail, LinesAndTheWholeTailAreCutInBytes) {
  const auto token = test::fake_github_token();
  CmdOutput one_line;
  one_line.stdout_text = std::string(kOutputTailLineBytes - 20, 'x') + " " + token + " " + std::string(10'000'000, 'y');
  const std::string tail = proc_output_tail(one_line, 80);
  EXPECT_LE(tail.size(), kOutputTailLineBytes + 64);
  EXPECT_TRUE(tail.starts_with(std::string(kOutputTailLineBytes - 20, 'x') + " [REDA")) << tail.substr(4050);
  EXPECT_NE(tail.find(" bytes cut]"), std::string::npos);
  EXPECT_EQ(tail.find(token.substr(4, 8)), std::string::npos);

  // Eighty long lines: the earliest are left out to keep the whole limit,
  // the last line is whole, and a cut never splits a character.
  CmdOutput many;
  for (int i = 0; i < 200; ++i) many.stdout_text += std::to_string(i) + std::string(kOutputTailLineBytes, 'a') + "\xC3\xA9\n";
  many.stdout_text += "last";
  const std::string cut = proc_output_tail(many, 80);
  EXPECT_LE(cut.size(), kOutputTailBytes + 64);
  EXPECT_TRUE(cut.starts_with("[… earlier lines cut]\n")) << cut.substr(0, 40);
  EXPECT_TRUE(cut.ends_with("\nlast"));
  EXPECT_NE(cut.find("\n199aaa"), std::string::npos);
  EXPECT_EQ(cut.find("\n150aaa"), std::string::npos);
  EXPECT_TRUE(utf8_valid(cut));
  // A line of exactly the limit is kept whole.
  CmdOutput exact;
  exact.stdout_text = std::string(kOutputTailLineBytes, 'z');
  EXPECT_EQ(proc_output_tail(exact, 80), exact.stdout_text);
}

// The tail as the whole output gives it: all of it cleaned and redacted
// (whole_output_cleaned), then cut to its last lines (whole_output_tail).
// The tail cleans and redacts only the lines it shows (and what a key block
// needs); it must come out the same.
std::string whole_output_cleaned(const CmdOutput& output) {
  const std::string joined = trim_end(output.stdout_text) + "\n" + trim_end(output.stderr_text);
  std::string cleaned;
  for (std::size_t pos = 0; pos < joined.size();) {
    std::size_t intro = joined.compare(pos, 2, "\x1b[") == 0 ? 2 : joined.compare(pos, 3, "^[[") == 0 ? 3 : 0;
    std::size_t end = pos + intro;
    while (intro > 0 && end < joined.size() && (std::isdigit(static_cast<unsigned char>(joined[end])) || joined[end] == ';')) ++end;
    if (intro > 0 && end < joined.size() && std::isalpha(static_cast<unsigned char>(joined[end]))) {
      pos = end + 1;
      continue;
    }
    const std::size_t copied = intro > 0 ? intro : 1;
    cleaned.append(joined, pos, copied);
    pos += copied;
  }
  return redact(cleaned);
}

std::string whole_output_tail(std::string_view redacted, std::size_t lines) {
  const std::string_view text = trim_view(redacted);
  std::vector<std::string> kept;
  std::size_t bytes = 0;
  bool earlier = false;
  std::size_t end = text.size();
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
  std::string tail = earlier ? "[… earlier lines cut]\n" : "";
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) tail += (it == kept.rbegin() ? "" : "\n") + *it;
  return redact(tail);
}

TEST(ProcOutputTail, ReadingOnlyTheShownLinesGivesWhatTheWholeOutputGives) {
  const auto token = test::fake_github_token();
  const std::string body = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7";
  const std::vector<std::string> vocabulary = {
      "plain line", "", "   ", "\t \r", "crlf line\r", "\x1b[31mred\x1b[0m words", "^[[1mbold^[[0m",
      "\x1b[0m", "key " + token, "Bearer " + token.substr(4), "-----BEGIN RSA PRIVATE KEY-----",  // kest:allow-secret
      "-----END RSA PRIVATE KEY-----", "-----BEGIN PGP PRIVATE KEY BLOCK-----", "-----END PGP PRIVATE KEY BLOCK-----",  // kest:allow-secret
      "--\x1b[1m---BEGIN PRIVATE KEY-----", "-----BEGIN CERTIFICATE-----", "-----END CERTIFICATE-----", body,
      body + " " + body, "\xC2\xA0 spaced \xC2\xA0", "tail -----BEGIN EC PRIVATE KEY----- inline",  // kest:allow-secret
      std::string(5000, 'w') + " " + token, std::string(70000, 'x') + token + std::string(10, 'y'),
      std::string(70000, ' ') + "late", "\x1b[1m" + std::string(70000, 'c'),
      std::string(70000, 'e') + " \x1b[0m \t", "end ^[[0m\x1b[1;2m ",
  };
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    CmdOutput output;
    const std::size_t count = random() % 50;
    for (std::size_t i = 0; i < count; ++i) {
      const auto& line = vocabulary[random() % vocabulary.size()];
      std::string& stream = random() % 3 == 0 ? output.stderr_text : output.stdout_text;
      stream += line;
      if (random() % 8 != 0) stream += "\n";
    }
    const std::string cleaned = whole_output_cleaned(output);
    for (const std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{40}}) {
      const std::string tail = proc_output_tail(output, n);
      const std::string expected = whole_output_tail(cleaned, n);
      ASSERT_TRUE(tail == expected) << "round " << round << ", " << n << " lines; differs from byte "
                                    << std::mismatch(tail.begin(), tail.end(), expected.begin(), expected.end()).first -
                                           tail.begin()
                                    << ":\n"
                                    << testing::PrintToString(tail.substr(0, 600)) << "\n"
                                    << testing::PrintToString(expected.substr(0, 600));
    }
  }
}

// ---- proc_run_checked / proc_run_first_line ------------------------------------

TEST(ProcRunChecked, FailuresCarryTheCleanedTailOfFortyLines) {
  test::Sandbox box;
  const Logger logger = logger_new("checks");
  const auto token = test::fake_github_token();
  const auto failing = sh("i=1; while [ $i -le 100 ]; do printf '\\033[31mline %s\\033[0m\\n' $i; i=$((i+1)); done; "
                          "echo \"token $1\" >&2; exit 3",
                          {token});
  auto failed = proc_run_checked(failing, logger);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::E_COMMAND_FAILED);
  EXPECT_EQ(failed.error().message, "`" + proc_display_command(failing) + "` exited with Some(3)");
  EXPECT_TRUE(failed.error().message.ends_with("exited with Some(3)"));
  std::string expected;
  for (int i = 62; i <= 100; ++i) expected += "line " + std::to_string(i) + "\n";
  expected += "token [REDACTED]";
  EXPECT_EQ(failed.error().details, (Json{{"output", expected}}));

  // A run killed at its deadline is a time-out, although it has a code too.
  const auto slow = cmd_with_timeout(sh("echo partial; exec sleep 30"), 500ms);
  auto timed_out = proc_run_checked(slow, logger);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().code, ErrorCode::E_TIMEOUT);
  EXPECT_EQ(timed_out.error().message, "`" + proc_display_command(slow) + "` timed out");
  EXPECT_EQ(timed_out.error().details, (Json{{"output", "partial"}}));

  auto killed = proc_run_checked(sh("kill -KILL $$"), logger);
  ASSERT_FALSE(killed);
  EXPECT_TRUE(killed.error().message.ends_with("exited with Some(137)")) << killed.error().message;

  auto missing = proc_run_checked(cmd_new("kest-no-such-program", {}), logger);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::E_TOOL_MISSING);

  auto fine = proc_run_checked(sh("echo fine"), logger);
  ASSERT_TRUE(fine) << fine.error().message;
  EXPECT_EQ(fine->stdout_text, "fine\n");
}

TEST(ProcRunFirstLine, FirstNonBlankLineOfASuccessfulRun) {
  test::Sandbox box;
  const Logger logger = logger_new("checks");
  struct Case {
    Cmd cmd;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {sh("printf '\\n\\n' ; printf '  \\n\\t v1.2.3 \\n' >&2"), "v1.2.3"},
      {sh("printf ' \\r\\n first \\r\\nsecond\\n'"), "first"},
      {sh("printf 'out-no-newline'; printf 'err' >&2"), "out-no-newline"},
      {sh("echo 'printed anyway'; exit 1"), std::nullopt},
      {sh("printf '\\n \\n'"), std::nullopt},
      {cmd_with_timeout(sh("echo early; exec sleep 30"), 300ms), std::nullopt},
      {cmd_new("kest-no-such-program", {}), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(proc_run_first_line(c.cmd, logger).value(), c.line) << proc_display_command(c.cmd);
}

// ---- proc_run_in_window ------------------------------------------------------
//
// A window run needs a terminal. The test binary starts itself again under a
// pseudo-terminal (script) or without any terminal (setsid), with these
// variables set; the copy then does one window run and writes what happened
// to a result file instead of running tests.

constexpr const char* kHelperResult = "KEST_TEST_WINDOW_RESULT";

int window_helper(const char* result_path) {
  // The tool's own standard output goes to a file, to show that the child
  // never writes into it.
  if (const char* out = std::getenv("KEST_TEST_WINDOW_STDOUT")) {
    const int fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
  }
  Cmd cmd = cmd_new("sh", {"-c", std::getenv("KEST_TEST_WINDOW_SCRIPT")});
  if (const char* set = std::getenv("KEST_TEST_WINDOW_SET")) {
    const std::string pair(set);
    cmd.env.emplace_back(pair.substr(0, pair.find('=')), pair.substr(pair.find('=') + 1));
  }
  // As the step road does.
  if (std::getenv("KEST_TEST_WINDOW_WATCH") != nullptr) interrupt_watch();
  WindowWait wait;
  wait.deadline = std::chrono::milliseconds(std::atol(std::getenv("KEST_TEST_WINDOW_DEADLINE_MS")));
  wait.poll = 20ms;
  auto r = proc_run_in_window(cmd, logger_new("window-test"), wait);

  Json result = Json::object();
  if (!r) result["error"] = error_to_json(r.error());
  else result["code"] = *r ? Json(**r) : Json(nullptr);
  if (const char* pidfile = std::getenv("KEST_TEST_WINDOW_PIDFILE")) {
    std::string text;
    for (int i = 0; i < 500 && (text = test::read_file(pidfile)).empty(); ++i) std::this_thread::sleep_for(10ms);
    const pid_t pid = static_cast<pid_t>(std::atol(text.c_str()));
    int status;
    result["alive"] = pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
  std::ofstream(result_path) << json_dump_compact(result);
  return 0;
}

class WindowHelperEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* result = std::getenv(kHelperResult)) {
      const int rc = window_helper(result);
      std::fflush(nullptr);
      std::_Exit(rc);
    }
  }
};
[[maybe_unused]] ::testing::Environment* const kWindowHelper =
    ::testing::AddGlobalTestEnvironment(new WindowHelperEnvironment);

struct WindowRun {
  CmdOutput outer;  // what the terminal showed (script copies it out)
  Json result;      // what the helper saw
};

// Starts this binary as the helper, under `wrapper`.
WindowRun run_window_helper(const test::Sandbox& box, std::vector<std::string> wrapper,
                            std::vector<std::pair<std::string, std::string>> env) {
  const auto self = fs::read_symlink("/proc/self/exe").string();
  const auto result_path = box.root() / "window-result.json";
  std::vector<std::string> args(wrapper.begin() + 1, wrapper.end());
  for (auto& a : args)
    if (a == "SELF") a = self;
  Cmd cmd = cmd_with_timeout(cmd_new(wrapper[0], args), 60s);
  cmd.env = std::move(env);
  cmd.env.emplace_back(kHelperResult, result_path.string());
  cmd.env.emplace_back("KEST_TEST_WINDOW_STDOUT", (box.root() / "tool-stdout").string());
  auto outer = proc_run(cmd, Logger{"outer", "outer", std::nullopt});
  WindowRun run;
  if (!outer) {
    ADD_FAILURE() << outer.error().message;
    return run;
  }
  run.outer = *outer;
  EXPECT_EQ(outer->code, 0) << outer->stdout_text << outer->stderr_text;
  auto parsed = json_parse(test::read_file(result_path));
  if (!parsed) ADD_FAILURE() << "no helper result; output: " << outer->stdout_text << outer->stderr_text;
  else run.result = *parsed;
  return run;
}

std::vector<std::string> under_terminal() {
  return {"script", "-qec", shell_quote(fs::read_symlink("/proc/self/exe").string()), "/dev/null"};
}

TEST(ProcRunInWindow, RunsOnTheTerminalWithoutTheNonInteractivePairs) {
  test::Sandbox box;
  const auto seen = box.root() / "seen";
  const std::string script =
      "{ env; [ -t 0 ] && [ -t 1 ] && [ -t 2 ] && echo ALL_STREAMS_ON_A_TERMINAL; } > \"$WINDOW_SEEN\"; "
      "echo window-child-says-hi; exit 7";
  // The outer proc_run gives the helper (the "tool") all eight pairs.
  auto run = run_window_helper(box, under_terminal(),
                               {{"KEST_TEST_WINDOW_SCRIPT", script},
                                {"KEST_TEST_WINDOW_DEADLINE_MS", "60000"},
                                {"KEST_TEST_WINDOW_SET", "NO_COLOR=from-cmd"},
                                {"WINDOW_SEEN", seen.string()}});
  EXPECT_EQ(run.result, (Json{{"code", 7}}));

  const auto seen_text = test::read_file(seen);
  const auto env = parse_env(seen_text);
  EXPECT_NE(seen_text.find("ALL_STREAMS_ON_A_TERMINAL"), std::string::npos);
  for (const auto& [name, value] : NON_INTERACTIVE_ENV) {
    if (std::string_view(name) != "NO_COLOR") {
      EXPECT_EQ(env.count(name), 0u) << name;
    }
  }
  EXPECT_EQ(env.at("NO_COLOR"), "from-cmd");

  // What the child printed reached the terminal, not the tool's output.
  EXPECT_NE(run.outer.stdout_text.find("window-child-says-hi"), std::string::npos);
  EXPECT_EQ(test::read_file(box.root() / "tool-stdout").find("window-child-says-hi"), std::string::npos);

  const auto windows = test::log_events(box, "window");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]["cmd"], proc_display_command(cmd_new("sh", {"-c", script})));
  EXPECT_EQ(windows[0]["exit"], 7);
  EXPECT_TRUE(windows[0]["ms"].is_number_integer());
  EXPECT_EQ(windows[0].size(), 3u);
}

TEST(ProcRunInWindow, StillOpenAtTheDeadlineIsLeftRunning) {
  test::Sandbox box;
  const std::string script = "echo $$ > \"$KEST_TEST_WINDOW_PIDFILE\"; exec sleep 30";
  auto run = run_window_helper(box, under_terminal(),
                               {{"KEST_TEST_WINDOW_SCRIPT", script},
                                {"KEST_TEST_WINDOW_DEADLINE_MS", "300"},
                                {"KEST_TEST_WINDOW_PIDFILE", (box.root() / "window-pid").string()}});
  EXPECT_EQ(run.result, (Json{{"alive", true}, {"code", nullptr}}));
  const auto windows = test::log_events(box, "window");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0], (Json{{"cmd", proc_display_command(cmd_new("sh", {"-c", script}))}, {"still_open", true}}));
}

// The child on the terminal shares the tool's process group: a signal to
// the tool stops the child alone, and the run says so.
TEST(ProcRunInWindow, ASignalStopsTheChildAndTheRunSaysSo) {
  test::Sandbox box;
  const std::string script = "echo $$ > \"$KEST_TEST_WINDOW_PIDFILE\"; kill -s TERM $PPID; exec sleep 300";
  auto run = run_window_helper(box, under_terminal(),
                               {{"KEST_TEST_WINDOW_SCRIPT", script},
                                {"KEST_TEST_WINDOW_DEADLINE_MS", "600000"},
                                {"KEST_TEST_WINDOW_WATCH", "1"},
                                {"KEST_TEST_WINDOW_PIDFILE", (box.root() / "window-pid").string()}});
  const auto display = proc_display_command(cmd_new("sh", {"-c", script}));
  EXPECT_EQ(run.result, (Json{{"alive", false},
                              {"error",
                               {{"code", "E_COMMAND_FAILED"},
                                {"details", {{"interrupted", "SIGTERM"}}},
                                {"message", "`" + display + "` was stopped: kest was interrupted by SIGTERM"}}}}));
  const auto windows = test::log_events(box, "window");
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]["interrupted"], "SIGTERM");
  EXPECT_EQ(windows[0]["exit"], 128 + SIGTERM);
}

TEST(ProcRunInWindow, WithoutATerminalItIsAnIoErrorThatSaysWhatToDo) {
  test::Sandbox box;
  const std::string script = "echo should not run";
  auto run = run_window_helper(box, {"setsid", "-w", "SELF"},
                               {{"KEST_TEST_WINDOW_SCRIPT", script}, {"KEST_TEST_WINDOW_DEADLINE_MS", "60000"}});
  const auto display = proc_display_command(cmd_new("sh", {"-c", script}));
  EXPECT_EQ(run.result,
            (Json{{"error",
                   {{"code", "E_IO"},
                    {"message", "no terminal is available to run `" + display + "`; run it yourself in a terminal"}}}}));
  EXPECT_TRUE(test::log_events(box, "window").empty());
}

TEST(ProcRunInWindow, MissingProgramIsToolMissing) {
  test::Sandbox box;
  auto r = proc_run_in_window(cmd_new("kest-no-such-program", {"login"}), logger_new("login"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::E_TOOL_MISSING);
  EXPECT_EQ(r.error().message, "`kest-no-such-program` is not installed or not on PATH");
  EXPECT_EQ(test::log_events(box, "run"),
            (std::vector<Json>{{{"cmd", "kest-no-such-program login"}, {"error", "not installed"}}}));
}

// ---- proc_open_url_cmd -------------------------------------------------------

TEST(ProcOpenUrl, PlainHttpsUrlsOpenWithXdgOpen) {
  test::Sandbox box;
  for (const std::string url : {"https://", "https://github.com/settings/tokens", "https://example.com/p?q=1=2#frag",
                                "https://a.b/~x-y_z.%20(1)!*+,@[]{}"}) {
    auto cmd = proc_open_url_cmd(url);
    ASSERT_TRUE(cmd) << url;
    EXPECT_EQ(cmd->program, "xdg-open");
    EXPECT_EQ(cmd->args, std::vector<std::string>{url});
    EXPECT_FALSE(cmd->cwd);
    EXPECT_FALSE(cmd->timeout);
  }
  for (const std::string url :
       {"HTTPS://github.com", "http://github.com", "https://a b", "https://a&b", "https://caf\xc3\xa9.example",
        "https:/", "", "https://a\"b", "https://a$b", "https://a'b", "https://a;b", "https://a<b", "https://a>b",
        "https://a\\b", "https://a^b", "https://a`b", "https://a|b", "https://a\tb", "https://a\nb",
        "https://a\x7f", " https://a"}) {
    auto cmd = proc_open_url_cmd(url);
    ASSERT_FALSE(cmd) << url;
    EXPECT_EQ(cmd.error().code, ErrorCode::E_INPUT);
    EXPECT_EQ(cmd.error().message, "refusing to open `" + url + "`: only plain https URLs are opened");
    EXPECT_FALSE(cmd.error().details);
  }

  // The command runs as it stands: the opener gets exactly the URL.
  auto opener = box.install_fake("xdg-open");
  opener.otherwise({});
  const std::string url = "https://github.com/settings/tokens/new?scopes=repo";
  auto out = proc_run(*proc_open_url_cmd(url), logger_new("login"));
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(out->code, 0);
  EXPECT_EQ(opener.argvs(), (std::vector<std::vector<std::string>>{{url}}));
}

}  // namespace
}  // namespace kest
