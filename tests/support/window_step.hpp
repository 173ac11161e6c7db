#pragma once
// A step's window run in a test: the binary waits 900 s for a window, so the
// test binary starts itself again on a pseudo-terminal (under `script`), and
// the copy runs the step's execute body with a short wait and writes its
// outcome to a file instead of running tests.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "output/error.hpp"
#include "util/json.hpp"

namespace kest::test {

// The copy's side. Registered once per test file: when the variable
// `result_env` is set, `run` is called instead of the tests, and its outcome
// goes to that file as {"data"} or {"error"}, with "window_was_running": the
// window whose process id the fake wrote to the file named by `pidfile_env`
// was still running when the step returned. That window is then killed.
bool register_window_step(const char* result_env, const char* pidfile_env, std::function<Result<Json>()> run);

// The test's side: starts this test binary on a pseudo-terminal in `cwd`
// with `result_env` pointing at a result file, `pidfile_env` at a pid file
// under `scratch`, and the extra variables; returns the copy's outcome.
Json run_window_step(const char* result_env, const char* pidfile_env, const std::filesystem::path& scratch,
                     const std::filesystem::path& cwd,
                     std::vector<std::pair<std::string, std::string>> extra_env = {});

}  // namespace kest::test
