// The Windows child layer under proc_run: the command line each argument
// travels through and comes back from unchanged, both output pipes read to
// their end, the kill at the deadline (with whatever the child started),
// program lookup with .exe and .cmd names, and the console window.

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/null_device.hpp"
#include "proc/proc.hpp"
#include "proc/spawn_win.hpp"
#include "support/sandbox.hpp"
#include "support/test_platform.hpp"
#include "support/text_lines.hpp"
#include "support/wine.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

Logger quiet_logger() { return Logger{"test", "test", std::nullopt}; }

CmdOutput run(Cmd cmd) {
  auto out = proc_run(cmd, quiet_logger());
  if (!out) ADD_FAILURE() << proc_display_command(cmd) << ": " << out.error().message;
  return out ? *out : CmdOutput{};
}

// Whether a process whose program file is called `exe_name` is running.
bool process_running(const std::wstring& exe_name) {
  const HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  bool found = false;
  for (BOOL more = ::Process32FirstW(snap, &entry); more && !found; more = ::Process32NextW(snap, &entry))
    found = ::lstrcmpiW(entry.szExeFile, exe_name.c_str()) == 0;
  ::CloseHandle(snap);
  return found;
}

// Every argument reaches the child exactly: the child is the fake program,
// whose C run-time splits its UTF-16 command line as every Windows program's
// does, and which records what it got as UTF-8.
TEST(ChildWin, ArgumentsRoundTripThroughTheCommandLine) {
  test::Sandbox box;
  auto recorder = box.install_fake("recorder");
  recorder.otherwise({.stdout_text = "ok"});
  const std::vector<Args> calls = {
      {},
      {""},
      {"", "", ""},
      {"plain", "two words", "  leading and trailing  ", "tab\there", "line\nfeed"},
      {"say \"hi\"", "\"", "\"\"", "\"quoted\"", "a\\\"b", "a\\\\\"b"},
      {"trailing\\", "trailing\\\\", "with space\\", "C:\\Program Files\\kest\\", "\\\\server\\share\\"},
      {"back\\slash", "a\\\\b", "\\", "\\\\", "\\\"", " \\ "},
      {"%PATH%", "!bang!", "^caret", "a&b", "a|b", "<in>", "semi;colon", "'single'"},
      {"caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "emoji \xF0\x9F\x8E\x89", "\xC3\x9F\"\\"},
      {"--flag=value with space", "-x", "--", "-"},
  };
  for (const auto& args : calls) {
    const auto out = run(cmd_new("recorder", args));
    EXPECT_EQ(out.code, 0) << out.stderr_text;
    EXPECT_EQ(out.stdout_text, "ok");
  }
  const auto got = recorder.argvs();
  ASSERT_EQ(got.size(), calls.size());
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(got[i], calls[i]) << "call " << i;
}

// A program given by path is used as that path, also with spaces and
// non-ASCII names in it; the working folder reaches the child likewise.
TEST(ChildWin, ProgramPathsAndWorkingFoldersWithSpacesAndNonAscii) {
  test::Sandbox box;
  auto recorder = box.install_fake("recorder");
  recorder.otherwise({});
  const fs::path folder = box.root() / test::path_from_utf8("dir with space \xC3\xA9\xE6\x97\xA5");
  fs::create_directories(folder);
  const fs::path copy = folder / "recorder copy.exe";
  fs::copy_file(recorder.path(), copy);
  fs::copy_file(fs::path(recorder.path().native() + L".data"), fs::path(copy.native() + L".data"));

  auto out = run(cmd_with_cwd(cmd_new(test::path_to_utf8(copy), {"x y"}), folder));
  EXPECT_EQ(out.code, 0) << out.stderr_text;
  const auto calls = recorder.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (Args{"x y"}));
  EXPECT_EQ(fs::weakly_canonical(calls[0].cwd), fs::weakly_canonical(folder));
}

