#include "support/run_kest.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "platform/fd_posix.hpp"
#include "proc/proc.hpp"
#include "support/sandbox.hpp"

namespace kest::test {

namespace {

enum class Terminal { inherited, pseudo, none };

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A file in the temporary folder for this run's redirections.
std::filesystem::path scratch_file(const char* what) {
  static int counter = 0;
  return std::filesystem::temp_directory_path() /
         ("kest-" + std::string(what) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
}

KestRun run_kest_under(Terminal terminal, const std::vector<std::string>& args, const KestOptions& options) {
  std::vector<std::filesystem::path> scratch;
  std::optional<std::filesystem::path> stdin_file;
  // A FIFO that the test holds open for writing itself: kest's reads wait.
  Fd held_writer;
  if (options.stdin_held_open) {
    stdin_file = scratch.emplace_back(scratch_file("stdin"));
    EXPECT_EQ(::mkfifo(stdin_file->c_str(), 0600), 0);
    held_writer = Fd(::open(stdin_file->c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_TRUE(held_writer);
  } else if (options.stdin_text) {
    stdin_file = scratch.emplace_back(scratch_file("stdin"));
    std::ofstream(*stdin_file, std::ios::binary) << *options.stdin_text;
  }
  Cmd cmd;
  std::optional<std::filesystem::path> out_file, err_file;
  if (terminal == Terminal::pseudo) {
    // script runs one shell line; kest's own output goes to files.
    out_file = scratch.emplace_back(scratch_file("stdout"));
    err_file = scratch.emplace_back(scratch_file("stderr"));
    std::string line = "exec";
    for (const auto& w : options.wrapper) line += " " + shell_quote(w);
    line += " " + shell_quote(KEST_BINARY);
    for (const auto& a : args) line += " " + shell_quote(a);
    if (stdin_file) line += " < " + shell_quote(stdin_file->string());
    line += " > " + shell_quote(out_file->string()) + " 2> " + shell_quote(err_file->string());
    cmd = cmd_new("script", {"-qec", line, "/dev/null"});
    cmd.env.emplace_back("SHELL", "/bin/sh");
  } else {
    // A shell only redirects standard input; the arguments reach kest as they are.
    std::vector<std::string> argv = {"-c", "exec \"$0\" \"$@\" < \"$KEST_TEST_STDIN\""};
    argv.insert(argv.end(), options.wrapper.begin(), options.wrapper.end());
    argv.push_back(KEST_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    cmd = cmd_new("/bin/sh", argv);  // a path: tests may empty PATH
    if (terminal == Terminal::none) {
      argv.insert(argv.begin(), {"-w", "/bin/sh"});
      cmd = cmd_new("/usr/bin/setsid", argv);
    }
    cmd.env.emplace_back("KEST_TEST_STDIN", stdin_file ? stdin_file->string() : "/dev/null");
  }
  if (options.cwd) cmd.cwd = *options.cwd;
  // Long enough for a publish through real npm on a busy machine; it only
  // has to end a run that hangs.
  cmd.timeout = std::chrono::seconds(300);
  const Logger quiet{"test", "test", std::nullopt};
  auto out = proc_run(cmd, quiet);
  KestRun run;
  EXPECT_TRUE(out) << (out ? "" : out.error().message);
  if (out) {
    // The child also saw the eight non-interactive pairs; kest itself does
    // not depend on them.
    run.code = out->code.value_or(-1);
    if (out_file) {
      run.stdout_text = read_file(*out_file);
      run.stderr_text = read_file(*err_file);
      run.terminal_text = out->stdout_text;
    } else {
      run.stdout_text = out->stdout_text;
      run.stderr_text = out->stderr_text;
    }
  }
  std::error_code ec;
  for (const auto& path : scratch) std::filesystem::remove(path, ec);
  return run;
}

}  // namespace

KestRun run_kest(const std::vector<std::string>& args, const KestOptions& options) {
  return run_kest_under(Terminal::inherited, args, options);
}

KestRun run_kest_on_terminal(const std::vector<std::string>& args, const KestOptions& options) {
  return run_kest_under(Terminal::pseudo, args, options);
}

KestRun run_kest_without_terminal(const std::vector<std::string>& args, const KestOptions& options) {
  return run_kest_under(Terminal::none, args, options);
}

std::vector<std::pair<int, std::string>> stop_signals() {
  return {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
}

KestRun run_kest_signalled(const std::vector<std::string>& args, const std::function<bool()>& ready, int signal,
                           const KestOptions& options) {
  // kest keeps the id of the shell that the run starts in a group of its
  // own: the shell writes it, then becomes kest.
  const auto pid_file = scratch_file("pid");
  KestOptions started = options;
  started.wrapper.insert(
      started.wrapper.begin(),
      {"/bin/sh", "-c", "echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\" && exec \"$@\"", pid_file.string()});
  auto run = std::async(std::launch::async, [&] { return run_kest(args, started); });
  // Only a bound on a run that never gets there: the test fails then.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  bool ended_first = false;
  while (!(std::filesystem::exists(pid_file) && ready())) {
    if (run.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready ||
        std::chrono::steady_clock::now() >= give_up) {
      ended_first = true;
      break;
    }
  }
  const long pid = std::atol(read_file(pid_file).c_str());
  if (!ended_first && pid > 0) ::kill(static_cast<pid_t>(-pid), signal);
  else ADD_FAILURE() << "kest ended before it was ready to be stopped, or never got there";
  KestRun done = run.get();
  std::error_code ec;
  std::filesystem::remove(pid_file, ec);
  return done;
}

}  // namespace kest::test
