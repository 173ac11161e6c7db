// Cost of the package inspection's own work on an npm package of about 5,000
// files (the packer's listing, the package-file and junk passes and the secret
// scan) against `npm pack --dry-run --json` alone on the same package, in the
// same run. The registry's publish dry run is left out on both sides: it is
// the packer's cost again, not the inspection's.

#include <filesystem>

#include "bench_util.hpp"
#include "npm_bench_package.hpp"
#include "log/log.hpp"
#include "proc/proc.hpp"
#include "registry/npm/npm_registry.hpp"
#include "steps/package_inspection.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 5000;

const kest::bench::NpmBenchPackage& package() {
  static const kest::bench::NpmBenchPackage p(kFiles);
  return p;
}

void BM_NpmPackAlone(benchmark::State& state) {
  const kest::Logger logger = kest::logger_new("inspect");
  const kest::Cmd pack = kest::npm_registry().pack_plan(package().root()).front();
  for (auto _ : state) {
    auto out = kest::proc_run(pack, logger);
    if (!out || !out->succeeded()) {
      kest::bench::fail(state, "npm pack failed");
      break;
    }
  }
}
BENCHMARK(BM_NpmPackAlone)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_InspectPackageFiles(benchmark::State& state) {
  const kest::StepContext ctx{package().root(), kest::logger_new("inspect"), false, false};
  for (auto _ : state) {
    auto inspection = kest::inspect_package_files(kest::npm_registry(), package().root(), ctx);
    if (!inspection || (*inspection)["file_count"] != kFiles) {
      kest::bench::fail(state, "the inspection failed or missed files");
      break;
    }
  }
}
BENCHMARK(BM_InspectPackageFiles)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  kest::bench::RecordingReporter reporter;
  if (int rc = kest::bench::run_and_report(argc, argv, reporter)) return rc;
  kest::bench::print_ratio("package inspection (listing, junk, secret scan) vs npm pack --dry-run --json (medians)",
                           reporter.time_of("BM_InspectPackageFiles"), reporter.time_of("BM_NpmPackAlone"), 1.3);
  return kest::bench::exit_status();
}
