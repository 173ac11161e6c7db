// Cost of proc_run for a child that ends at once (/bin/true) against a bare
// spawn-and-wait of the same program: the runner's pipes, environment, poll
// loop and bookkeeping must not add the 25 ms poll interval to a quick child.

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>

#include "bench_util.hpp"
#include "proc/proc.hpp"

extern char** environ;

namespace {

constexpr const char* kTrue = "/bin/true";

void BM_BareSpawnAndWait(benchmark::State& state) {
  char* argv[] = {const_cast<char*>(kTrue), nullptr};
  for (auto _ : state) {
    pid_t pid;
    if (::posix_spawn(&pid, kTrue, nullptr, nullptr, argv, environ) != 0) {
      kest::bench::fail(state, "cannot start /bin/true");
      break;
    }
    int status;
    ::waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_BareSpawnAndWait)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ProcRunTrue(benchmark::State& state) {
  const kest::Logger logger{"bench", "bench", std::nullopt};
  const kest::Cmd cmd = kest::cmd_new(kTrue, {});
  for (auto _ : state) {
    auto out = kest::proc_run(cmd, logger);
    if (!out || out->code != 0) {
      kest::bench::fail(state, "proc_run of /bin/true failed");
      break;
    }
  }
}
BENCHMARK(BM_ProcRunTrue)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  kest::bench::RecordingReporter reporter;
  if (int rc = kest::bench::run_and_report(argc, argv, reporter)) return rc;
  kest::bench::print_ratio("proc_run of /bin/true vs bare spawn-and-wait (medians)", reporter.time_of("BM_ProcRunTrue"),
                           reporter.time_of("BM_BareSpawnAndWait"), 1.5);
  return kest::bench::exit_status();
}
