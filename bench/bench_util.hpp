#pragma once
// Shared pieces of the benchmarks: a reporter that keeps each run's time per
// iteration so that main can print ratios against a baseline measured in the
// same run. Benchmarks print; nothing here asserts on time.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace kest::bench {

class RecordingReporter : public ::benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate || !seconds_.count(name)) seconds_[name] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Time per iteration of a benchmark, in the reporter's time unit.
  double time_of(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

inline int run_and_report(int argc, char** argv, RecordingReporter& reporter) {
  ::benchmark::Initialize(&argc, argv);
  if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ::benchmark::RunSpecifiedBenchmarks(&reporter);
  ::benchmark::Shutdown();
  return 0;
}

// Ratios of paired runs (kest and its floor run back to back in one
// iteration, so that both see the same moment of a busy machine), kept per
// repetition under a label; their median is what a benchmark prints.
inline std::map<std::string, std::vector<double>>& paired_ratios() {
  static std::map<std::string, std::vector<double>> ratios;
  return ratios;
}

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double median_ratio(const std::string& label) {
  const auto it = paired_ratios().find(label);
  return it == paired_ratios().end() ? 0 : median(it->second);
}

// A size from the environment, for running a benchmark smaller than its
// default; the default when unset or not a positive number.
inline std::size_t size_from_env(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  return end && *end == '\0' && value > 0 ? static_cast<std::size_t>(value) : fallback;
}

// Ordinary source text: this project's own sources, repeated to `size`
// bytes, starting `offset` bytes into them.
inline std::string ordinary_text(std::size_t size, std::size_t offset = 0) {
  static const std::string sources = [] {
    std::string all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(KEST_SOURCE_DIR "/src")) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }();
  std::string out;
  out.reserve(size + sources.size());
  out.append(sources, offset % sources.size());
  while (out.size() < size) out += sources;
  out.resize(size);
  return out;
}

// One line of repeated "sk-" prefixes: each one a candidate whose run is far
// too long.
inline std::string repeated_prefix_line(std::size_t size) {
  std::string out;
  out.reserve(size + 3);
  while (out.size() < size) out += "sk-";
  out.resize(size);
  return out;
}

inline void print_ratio(const char* label, double numerator, double denominator, double goal) {
  if (denominator <= 0) return;
  const double ratio = numerator / denominator;
  std::printf("%s: %.2fx (goal: at most %.1fx)%s\n", label, ratio, goal, ratio <= goal ? "" : "  ** above goal **");
}

// Whole-process runs: starts argv[0] (a path) with standard input from
// `stdin_path` and standard output and error to the null device, waits, and
// returns the exit code (-1 when it cannot start).
inline int spawn_and_wait(const std::vector<std::string>& argv, const char* stdin_path = "/dev/null") {
  std::vector<char*> raw;
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, stdin_path, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Prints how much a command costs over a baseline, in milliseconds and as a
// ratio; times are per iteration in milliseconds.
inline void print_over(const char* label, double ms, double baseline_ms, double goal_ms) {
  if (baseline_ms <= 0) return;
  const double over = ms - baseline_ms;
  std::printf("%s: %.2f ms over the baseline (%.2fx; goal: at most %.1f ms over)%s\n", label, over, ms / baseline_ms,
              goal_ms, over <= goal_ms ? "" : "  ** above goal **");
}

// Hook events on disk, for whole-process runs of `kest hook pre-tool-use`:
// one that the hook denies and one that it allows. A deny writes a log line,
// so the state folder is a throw-away one beside them.
struct HookEventFiles {
  std::filesystem::path dir;
  std::string deny, allow;
  HookEventFiles() {
    dir = std::filesystem::temp_directory_path() / ("kest-hook-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    deny = (dir / "deny.json").string();
    allow = (dir / "allow.json").string();
    std::ofstream(deny) << R"({"session_id":"s","hook_event_name":"PreToolUse","tool_name":"Bash",)"
                       << R"("tool_input":{"command":"cd proj && kest publish","description":"Publish"}})";
    std::ofstream(allow) << R"({"session_id":"s","hook_event_name":"PreToolUse","tool_name":"Bash",)"
                         << R"("tool_input":{"command":"git status --short && npm test","description":"Check"}})";
    ::setenv("KEST_STATE_DIR", (dir / "state").c_str(), 1);
  }
  ~HookEventFiles() { std::filesystem::remove_all(dir); }
};

inline const HookEventFiles& hook_event_files() {
  static const HookEventFiles files;
  return files;
}

}  // namespace kest::bench
