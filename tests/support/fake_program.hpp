#pragma once
// Fake programs, for the outside tools that cannot run here (gh, uv, winget,
// xdg-open, curl against public registries, cargo publish). One generic
// program (tests/fake_program) is installed under any name into the
// sandbox's bin folder, which is first on PATH, so both proc_run in the test
// process and the kest binary started by a test find it.
//
//   test::Sandbox box;
//   test::FakeProgram gh = box.install_fake("gh");
//   gh.on({"auth", "status", "--json", "hosts"}, {.stdout_text = R"({"hosts":{}})"});
//   gh.on_prefix({"repo", "view"}, {.stderr_text = "not found\n", .code = 1});
//   gh.on({"api", "user"}, {.stdout_text = "{}", .code = 1}, 1);   // answers once; then older rules
//   gh.otherwise({.stderr_text = "unexpected\n", .code = 2});
//   gh.record_env({"GH_TOKEN", "GH_PROMPT_DISABLED"});
//   ... run the code under test ...
//   EXPECT_EQ(gh.argvs(), (std::vector<std::vector<std::string>>{{"auth", "status", "--json", "hosts"}}));
//   EXPECT_EQ(gh.calls()[0].cwd, project_dir);
//   EXPECT_EQ(gh.calls()[0].env.at("GH_PROMPT_DISABLED"), "1");   // std::nullopt when unset
//
// Matching: the NEWEST rule that matches answers (so a fixture can set
// defaults and a test can override them). `on` matches the exact argument
// list, `on_prefix` its leading arguments, `otherwise` any call. A rule given
// `times` answers that many calls and is then passed over. A call that no
// rule answers writes "fake NAME: no answer for: [arg] ..." to stderr and
// exits with 99, so an unexpected command line fails the test visibly.
//
// Reply: `stdout_text` and `stderr_text` are written (any bytes), after
// `sleep_ms`; the exit code is `code` (0..255). With `run` set, the real tool
// named by run[0] (looked up on PATH outside the sandbox's bin folder) is
// started after that output, with the call's environment and working folder,
// and its output and exit code become the answer; `stdin_text`, when set, is
// its standard input. With `echo_stdin`, the program then copies its
// standard input to its standard output piece by piece until the input ends
// (a child that is fed while it runs), and exits with `code`. Words of `run`
// are expanded: "{args}" to all of the call's arguments, "{argN}" to
// argument N (from 0), "{after:FLAG}" to the argument following FLAG.
// Examples:
//   gh.on_prefix({"api"}, {.run = {"jq", "-r", "{after:--jq}"}, .stdin_text = json});  // gh api --jq
//   gh.on_prefix({"repo", "create"}, {.run = {"sh", "-c", script, "sh", "{args}"}});
//   cargo.otherwise(test::fake_passthrough("cargo"));   // added first: every call not faked
//   cargo.on_prefix({"publish"}, {.stdout_text = "..."});  // later, so it wins; the rest reach real cargo
//
// Every call is recorded (in call order): its exact argument vector (any
// bytes), its working folder (as getcwd reports it), and the environment
// names given to record_env (value, or none when unset). State lives in files under
// sandbox.root()/fakes/NAME, so copies of a FakeProgram share it.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kest::test {

// Members carry initializers so that designated initializers may leave any out.
struct FakeReply {
  std::string stdout_text{};
  std::string stderr_text{};
  int code = 0;
  int sleep_ms = 0;
  std::vector<std::string> run{};  // a real tool that finishes the answer
  std::optional<std::string> stdin_text{};
  bool echo_stdin = false;  // after the output, copy standard input to standard output as it arrives
};

struct FakeCall {
  std::vector<std::string> args;  // without the program name
  std::filesystem::path cwd;
  std::map<std::string, std::optional<std::string>> env;  // the recorded names only
};

class FakeProgram {
 public:
  // Use Sandbox::install_fake; this only attaches to installed state.
  FakeProgram(std::string name, std::filesystem::path data_dir, std::filesystem::path program);

  const std::string& name() const { return name_; }
  // The installed program (in the sandbox's bin folder).
  const std::filesystem::path& path() const { return program_; }

  FakeProgram& on(std::vector<std::string> args, FakeReply reply, long times = -1);
  FakeProgram& on_prefix(std::vector<std::string> prefix, FakeReply reply, long times = -1);
  FakeProgram& otherwise(FakeReply reply, long times = -1);

  // Environment names whose values every later call records.
  FakeProgram& record_env(std::vector<std::string> names);

  std::vector<FakeCall> calls() const;
  std::vector<std::vector<std::string>> argvs() const;
  // Forgets the calls recorded so far (the rules stay).
  void clear_calls() const;

  // Whether a call of this fake is still running (a zombie waiting for its
  // parent counts as ended), after waiting up to a minute for one that was
  // just killed to end.
  bool still_running() const;

 private:
  void add_rule(int match, std::vector<std::string> args, FakeReply reply, long times);

  std::string name_;
  std::filesystem::path dir_;
  std::filesystem::path program_;
};

// A reply that hands the call on, unchanged, to the real program `name`.
FakeReply fake_passthrough(const std::string& name);

// Installs the fake program as `name` in `bin_dir`, with its state in
// `data_dir`; replaces an earlier fake of that name (rules and calls reset).
FakeProgram install_fake_program(const std::string& name, const std::filesystem::path& bin_dir,
                                 const std::filesystem::path& data_dir);

}  // namespace kest::test