TEST(ChildWin, BothPipesAreReadToTheirEnd) {
  test::Sandbox box;
  auto noisy = box.install_fake("noisy");
  // Each far larger than a pipe's buffer: a runner that read one pipe to its
  // end before the other would leave the child blocked on the other.
  std::string out_text, err_text;
  for (int i = 0; out_text.size() < 3'000'000; ++i) out_text += "out line " + std::to_string(i) + "\n";
  for (int i = 0; err_text.size() < 2'000'000; ++i) err_text += "err line " + std::to_string(i) + "\n";
  noisy.on({"both"}, {.stdout_text = out_text, .stderr_text = err_text, .code = 7});
  // Bytes that are not UTF-8 are kept as written.
  const std::string raw("\xFF\xFE\x00\x01\r\n", 6);
  noisy.on({"raw"}, {.stdout_text = raw});

  const auto both = run(cmd_new("noisy", {"both"}));
  EXPECT_EQ(both.code, 7);
  EXPECT_FALSE(both.timed_out);
  EXPECT_EQ(both.stdout_text.size(), out_text.size());
  EXPECT_TRUE(both.stdout_text == out_text);
  EXPECT_EQ(both.stderr_text.size(), err_text.size());
  EXPECT_TRUE(both.stderr_text == err_text);

  const auto bytes = run(cmd_new("noisy", {"raw"}));
  EXPECT_EQ(bytes.stdout_raw(), raw);

  // Past what a run keeps, both pipes are still drained to their end, and
  // each keeps its beginning and its end.
  Cmd kept = cmd_new("noisy", {"both"});
  kept.output_kept = std::size_t{1} << 20;
  const auto cut = run(kept);
  EXPECT_EQ(cut.code, 7);
  EXPECT_TRUE(cut.stdout_cut);
  EXPECT_TRUE(cut.stderr_cut);
  EXPECT_LE(cut.stdout_text.size(), kept.output_kept + 64);
  EXPECT_TRUE(cut.stdout_text.starts_with("out line 0\n"));
  EXPECT_TRUE(cut.stdout_text.ends_with(out_text.substr(out_text.rfind('\n', out_text.size() - 2) + 1)));
  EXPECT_TRUE(cut.stderr_text.starts_with("err line 0\n"));
  EXPECT_TRUE(cut.stderr_text.ends_with(err_text.substr(err_text.rfind('\n', err_text.size() - 2) + 1)));
}

TEST(ChildWin, ExitCodesComeBackWhole) {
  test::Sandbox box;
  auto exits = box.install_fake("exits");
  for (int code : {0, 1, 3, 99, 255}) exits.on({std::to_string(code)}, {.code = code});
  for (int code : {0, 1, 3, 99, 255}) {
    const auto out = run(cmd_new("exits", {std::to_string(code)}));
    EXPECT_EQ(out.code, code);
    EXPECT_FALSE(out.timed_out);
  }
}

