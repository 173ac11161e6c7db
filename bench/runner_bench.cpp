// Whole-process cost of the hook, which an agent calls before every shell
// command it runs, and of `kest --help`, against /bin/true in the same run.

#include "bench_util.hpp"

namespace {

const kest::bench::HookEventFiles& files() { return kest::bench::hook_event_files(); }

// Each iteration is one whole process, start to exit. Any exit code but 0 ends the benchmark as
// failed, so the hook has to exit with 0 for the deny event as well as for the allow event.
void run(benchmark::State& state, const std::vector<std::string>& argv, const char* stdin_path) {
  for (auto _ : state) {
    if (kest::bench::spawn_and_wait(argv, stdin_path) != 0) {
      kest::bench::fail(state, "the command failed");
      break;
    }
  }
}

// The floor gets the deny event as its standard input although /bin/true has no use for it, so
// that it is started the same way as BM_HookDeny.
void BM_True(benchmark::State& state) { run(state, {"/bin/true"}, files().deny.c_str()); }
void BM_HookDeny(benchmark::State& state) { run(state, {KEST_BINARY, "hook", "pre-tool-use"}, files().deny.c_str()); }
void BM_HookAllow(benchmark::State& state) { run(state, {KEST_BINARY, "hook", "pre-tool-use"}, files().allow.c_str()); }
void BM_Help(benchmark::State& state) { run(state, {KEST_BINARY, "--help"}, "/dev/null"); }

// The four registrations share one unit and one repetition count; keep them alike, since main sets
// the other three times against this one.
BENCHMARK(BM_True)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_HookDeny)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_HookAllow)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_Help)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  kest::bench::RecordingReporter reporter;
  if (int rc = kest::bench::run_and_report(argc, argv, reporter)) return rc;
  // One base serves all three comparisons, so a disturbed /bin/true run shifts them together.
  const double base = reporter.time_of("BM_True");
  kest::bench::print_over("hook, deny event (median)", reporter.time_of("BM_HookDeny"), base, 2.0);
  kest::bench::print_over("hook, allow event (median)", reporter.time_of("BM_HookAllow"), base, 2.0);
  kest::bench::print_over("kest --help (median)", reporter.time_of("BM_Help"), base, 2.0);
  return kest::bench::exit_status();
}
