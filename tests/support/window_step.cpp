/*
 * Runs a given body in a second copy of the test binary and brings its outcome back as JSON.
 * run_window_step starts that copy under `script` with two environment variables set; in the copy,
 * the registered environment's SetUp finds the first variable, calls the body, writes the result
 * file and ends the process before a test starts. Without that variable SetUp returns at once, so
 * ordinary runs go on to their tests.
 */
#include "support/window_step.hpp"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "log/log.hpp"
#include "proc/proc.hpp"
#include "support/sandbox.hpp"

namespace kest::test {

namespace {

using namespace std::chrono_literals;

class WindowStepEnvironment : public ::testing::Environment {
 public:
  WindowStepEnvironment(const char* result_env, const char* pidfile_env, std::function<Result<Json>()> run)
      : result_env_(result_env), pidfile_env_(pidfile_env), run_(std::move(run)) {}

  void SetUp() override {
    const char* result_path = std::getenv(result_env_);
    if (!result_path) return;
    Json result = Json::object();
    auto done = run_();
    if (done) result["data"] = *done;
    else result["error"] = error_to_json(done.error());
    // The window was left running; end it now that its state has been seen.
    const std::filesystem::path pidfile(std::getenv(pidfile_env_));
    std::string pid;
    // The window may write its process id late, so the file is read up to 500 times, 10 ms apart,
    // about 5 s in all.
    for (int i = 0; i < 500 && (pid = read_file(pidfile)).empty(); ++i) std::this_thread::sleep_for(10ms);
    // Signal 0 delivers nothing and only asks whether the process exists, so this must come before
    // the SIGKILL.
    result["window_was_running"] = !pid.empty() && ::kill(std::atoi(pid.c_str()), 0) == 0;
    if (!pid.empty()) ::kill(std::atoi(pid.c_str()), SIGKILL);
    // The temporary stream closes at the end of this statement; _Exit runs no destructors and
    // would lose buffered text.
    std::ofstream(result_path) << json_dump_compact(result);
    std::fflush(nullptr);
    // The status is 0 even when the body failed, since the failure travels in the file.
    std::_Exit(0);
  }

 private:
  const char* result_env_;
  const char* pidfile_env_;
  std::function<Result<Json>()> run_;
};

}  // namespace

bool register_window_step(const char* result_env, const char* pidfile_env, std::function<Result<Json>()> run) {
  ::testing::AddGlobalTestEnvironment(new WindowStepEnvironment(result_env, pidfile_env, std::move(run)));
  return true;
}

Json run_window_step(const char* result_env, const char* pidfile_env, const std::filesystem::path& scratch,
                     const std::filesystem::path& cwd, std::vector<std::pair<std::string, std::string>> extra_env) {
  // Resolved here because in a child process /proc/self would name that child.
  const auto self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto result_path = scratch / "window-step-result.json";
  Cmd cmd = cmd_with_timeout(cmd_new("script", {"-qec", "exec '" + self + "'", "/dev/null"}), 60s);
  cmd.cwd = cwd;
  cmd.env = {{"SHELL", "/bin/sh"},
             {result_env, result_path.string()},
             {pidfile_env, (scratch / "window-pid").string()}};
  for (auto& pair : extra_env) cmd.env.push_back(std::move(pair));
  auto outer = proc_run(cmd, Logger{"outer", "outer", std::nullopt});
  EXPECT_TRUE(outer && outer->succeeded()) << (outer ? outer->stdout_text + outer->stderr_text : outer.error().message);
  auto parsed = json_parse(read_file(result_path));
  EXPECT_TRUE(parsed) << "no helper result";
  return parsed ? *parsed : Json();
}

}  // namespace kest::test
