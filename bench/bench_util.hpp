#pragma once
// Shared pieces of the benchmarks: a reporter that keeps each run's time per
// iteration so that main can print ratios against a baseline measured in the
// same run. Benchmarks print; nothing here asserts on time.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "redact/redact.hpp"
#include "secrets/secrets.hpp"

extern char** environ;

namespace kest::bench {

// What the benchmarks of one program recorded: the ratios kept per label,
// which benchmark kept each, and which benchmarks had a run fail. A failed
// benchmark gives no figure, and the program exits non-zero (exit_status).
struct Outcomes {
  std::map<std::string, std::vector<double>> ratios;
  std::map<std::string, std::string> owner;  // label -> the benchmark that kept it
  std::set<std::string> failed;              // benchmarks with a failed run
  // Recorded since the library last reported a benchmark: they belong to
  // the next one it reports.
  std::vector<std::string> labels_unreported;
  bool failure_unreported = false;
  bool any_failed = false;
};

inline Outcomes& outcomes() {
  static Outcomes o;
  return o;
}

// The one way a benchmark reports that a run went wrong (a command failed, a
// result was not the expected one). The library leaves a failed repetition
// out of the aggregates it reports, so the failure is recorded here too.
inline void fail(::benchmark::State& state, const char* why) {
  outcomes().failure_unreported = true;
  outcomes().any_failed = true;
  state.SkipWithError(why);
}

// Keeps one repetition's ratio (or other figure) under a label.
inline void keep_ratio(const std::string& label, double value) {
  outcomes().ratios[label].push_back(value);
  outcomes().labels_unreported.push_back(label);
}

// Keeps each run's time per iteration so that main can print ratios against
// a baseline measured in the same run, and gives each failure and label
// recorded while a benchmark ran to that benchmark: the library reports a
// benchmark once all its repetitions are done, before it runs the next one
// (unless asked to interleave repetitions at random, which these programs
// are not run with).
class RecordingReporter : public ::benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    Outcomes& o = outcomes();
    for (const auto& run : runs) {
      const std::string name = run.run_name.function_name;
      if (o.failure_unreported || run.error_occurred) {
        o.failed.insert(name);
        o.any_failed = true;
      }
      for (const auto& label : o.labels_unreported) o.owner[label] = name;
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      if (run.run_type == Run::RT_Aggregate || !seconds_.count(name)) seconds_[name] = run.GetAdjustedRealTime();
    }
    o.failure_unreported = false;
    o.labels_unreported.clear();
    ConsoleReporter::ReportRuns(runs);
  }
  // Time per iteration of a benchmark, in the reporter's time unit; 0 when
  // it did not run or a run of it failed.
  double time_of(const std::string& name) const {
    if (outcomes().failed.count(name)) return 0.0;
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> seconds_;
};

// Arguments the benchmark library does not know are an error (1).
inline int run_and_report(int argc, char** argv, RecordingReporter& reporter) {
  ::benchmark::Initialize(&argc, argv);
  if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ::benchmark::RunSpecifiedBenchmarks(&reporter);
  ::benchmark::Shutdown();
  return 0;
}

// What main returns once it has printed its figures: 1, naming them, when a
// benchmark failed; 0 otherwise.
inline int exit_status() {
  const Outcomes& o = outcomes();
  if (!o.any_failed) return 0;
  std::string names;
  for (const auto& name : o.failed) names += (names.empty() ? "" : ", ") + name;
  std::printf("failed: %s; no figure is printed for a failed benchmark\n",
              names.empty() ? "a benchmark" : names.c_str());
  return 1;
}

