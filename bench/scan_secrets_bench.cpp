// Whole-process cost of `kest scan-secrets` on generated repositories:
// 1,000, 10,000 and 100,000 small source-like files in a few folders
// (KEST_BENCH_FILES sets another largest number), and two shapes of real
// projects: 200 files (a small package, as express's repository) and 3,000
// files two to six folders deep, most of them small and a few large bundles
// (a JavaScript repository with its fixtures, as vite's). Two floors run in
// the same iterations:
// - listing and reading the same files: `git ls-files -z | xargs -0 cat`;
// - a git-grep-based scan for the same token prefixes, as a peer scanner
//   does it: `git grep -I -n -E <prefixes>` (git's own threads).
// Each iteration runs the floors and kest back to back, so that all see the
// same moment of a busy machine; the median ratio is printed, and kest's wall
// and CPU time (all its threads and the git it runs). With
// KEST_BENCH_BASELINE_KEST naming another kest binary (an older build), that
// one runs in the same iterations too, for a before-and-after comparison of
// wall and CPU time.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "generated_repo.hpp"
#include "redact/redact.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using kest::bench::Repo;
using kest::bench::Shape;

// The token prefixes of the redactor's table and the private-key opening, as
// one extended regular expression (none holds a special character).
std::string prefixes_pattern() {
  std::string pattern;
  for (const auto& rule : kest::TOKEN_RULES) {
    if (!pattern.empty()) pattern += "|";
    pattern += rule.prefix;
  }
  return pattern + "|-----BEGIN ";
}

