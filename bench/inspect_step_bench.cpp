// `kest inspect` as a user runs it, on a generated npm package of 1,000
// files, against its floor: one `npm pack --dry-run --json` of the same
// package (npm packing it once is what any inspection must wait for). Runs
// in pairs, alternating which goes first, so that both see the same moment
// of a busy machine; prints the median times and the median of the paired
// ratios. KEST_BENCH_ROUNDS sets the number of pairs (default 9);
// KEST_BENCH_COMPARE names another kest binary (an earlier build), timed in
// the same rounds, for a before/after figure measured side by side.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "npm_bench_package.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 1000;

struct Timed {
  std::string label;
  std::vector<std::string> argv;
  std::vector<double> ms;
  std::vector<double> ratios;  // against the floor of the same round
};

// The run's wall time; none when it failed (named on standard error).
std::optional<double> run_ms(const std::vector<std::string>& argv) {
  const auto start = Clock::now();
  const int rc = kest::bench::spawn_and_wait(argv);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (rc != 0) {
    std::fprintf(stderr, "%s exited with %d; no figure is printed\n", argv[0].c_str(), rc);
    return std::nullopt;
  }
  return ms;
}

}  // namespace

int main() {
  const kest::bench::NpmBenchPackage package(kFiles);
  const std::size_t rounds = kest::bench::size_from_env("KEST_BENCH_ROUNDS", 9);
  Timed floor{"npm pack --dry-run --json (floor)",
              {"/usr/bin/env", "npm", "pack", "--dry-run", "--json", "--ignore-scripts"}, {}, {}};
  const std::string root = package.root().string();
  std::vector<Timed> kests = {{"kest inspect", {KEST_BINARY, "inspect", "--dir", root}, {}, {}}};
  if (const char* other = std::getenv("KEST_BENCH_COMPARE"); other && *other)
    kests.push_back({"kest inspect (KEST_BENCH_COMPARE)", {other, "inspect", "--dir", root}, {}, {}});

  // npm packs the folder it runs in, as kest runs it.
  std::error_code ec;
  fs::current_path(package.root(), ec);
  if (ec) return 1;

  // One untimed round: npm's cache and the file system warm up, and a
  // failing inspection stops the benchmark before it prints a figure. A
  // failed run ends main by returning, so that the package's folder goes.
  if (!run_ms(floor.argv)) return 1;
  for (const auto& k : kests)
    if (!run_ms(k.argv)) return 1;

  for (std::size_t round = 0; round < rounds; ++round) {
    std::vector<double> kest_ms(kests.size());
    std::optional<double> floor_ms;
    // Alternate: the floor first in even rounds, last in odd ones, and the
    // kest binaries in turn.
    if (round % 2 == 0 && !(floor_ms = run_ms(floor.argv))) return 1;
    for (std::size_t i = 0; i < kests.size(); ++i) {
      const std::size_t k = (i + round) % kests.size();
      const auto ms = run_ms(kests[k].argv);
      if (!ms) return 1;
      kest_ms[k] = *ms;
    }
    if (round % 2 == 1 && !(floor_ms = run_ms(floor.argv))) return 1;
    floor.ms.push_back(*floor_ms);
    for (std::size_t k = 0; k < kests.size(); ++k) {
      kests[k].ms.push_back(kest_ms[k]);
      kests[k].ratios.push_back(kest_ms[k] / *floor_ms);
    }
  }

  std::printf("npm package of %d files, %zu paired rounds (medians)\n", kFiles, rounds);
  std::printf("  %-40s %8.0f ms\n", floor.label.c_str(), kest::bench::median(floor.ms));
  for (const auto& k : kests) {
    const double ratio = kest::bench::median(k.ratios);
    std::printf("  %-40s %8.0f ms  %.2fx the floor (goal: at most 1.2x)%s\n", k.label.c_str(),
                kest::bench::median(k.ms), ratio, ratio <= 1.2 ? "" : "  ** above goal **");
  }
  return 0;
}