// At the deadline the child is killed with exit code 1, and so is the
// grandchild it started, which holds the output pipes open: the run returns
// with what was written before the kill.
TEST(ChildWin, DeadlineKillsTheChildAndItsChildren) {
  test::Sandbox box;
  // The grandchild is a real program to the parent: a fake outside the
  // sandbox's bin folder, on PATH after it.
  const fs::path more_bin = box.root() / "more-bin";
  fs::create_directories(more_bin);
  const std::string grandchild_name = "kestgrandchild" + std::to_string(test::test_process_id());
  auto grandchild = test::install_fake_program(grandchild_name, more_bin, box.root() / "fakes" / grandchild_name);
  grandchild.otherwise({.stdout_text = "grandchild woke\n", .sleep_ms = 600'000});
  box.set_env("PATH", *test::get_env_var("PATH") + ";" + test::path_to_utf8(more_bin));
  auto parent = box.install_fake("parent");
  parent.otherwise({.stdout_text = "parent started\n", .run = {grandchild_name, "{args}"}});

  // The deadline must come after the grandchild has started, which on a
  // loaded machine may take longer than any fixed time: a run whose deadline
  // came first (no call recorded) is tried again with twice the time.
  CmdOutput out;
  for (auto deadline = std::chrono::milliseconds(3000); deadline <= std::chrono::minutes(2); deadline *= 2) {
    grandchild.clear_calls();
    out = run(cmd_with_timeout(cmd_new("parent", {"wait"}), deadline));
    if (!grandchild.argvs().empty()) break;
  }
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.code, 1);
  EXPECT_EQ(out.stdout_text, "parent started\n");
  // The grandchild was started (its call is recorded) and is gone: the kill
  // reaches it; ending takes the system a moment (on a loaded machine a
  // long one: the bound only ends a wait for one that was never killed).
  EXPECT_EQ(grandchild.argvs(), (std::vector<Args>{{"wait"}}));
  const std::wstring exe = test::path_from_utf8(grandchild_name + ".exe").native();
  bool running = process_running(exe);
  for (int i = 0; running && i < 1200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    running = process_running(exe);
  }
  EXPECT_FALSE(running) << "the grandchild outlived the kill";
}

// The job that holds a child ends what is in it with its last handle: when
// kest ends, however it ends (its console closed past the system's wait,
// or killed), nothing it started runs on.
TEST(ChildWin, AChildsJobEndsItWithItsLastHandle) {
  test::Sandbox box;
  auto sleeper = box.install_fake("sleeper");
  sleeper.otherwise({.sleep_ms = 600'000});
  Handle job = child::make_child_job();
  ASSERT_TRUE(job);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::wstring line = L"sleeper";
  ASSERT_TRUE(::CreateProcessW(sleeper.path().c_str(), line.data(), nullptr, nullptr, FALSE,
                               CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &si, &pi));
  Handle process(pi.hProcess);
  Handle thread(pi.hThread);
  ASSERT_TRUE(::AssignProcessToJobObject(job.get(), process.get()));
  ::ResumeThread(thread.get());
  for (int i = 0; i < 2000 && sleeper.argvs().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(sleeper.argvs().size(), 1u);

  job.reset();
  EXPECT_FALSE(sleeper.still_running());
}

TEST(ChildWin, AMissingProgramIsTheToolMissingRoad) {
  test::Sandbox box;
  for (const std::string program : {"kest-no-such-tool", "kest-no-such-tool.exe", "kest-no-such-tool.cmd"}) {
    auto out = proc_run(cmd_new(program, {"--version"}), quiet_logger());
    ASSERT_FALSE(out) << program;
    EXPECT_EQ(out.error().code, ErrorCode::E_TOOL_MISSING) << program;
    EXPECT_EQ(out.error().message, "`" + program + "` is not installed or not on PATH");
  }
  // A missing path too.
  const auto path = test::path_to_utf8(box.root() / "nowhere" / "tool.exe");
  auto by_path = proc_run(cmd_new(path, {}), quiet_logger());
  ASSERT_FALSE(by_path);
  EXPECT_EQ(by_path.error().code, ErrorCode::E_TOOL_MISSING);
  // A missing working folder is an I/O failure, never "not installed".
  box.install_fake("present").otherwise({});
  auto bad_cwd = proc_run(cmd_with_cwd(cmd_new("present", {}), box.root() / "no-such-folder"), quiet_logger());
  ASSERT_FALSE(bad_cwd);
  EXPECT_EQ(bad_cwd.error().code, ErrorCode::E_IO);
  EXPECT_TRUE(bad_cwd.error().message.starts_with("cannot start `present`: ")) << bad_cwd.error().message;
}

// A program that is there but that Windows will not start (here: no
// program at all) is an error naming it and why, logged as a run; never
// "not installed", never a "no".
TEST(ChildWin, AProgramThatCannotStartIsNamedAndLogged) {
  test::Sandbox box;
  const auto tool = box.bin_dir() / "kest-tool.exe";
  box.write_file(tool, "not a program\r\n");
  const Logger logger = logger_new("checks");
  auto out = proc_run(cmd_new("kest-tool", {"--version"}), logger);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, ErrorCode::E_IO);
  const std::string why = test::path_to_utf8(tool) +
                          " is not a program this system can run (a wrong format, or made for another system)";
  EXPECT_EQ(out.error().message, "cannot start `kest-tool --version`: " + why +
                                     "; repair or remove it, or put a working `kest-tool` first on PATH");
  auto asked = proc_run_first_line(cmd_new("kest-tool", {"--version"}), logger);
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().message, out.error().message);
  const auto runs = test::log_events(box, "run");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0],
            (Json{{"cmd", "kest-tool --version"}, {"cwd", nullptr}, {"error", "cannot start"}, {"reason", why}}));
}

