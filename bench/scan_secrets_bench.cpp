// Whole-process cost of `kest scan-secrets` on generated repositories of
// 1,000, 10,000 and 100,000 small source-like files (KEST_BENCH_FILES sets
// another largest size), against two floors run in the same iterations:
// - listing and reading the same files: `git ls-files -z | xargs -0 cat`;
// - a git-grep-based scan for the same token prefixes, as a peer scanner
//   does it: `git grep -I -n -E <prefixes>` (git's own threads).
// Each iteration runs the floors and kest back to back, so that all see the
// same moment of a busy machine; the median ratio is printed. With
// KEST_BENCH_BASELINE_KEST naming another kest binary (an older build), that
// one runs in the same iterations too, for a before-and-after comparison.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "bench_util.hpp"
#include "redact/redact.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string source_like(std::mt19937& rng) {
  static const char* lines[] = {
      "#include <string>\n", "namespace demo {\n", "  const std::string name = \"value\";\n",
      "  for (int i = 0; i < count; ++i) total += items[i].size();\n", "  // see the design notes\n",
      "  return process(request, config, session);\n", "}\n", "fn main() { println!(\"hello\"); }\n",
      "def handler(event, context):\n    return {\"status\": 200}\n", "export function sum(a, b) { return a + b; }\n",
      "  let token_count = config.get('max_tokens');\n", "  password_hint = \"ask the admin\"\n"};
  std::string out;
  const int n = 20 + static_cast<int>(rng() % 60);
  for (int i = 0; i < n; ++i) out += lines[rng() % (sizeof lines / sizeof *lines)];
  return out;
}

struct Repo {
  fs::path dir;
  std::size_t files;
  explicit Repo(std::size_t n) : files(n) {
    dir = fs::temp_directory_path() / ("kest-scan-bench-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::mt19937 rng(7);
    const std::size_t folders = std::max<std::size_t>(1, n / 100);
    for (std::size_t i = 0; i < n; ++i) {
      const auto sub = dir / ("pkg" + std::to_string(i % folders)) / ("mod" + std::to_string(i % 7));
      fs::create_directories(sub);
      std::ofstream(sub / ("file" + std::to_string(i) + ".src")) << source_like(rng);
    }
    std::ofstream(dir / ".gitignore") << ".state/\n";
    const std::string q = "'" + dir.string() + "'";
    kest::bench::spawn_and_wait({"/bin/sh", "-c",
                                 "cd " + q + " && git init -q && git add -A && git -c user.name=b -c user.email=b@b "
                                 "commit -qm bench"});
  }
  ~Repo() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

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

double timed(const std::vector<std::string>& argv, bool& failed, int ok_code = 0, int other_ok_code = 0) {
  const auto start = Clock::now();
  const int code = kest::bench::spawn_and_wait(argv);
  failed = failed || (code != ok_code && code != other_ok_code);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void paired(benchmark::State& state, const Repo& repo) {
  const std::string size = std::to_string(repo.files);
  const std::string cat = "cd '" + repo.dir.string() + "' && git ls-files -z | xargs -0 cat > /dev/null";
  const std::vector<std::string> grep = {"/usr/bin/git", "-C", repo.dir.string(), "grep", "-I", "-n", "-E", "-e",
                                         prefixes_pattern()};
  const char* baseline = std::getenv("KEST_BENCH_BASELINE_KEST");
  double cat_sum = 0, grep_sum = 0, kest_sum = 0, base_sum = 0;
  bool failed = false;
  for (auto _ : state) {
    cat_sum += timed({"/bin/sh", "-c", cat}, failed);
    grep_sum += timed(grep, failed, 0, 1);  // 1: nothing found
    if (baseline && *baseline) base_sum += timed({baseline, "scan-secrets", "--dir", repo.dir.string()}, failed);
    const double kest_time = timed({KEST_BINARY, "scan-secrets", "--dir", repo.dir.string()}, failed);
    kest_sum += kest_time;
    state.SetIterationTime(kest_time);
    if (failed) {
      kest::bench::fail(state, "a command failed (kest must find the generated repository clean)");
      return;
    }
  }
  if (cat_sum <= 0 || grep_sum <= 0) return;
  kest::bench::keep_ratio("cat " + size, kest_sum / cat_sum);
  kest::bench::keep_ratio("grep " + size, kest_sum / grep_sum);
  kest::bench::keep_ratio("kest ms " + size, kest_sum * 1e3 / static_cast<double>(state.iterations()));
  kest::bench::keep_ratio("grep ms " + size, grep_sum * 1e3 / static_cast<double>(state.iterations()));
  kest::bench::keep_ratio("cat ms " + size, cat_sum * 1e3 / static_cast<double>(state.iterations()));
  if (base_sum > 0) {
    kest::bench::keep_ratio("base grep " + size, base_sum / grep_sum);
    kest::bench::keep_ratio("base cat " + size, base_sum / cat_sum);
  }
}

std::vector<std::size_t> sizes() {
  const std::size_t largest = kest::bench::size_from_env("KEST_BENCH_FILES", 100000);
  std::vector<std::size_t> out;
  for (const std::size_t n : {1000, 10000, 100000})
    if (n < largest) out.push_back(n);
  out.push_back(largest);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::unique_ptr<Repo>> repos;
  for (const std::size_t n : sizes()) {
    std::printf("generating a repository of %zu files...\n", n);
    std::fflush(stdout);
    repos.push_back(std::make_unique<Repo>(n));
    ::setenv("KEST_STATE_DIR", (repos.back()->dir / ".state").c_str(), 1);
  }
  for (const auto& repo : repos) {
    const Repo* r = repo.get();
    // Fewer iterations where one run takes seconds.
    const int iterations = r->files >= 100000 ? 1 : r->files >= 10000 ? 3 : 10;
    benchmark::RegisterBenchmark(("BM_ScanSecrets/" + std::to_string(r->files)).c_str(),
                                 [r](benchmark::State& state) { paired(state, *r); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(iterations)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
  }
  kest::bench::RecordingReporter reporter;
  if (int rc = kest::bench::run_and_report(argc, argv, reporter)) return rc;
  using kest::bench::median_ratio;
  for (const auto& repo : repos) {
    const std::string n = std::to_string(repo->files);
    if (median_ratio("kest ms " + n) <= 0) continue;  // filtered out, or failed
    std::printf("%s files: kest %.1f ms, git grep %.1f ms, git ls-files | xargs cat %.1f ms (medians)\n", n.c_str(),
                median_ratio("kest ms " + n), median_ratio("grep ms " + n), median_ratio("cat ms " + n));
    kest::bench::print_ratio((n + " files: kest scan-secrets vs git grep for the token prefixes").c_str(),
                             median_ratio("grep " + n), 1.0, 1.0);
    kest::bench::print_ratio((n + " files: kest scan-secrets vs git ls-files | xargs cat").c_str(),
                             median_ratio("cat " + n), 1.0, 2.0);
    if (median_ratio("base grep " + n) > 0) {
      kest::bench::print_ratio((n + " files: baseline kest vs git grep").c_str(), median_ratio("base grep " + n), 1.0,
                               1.0);
      kest::bench::print_ratio((n + " files: baseline kest vs git ls-files | xargs cat").c_str(),
                               median_ratio("base cat " + n), 1.0, 2.0);
    }
  }
  return kest::bench::exit_status();
}