// Runs one command; its wall time in seconds, and its CPU time into `cpu`.
double timed(const std::vector<std::string>& argv, bool& failed, double* cpu = nullptr, int ok_code = 0,
             int other_ok_code = 0) {
  const auto start = Clock::now();
  const int code = kest::bench::spawn_and_wait(argv, "/dev/null", cpu);
  failed = failed || (code != ok_code && code != other_ok_code);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void paired(benchmark::State& state, const Repo& repo) {
  const std::string name = repo.shape.name;
  const std::string cat = "cd '" + repo.dir.string() + "' && git ls-files -z | xargs -0 cat > /dev/null";
  const std::vector<std::string> grep = {"/usr/bin/git", "-C", repo.dir.string(), "grep", "-I", "-n", "-E", "-e",
                                         prefixes_pattern()};
  const char* baseline = std::getenv("KEST_BENCH_BASELINE_KEST");
  double cat_sum = 0, grep_sum = 0, kest_sum = 0, base_sum = 0, kest_cpu_sum = 0, base_cpu_sum = 0;
  bool failed = false;
  for (auto _ : state) {
    double cpu = 0;
    cat_sum += timed({"/bin/sh", "-c", cat}, failed);
    grep_sum += timed(grep, failed, nullptr, 0, 1);  // 1: nothing found
    if (baseline && *baseline) {
      base_sum += timed({baseline, "scan-secrets", "--dir", repo.dir.string()}, failed, &cpu);
      base_cpu_sum += cpu;
    }
    const double kest_time = timed({KEST_BINARY, "scan-secrets", "--dir", repo.dir.string()}, failed, &cpu);
    kest_sum += kest_time;
    kest_cpu_sum += cpu;
    state.SetIterationTime(kest_time);
    if (failed) {
      kest::bench::fail(state, "a command failed (kest must find the generated repository clean)");
      return;
    }
  }
  if (cat_sum <= 0 || grep_sum <= 0) return;
  const auto ms = [&](double sum) { return sum * 1e3 / static_cast<double>(state.iterations()); };
  kest::bench::keep_ratio("cat " + name, kest_sum / cat_sum);
  kest::bench::keep_ratio("grep " + name, kest_sum / grep_sum);
  kest::bench::keep_ratio("kest ms " + name, ms(kest_sum));
  kest::bench::keep_ratio("kest cpu ms " + name, ms(kest_cpu_sum));
  kest::bench::keep_ratio("grep ms " + name, ms(grep_sum));
  kest::bench::keep_ratio("cat ms " + name, ms(cat_sum));
  if (base_sum > 0 && base_cpu_sum > 0 && kest_cpu_sum > 0) {
    kest::bench::keep_ratio("base grep " + name, base_sum / grep_sum);
    kest::bench::keep_ratio("base cat " + name, base_sum / cat_sum);
    kest::bench::keep_ratio("vs base " + name, kest_sum / base_sum);
    kest::bench::keep_ratio("cpu vs base " + name, kest_cpu_sum / base_cpu_sum);
  }
}

// The numbers of files of the first kind, up to the largest, and then the
// two shapes.
std::vector<Shape> shapes() {
  const std::size_t largest = kest::bench::size_from_env("KEST_BENCH_FILES", 100000);
  std::vector<Shape> out;
  for (const std::size_t n : {1000, 10000, 100000})
    if (n < largest) out.push_back(Shape{std::to_string(n) + " files", n, false});
  out.push_back(Shape{std::to_string(largest) + " files", largest, false});
  out.push_back(Shape{"200 files", 200, false});
  out.push_back(Shape{"3000 nested files", 3000, true});
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::unique_ptr<Repo>> repos;
  for (const Shape& shape : shapes()) {
    std::printf("generating a repository of %s...\n", shape.name.c_str());
    std::fflush(stdout);
    repos.push_back(std::make_unique<Repo>(shape));
    ::setenv("KEST_STATE_DIR", (repos.back()->dir / ".state").c_str(), 1);
  }
  for (const auto& repo : repos) {
    const Repo* r = repo.get();
    // Fewer iterations where one run takes seconds.
    const int iterations = r->shape.files >= 100000 ? 1 : r->shape.files >= 10000 ? 3 : 10;
    kest::bench::register_shape_benchmark("BM_ScanSecrets", r->shape, iterations, 5,
                                          [r](benchmark::State& state) { paired(state, *r); });
  }
  kest::bench::RecordingReporter reporter;
  if (int rc = kest::bench::run_and_report(argc, argv, reporter)) return rc;
  using kest::bench::median_ratio;
  for (const auto& repo : repos) {
    const std::string n = repo->shape.name;
    if (median_ratio("kest ms " + n) <= 0) continue;  // filtered out, or failed
    std::printf("%s: kest %.1f ms (CPU %.1f ms), git grep %.1f ms, git ls-files | xargs cat %.1f ms (medians)\n",
                n.c_str(), median_ratio("kest ms " + n), median_ratio("kest cpu ms " + n), median_ratio("grep ms " + n),
                median_ratio("cat ms " + n));
    kest::bench::print_ratio((n + ": kest scan-secrets vs git grep for the token prefixes").c_str(),
                             median_ratio("grep " + n), 1.0, 1.0);
    kest::bench::print_ratio((n + ": kest scan-secrets vs git ls-files | xargs cat").c_str(), median_ratio("cat " + n),
                             1.0, 2.0);
    if (median_ratio("base grep " + n) > 0) {
      kest::bench::print_ratio((n + ": baseline kest vs git grep").c_str(), median_ratio("base grep " + n), 1.0, 1.0);
      kest::bench::print_ratio((n + ": baseline kest vs git ls-files | xargs cat").c_str(),
                               median_ratio("base cat " + n), 1.0, 2.0);
      kest::bench::print_ratio((n + ": kest vs the baseline kest, wall time (median of paired runs)").c_str(),
                               median_ratio("vs base " + n), 1.0, 1.0);
      kest::bench::print_ratio((n + ": kest vs the baseline kest, CPU time (median of paired runs)").c_str(),
                               median_ratio("cpu vs base " + n), 1.0, 1.0);
    }
  }
  return kest::bench::exit_status();
}