// npm and other tools come as .cmd files on Windows (npm.cmd): named with
// their extension, run through cmd.exe, and their arguments reach the program
// the script starts. Characters that cmd.exe would act on stay text.
void expect_script_passes(const std::vector<Args>& calls) {
  test::Sandbox box;
  auto impl = box.install_fake("tool-impl");
  impl.otherwise({.stdout_text = "from the script\n"});
  box.write_file("bin/tool.cmd", "@\"%~dp0tool-impl.exe\" %*\r\n");
  box.write_file("bin/tool.bat", "@\"%~dp0tool-impl.exe\" %*\r\n");
  for (const auto& args : calls) {
    for (const std::string program : {"tool.cmd", "tool.bat"}) {
      impl.clear_calls();
      auto out = proc_run(cmd_with_cwd(cmd_new(program, args), box.root()), quiet_logger());
      if (!out) {
        // Refusing an argument that cmd.exe cannot carry safely is sound;
        // running something else is not.
        EXPECT_NE(out.error().code, ErrorCode::E_TOOL_MISSING) << program;
        EXPECT_TRUE(impl.calls().empty());
        continue;
      }
      EXPECT_EQ(out->code, 0) << program << ": " << out->stderr_text;
      EXPECT_EQ(out->stdout_text, "from the script\n") << program;
      EXPECT_EQ(impl.argvs(), (std::vector<Args>{args})) << program;
    }
  }
  EXPECT_FALSE(fs::exists(box.root() / "injected.txt"));
  // The bare name means tool.exe, never the script.
  auto bare = proc_run(cmd_new("tool", {}), quiet_logger());
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().code, ErrorCode::E_TOOL_MISSING);
}

TEST(ChildWin, CmdScriptsRunThroughCmdExe) {
  expect_script_passes({
      {"pack", "--dry-run", "--json"},
      {"two words", "", "C:\\with space\\", "trailing\\"},
      {"a&echo injected", "b|echo injected", "c>injected.txt", "^x", "(y)", "\"q\"", "!bang!", "caf\xC3\xA9"},
  });
}

TEST(ChildWin, CmdScriptsKeepPercentSigns) {
  KEST_SKIP_UNDER_WINE("wine's cmd.exe expands variables again inside a batch file's %*");
  expect_script_passes({{"%PATH%", "100%", "%%", "%cd:~,%"}});
}

// The child's standard input is the NUL device: a reader ends at once.
TEST(ChildWin, StandardInputIsTheNullDevice) {
  test::Sandbox box;
  EXPECT_EQ(null_device_path(), "NUL");
  // findstr reads its standard input to the end; from a console or an open
  // pipe it would wait until the deadline.
  auto out = run(cmd_with_timeout(cmd_new("findstr.exe", {"x"}), std::chrono::seconds(60)));
  EXPECT_FALSE(out.timed_out);
  EXPECT_EQ(out.stdout_text, "");
}

// An interactive run gets a console window of its own, which needs a
// desktop to show it on.
TEST(ChildWin, WindowRunGivesTheExitCode) {
  KEST_SKIP_UNDER_WINE("no console window can open without a display");
  test::Sandbox box;
  auto tool = box.install_fake("tool");
  tool.otherwise({.code = 5});
  auto code = proc_run_in_window(cmd_new("tool", {"login", "two words"}), quiet_logger(),
                                 WindowWait{std::chrono::seconds(60), std::chrono::milliseconds(50)});
  ASSERT_TRUE(code) << code.error().message;
  EXPECT_EQ(*code, 5);
  EXPECT_EQ(tool.argvs(), (std::vector<Args>{{"login", "two words"}}));
}

}  // namespace
}  // namespace kest
