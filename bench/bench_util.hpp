#pragma once
// Shared pieces of the benchmarks: a reporter that keeps each run's time per
// iteration so that main can print ratios against a baseline measured in the
// same run. Benchmarks print; nothing here asserts on time.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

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

inline void print_ratio(const char* label, double numerator, double denominator, double goal) {
  if (denominator <= 0) return;
  const double ratio = numerator / denominator;
  std::printf("%s: %.2fx (goal: at most %.1fx)%s\n", label, ratio, goal, ratio <= goal ? "" : "  ** above goal **");
}

}  // namespace kest::bench
