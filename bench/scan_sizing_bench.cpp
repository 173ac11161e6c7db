// How many threads the tree scan is given, on small trees: a tree of 1,000
// source files and one of 611 files shaped as an npm install of express
// (mostly small files, some of tens of kilobytes, a rare bundle), read from
// the page cache. The scan as it shares its files out (kSecretsScanPace)
// runs paired with the same scan started on all threads at once
// (kParallelEager), and with the scan on one thread for reference; the order
// alternates between iterations. A small tree is where a sizing that holds
// threads back costs the most wall time, so a ratio above 1 here is the
// sizing slipping back. Figures are medians of paired runs, wall time and
// CPU time (every thread of this process).

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "generated_repo.hpp"
#include "secrets/secrets.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kest::bench::Repo;
using kest::bench::Shape;

// One thread for the whole list.
constexpr kest::ParallelPace kOneThread{std::numeric_limits<std::size_t>::max()};

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Tree {
  std::unique_ptr<Repo> repo;
  std::vector<std::string> paths;
};

struct Timed {
  double wall = 0, cpu = 0;
};

// One scan with `pace`, added to `sum`; false when its report is not the
// clean one of every file.
bool scan(const Tree& tree, const kest::ParallelPace& pace, Timed& sum) {
  const double cpu_start = cpu_seconds();
  const auto start = Clock::now();
  const kest::ScanReport report = kest::secrets_scan_listed(tree.repo->dir, tree.paths, pace);
  sum.wall += std::chrono::duration<double>(Clock::now() - start).count();
  sum.cpu += cpu_seconds() - cpu_start;
  return report.files_scanned == tree.paths.size() && report.findings.empty() && report.skipped.empty();
}

void paired(benchmark::State& state, const Tree& tree) {
  const std::string name = tree.repo->shape.name;
  Timed sized, eager, one;
  bool ok = scan(tree, kest::kSecretsScanPace, sized) && scan(tree, kest::kParallelEager, eager);  // warm-up
  sized = eager = Timed{};
  bool first = true;
  for (auto _ : state) {
    const double before = sized.wall;
    // Neither always goes first.
    if (first) {
      ok = ok && scan(tree, kest::kSecretsScanPace, sized) && scan(tree, kest::kParallelEager, eager);
    } else {
      ok = ok && scan(tree, kest::kParallelEager, eager) && scan(tree, kest::kSecretsScanPace, sized);
    }
    ok = ok && scan(tree, kOneThread, one);
    first = !first;
    if (!ok) {
      kest::bench::fail(state, "a scan did not find the generated tree clean");
      return;
    }
    state.SetIterationTime(sized.wall - before);
  }
  if (eager.wall <= 0 || eager.cpu <= 0 || one.wall <= 0) return;
  const auto ms = [&](double sum) { return sum * 1e3 / static_cast<double>(state.iterations()); };
  kest::bench::keep_ratio("wall " + name, sized.wall / eager.wall);
  kest::bench::keep_ratio("cpu " + name, sized.cpu / eager.cpu);
  kest::bench::keep_ratio("eager vs one " + name, eager.wall / one.wall);
  kest::bench::keep_ratio("sized ms " + name, ms(sized.wall));
  kest::bench::keep_ratio("sized cpu ms " + name, ms(sized.cpu));
  kest::bench::keep_ratio("eager ms " + name, ms(eager.wall));
  kest::bench::keep_ratio("eager cpu ms " + name, ms(eager.cpu));
  kest::bench::keep_ratio("one ms " + name, ms(one.wall));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Tree> trees;
  for (const Shape& shape : {Shape{"1000 files", 1000, false}, Shape{"611 nested files", 611, true}}) {
    std::printf("generating a repository of %s...\n", shape.name.c_str());
    std::fflush(stdout);
    Tree tree;
    tree.repo = std::make_unique<Repo>(shape);
    tree.paths = kest::bench::repo_files(*tree.repo);
    trees.push_back(std::move(tree));
  }
  for (const Tree& tree : trees)
    kest::bench::register_shape_benchmark("BM_ScanSizing", tree.repo->shape, 40, 7,
                                          [&tree](benchmark::State& state) { paired(state, tree); });
  kest::bench::RecordingReporter reporter;
  if (int rc = kest::bench::run_and_report(argc, argv, reporter)) return rc;
  using kest::bench::median_ratio;
  for (const Tree& tree : trees) {
    const std::string n = tree.repo->shape.name;
    if (median_ratio("sized ms " + n) <= 0) continue;  // filtered out, or failed
    std::printf(
        "%s: as sized %.2f ms (CPU %.2f ms), all threads at once %.2f ms (CPU %.2f ms), one thread %.2f ms "
        "(medians)\n",
        n.c_str(), median_ratio("sized ms " + n), median_ratio("sized cpu ms " + n), median_ratio("eager ms " + n),
        median_ratio("eager cpu ms " + n), median_ratio("one ms " + n));
    kest::bench::print_ratio((n + ": the scan as sized vs started on all threads at once, wall time").c_str(),
                             median_ratio("wall " + n), 1.0, 1.1);
    kest::bench::print_ratio((n + ": the scan as sized vs started on all threads at once, CPU time").c_str(),
                             median_ratio("cpu " + n), 1.0, 1.1);
    std::printf("%s: all threads at once vs one thread, wall time: %.2fx\n", n.c_str(),
                median_ratio("eager vs one " + n));
  }
  return kest::bench::exit_status();
}
