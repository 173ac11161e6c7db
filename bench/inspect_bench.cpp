// Cost of the package inspection's own work on an npm package of about 5,000
// files (the packer's listing, the package-file and junk passes and the secret
// scan) against `npm pack --dry-run --json` alone on the same package, in the
// same run. The registry's publish dry run is left out on both sides: it is
// the packer's cost again, not the inspection's.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "bench_util.hpp"
#include "log/log.hpp"
#include "proc/proc.hpp"
#include "registry/npm/npm_registry.hpp"
#include "steps/package_inspection.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 5000;

std::string module_like(std::mt19937& rng) {
  static const char* lines[] = {
      "'use strict';\n", "const path = require('path');\n", "function sum(a, b) { return a + b; }\n",
      "  for (let i = 0; i < items.length; ++i) total += items[i].size;\n", "// see the design notes\n",
      "  return handler(request, options, session);\n", "}\n", "module.exports = { sum };\n",
      "const config = { name: 'value', retries: 3 };\n", "export function read(file) { return fs.readFileSync(file); }\n"};
  std::string out;
  const int n = 40 + static_cast<int>(rng() % 80);
  for (int i = 0; i < n; ++i) out += lines[rng() % (sizeof lines / sizeof *lines)];
  return out;
}

struct Package {
  fs::path dir;
  Package() {
    dir = fs::temp_directory_path() / ("kest-inspect-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "pkg");
    std::ofstream(dir / "pkg" / "package.json") << R"({"name":"bench-pkg","version":"1.0.0","main":"lib/index.js"})";
    std::mt19937 rng(11);
    for (int i = 1; i < kFiles; ++i) {
      const auto sub = dir / "pkg" / "lib" / ("mod" + std::to_string(i % 100));
      fs::create_directories(sub);
      std::ofstream(sub / ("file" + std::to_string(i) + ".js")) << module_like(rng);
    }
    // Offline, quiet, with its own cache, and logging like a real run.
    ::setenv("npm_config_offline", "true", 1);
    ::setenv("npm_config_audit", "false", 1);
    ::setenv("npm_config_fund", "false", 1);
    ::setenv("npm_config_update_notifier", "false", 1);
    ::setenv("npm_config_cache", (dir / "npm-cache").c_str(), 1);
    ::setenv("npm_config_userconfig", (dir / "npmrc").c_str(), 1);
    ::setenv("KEST_STATE_DIR", (dir / "state").c_str(), 1);
  }
  ~Package() { fs::remove_all(dir); }
  fs::path root() const { return dir / "pkg"; }
};

const Package& package() {
  static const Package p;
  return p;
}

void BM_NpmPackAlone(benchmark::State& state) {
  const kest::Logger logger = kest::logger_new("inspect");
  const kest::Cmd pack = kest::npm_registry().pack_plan(package().root()).front();
  for (auto _ : state) {
    auto out = kest::proc_run(pack, logger);
    if (!out || !out->succeeded()) {
      state.SkipWithError("npm pack failed");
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
      state.SkipWithError("the inspection failed or missed files");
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
  return 0;
}
