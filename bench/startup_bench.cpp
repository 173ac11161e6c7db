// Whole-process start-up cost of the hook as a ratio to /bin/true. The hook
// runs before every shell command an agent runs, so what matters is the
// process as a whole: loading, start-up, reading the event, answering, exit.
// Each iteration runs /bin/true and then the hook with the same event on
// standard input, so both see the same moment of a busy machine; the ratio
// of the two sums is kept per repetition and the median is printed.

#include <chrono>

#include "bench_util.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const kest::bench::HookEventFiles& events() { return kest::bench::hook_event_files(); }

double run_once(const std::vector<std::string>& argv, const std::string& input, bool& failed) {
  const auto start = Clock::now();
  failed = failed || kest::bench::spawn_and_wait(argv, input.c_str()) != 0;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void paired(benchmark::State& state, const std::string& label, const std::string& input) {
  const std::vector<std::string> truth = {"/bin/true"};
  const std::vector<std::string> hook = {KEST_BINARY, "hook", "pre-tool-use"};
  double true_sum = 0, hook_sum = 0;
  bool failed = false;
  for (auto _ : state) {
    true_sum += run_once(truth, input, failed);
    const double hook_time = run_once(hook, input, failed);
    hook_sum += hook_time;
    state.SetIterationTime(hook_time);
    if (failed) {
      kest::bench::fail(state, "a command failed");
      return;
    }
  }
  if (true_sum > 0) {
    kest::bench::keep_ratio(label, hook_sum / true_sum);
    state.counters["ratio_to_true"] = hook_sum / true_sum;
  }
}

void BM_HookAllowVsTrue(benchmark::State& state) { paired(state, "allow", events().allow); }
void BM_HookDenyVsTrue(benchmark::State& state) { paired(state, "deny", events().deny); }

BENCHMARK(BM_HookAllowVsTrue)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_HookDenyVsTrue)->UseManualTime()->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  kest::bench::RecordingReporter reporter;
  if (int rc = kest::bench::run_and_report(argc, argv, reporter)) return rc;
  for (const char* event : {"allow", "deny"}) {
    const double ratio = kest::bench::median_ratio(event);
    if (ratio <= 0) continue;
    const std::string label = std::string("kest hook, ") + event + " event, to /bin/true (median of paired runs)";
    kest::bench::print_ratio(label.c_str(), ratio, 1.0, 1.2);
  }
  return kest::bench::exit_status();
}