// Ratios of paired runs (kest and its floor run back to back in one
// iteration, so that both see the same moment of a busy machine), kept per
// repetition under a label with keep_ratio; their median is what a benchmark
// prints.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median of a label's figures; 0 when none was kept or the benchmark
// that kept them failed.
inline double median_ratio(const std::string& label) {
  const Outcomes& o = outcomes();
  const auto it = o.ratios.find(label);
  if (it == o.ratios.end()) return 0;
  const auto owner = o.owner.find(label);
  if (o.any_failed && (owner == o.owner.end() || o.failed.count(owner->second))) return 0;
  return median(it->second);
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

// Ordinary source text, generated: lines shaped like C++, Rust, Python,
// JavaScript and JSON sources, with the quotes, assignments and keywords
// ("token", "password", "secret") that send the scanner down its slower
// roads, and nothing secret-shaped. Made up rather than cut from this
// project's sources, which hold secret-shaped lines of their own (test keys'
// boundary lines, token prefixes). Deterministic: the same text on every
// machine.
namespace ordinary {

// Lines by weight: how often one comes compared with the others. A quote
// after an assignment, and more so after a keyword, costs the scanner a
// closer look; they come about as often as in this project's sources.
struct Form {
  int weight;
  const char* text;
};
inline constexpr Form kLines[] = {
    {4, "#include <{h}>"},
    {2, "namespace {a} {"},
    {2, "}  // namespace {a}"},
    {8, ""},
    {4, "struct {T} {"},
    {6, "  std::vector<{T}> {a};"},
    {6, "  std::size_t {a} = {n};"},
    {1, "  const std::string {a} = \"{w}\";"},
    {6, "  for (std::size_t {a} = 0; {a} < {b}.size(); ++{a}) {c} += {b}[{a}].{c}();"},
    {6, "  if ({a}.empty()) return {b};"},
    {6, "  return {a}({b}, {c});"},
    {8, "  // The {w} {w} is {w} before the {w} {w}: {w} {w} {w}."},
    {6, "  {a}.{b} = {c} + {n};"},
    {8, "}"},
    {4, "  auto {a} = std::make_unique<{T}>({b}, {n});"},
    {4, "  std::printf(\"{w} %zu {w}\\n\", {a}.size());"},
    {4, "fn {a}(&self, {b}: usize) -> Option<{T}> {"},
    {4, "    let {a} = self.{b}.get({n})?;"},
    {2, "    let {a}_token_count = {b}.get(\"{w}_tokens\");"},
    {4, "    println!(\"{w} {{}}\", {a});"},
    {4, "def {a}({b}, {c}):"},
    {2, "    return {\"{w}\": {b}, \"{w}\": {n}}"},
    {1, "    {a} = \"{w}-{w}\""},
    {1, "    password_hint = \"ask the {w}\""},
    {1, "    secret_name = '{w}_{w}_{w}'"},
    {4, "export function {a}({b}, {c}) { return {b} + {c}; }"},
    {2, "const {a} = require('{w}');"},
    {1, "  {a}: '{w}',"},
    {2, "import { {a} } from './{w}.js';"},
    {1, "    \"{a}\": \"^{n}.{n}.{n}\","},
};

// Lower-case words: none ends in, or is, the start of a token prefix.
inline constexpr const char* kWords[] = {
    "count",  "index", "value", "buffer", "request", "config",  "session", "result", "offset", "length",
    "name",   "path",  "entry", "items",  "total",   "size",    "limit",   "reader", "writer", "stream",
    "status", "first", "last",  "node",   "tree",    "parent",  "child",   "table",  "row",    "column",
    "line",   "text",  "state", "option", "flag",    "handler", "module",  "target", "source", "event",
    "queue",  "cache", "view",  "range",  "block",   "chunk",   "field",   "record", "header", "body",
    "level",  "depth", "width", "height", "scale",   "frame",   "layer",   "group",  "label",  "title",
};

inline constexpr const char* kHeaders[] = {"string", "vector", "map", "cstdio", "algorithm", "memory", "optional"};

template <std::size_t N>
const char* pick(std::mt19937_64& rng, const char* const (&list)[N]) {
  return list[rng() % N];
}

inline std::string line(std::mt19937_64& rng) {
  const std::string a = pick(rng, kWords), b = std::string(pick(rng, kWords)) + "_" + pick(rng, kWords),
                    c = pick(rng, kWords);
  static const int total_weight = [] {
    int sum = 0;
    for (const Form& f : kLines) sum += f.weight;
    return sum;
  }();
  int at = static_cast<int>(rng() % static_cast<std::uint64_t>(total_weight));
  const Form* chosen = kLines;
  while (at >= chosen->weight) at -= (chosen++)->weight;
  const std::string_view form = chosen->text;
  std::string out;
  for (std::size_t i = 0; i < form.size(); ++i) {
    // "{x}" is a slot; any other brace is the code's own.
    const char slot = form[i] == '{' && i + 2 < form.size() && form[i + 2] == '}' ? form[i + 1] : '\0';
    std::string value;
    switch (slot) {
      case 'a': value = a; break;
      case 'b': value = b; break;
      case 'c': value = c; break;
      case 'w': value = pick(rng, kWords); break;
      case 'n': value = std::to_string(rng() % 1000); break;
      case 'h': value = pick(rng, kHeaders); break;
      case 'T':
        value = pick(rng, kWords);
        value[0] = static_cast<char>(value[0] - 'a' + 'A');
        break;
      default: out += form[i]; continue;
    }
    out += value;
    i += 2;
  }
  return out + "\n";
}

// 4 MiB of lines, checked once: neither the span finder nor the scanner
// finds anything in them, or the benchmark stops.
inline const std::string& corpus() {
  static const std::string text = [] {
    std::mt19937_64 rng(20240601);
    std::string all;
    while (all.size() < (std::size_t{4} << 20)) all += line(rng);
    kest::FindingList findings;
    kest::secrets_scan_text(all, "ordinary.cpp", findings);
    if (!kest::redact_find_spans(all).empty() || !findings.empty()) {
      std::fprintf(stderr, "the generated ordinary text holds something secret-shaped\n");
      std::exit(2);
    }
    return all;
  }();
  return text;
}

}  // namespace ordinary

// `size` bytes of ordinary text, from the first line start at or after
// `offset` into it. Every line is one that was checked: the text runs on
// from line start to line start, and a last line cut short is blanked (a
// token rule that wants an exact length could match a cut run).
inline std::string ordinary_text(std::size_t size, std::size_t offset = 0) {
  const std::string& lines = ordinary::corpus();
  std::size_t from = offset % lines.size();
  if (from > 0) from = lines.find('\n', from - 1) + 1;  // the corpus ends in a line end
  std::string out;
  out.reserve(size + lines.size());
  out.append(lines, from % lines.size());
  while (out.size() < size) out += lines;
  out.resize(size);
  const std::size_t last = out.rfind('\n');
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(last == std::string::npos ? 0 : last + 1), out.end(), ' ');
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

// Figures of 0 are missing ones (a benchmark filtered out or failed): no
// ratio is printed from them.
inline void print_ratio(const char* label, double numerator, double denominator, double goal) {
  if (numerator <= 0 || denominator <= 0) return;
  const double ratio = numerator / denominator;
  std::printf("%s: %.2fx (goal: at most %.1fx)%s\n", label, ratio, goal, ratio <= goal ? "" : "  ** above goal **");
}

// Whole-process runs: starts argv[0] (a path) with standard input from
// `stdin_path` and standard output and error to the null device, waits, and
// returns the exit code (-1 when it cannot start). `cpu_seconds`, when given,
// gets the CPU time the process and its children took (user and system, all
// their threads).
inline int spawn_and_wait(const std::vector<std::string>& argv, const char* stdin_path = "/dev/null",
                          double* cpu_seconds = nullptr) {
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
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  if (cpu_seconds) *cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Prints how much a command costs over a baseline, in milliseconds and as a
// ratio; times are per iteration in milliseconds.
inline void print_over(const char* label, double ms, double baseline_ms, double goal_ms) {
  if (ms <= 0 || baseline_ms <= 0) return;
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
