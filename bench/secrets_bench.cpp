// Speed of the secret scanner on large text, against floors measured in the
// same iterations:
// - 1 GiB of 2 MiB files of generated source-like text, one in 64 with a
//   token line (KEST_BENCH_BYTES sets another total)
//   under the system temporary folder, read from the page cache: secrets_scan
//   as a user gets it, and the same files read and scanned on one thread,
//   each against merely reading the files (open, read, close; one thread);
// - the per-text scan of a 2 MiB line of repeated "sk-" prefixes (each one a
//   candidate whose run is too long) against 2 MiB of ordinary text, in
//   thread CPU time.
// Each iteration runs kest's part and its floor back to back, so that both
// see the same moment of a busy machine; the median ratio is printed.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "platform/process_info.hpp"
#include "platform/read_file.hpp"
#include "secrets/secrets.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileBytes = kest::kSecretsMaxFileBytes;  // the largest file the scanner reads
constexpr std::size_t kTokenEvery = 64;                           // one file in this many holds a token line

using kest::bench::ordinary_text;
using kest::bench::repeated_prefix_line;

struct Tree {
  fs::path root;
  std::vector<std::string> paths;  // relative, "/" separators
  std::uint64_t bytes = 0;
  std::size_t token_files = 0;

  Tree() {
    root = fs::temp_directory_path() / ("kest-secrets-bench-" + std::to_string(kest::current_process_id()));
    fs::remove_all(root);
    const std::size_t total = kest::bench::size_from_env("KEST_BENCH_BYTES", std::size_t{1} << 30);
    const std::size_t files = std::max<std::size_t>(1, total / kFileBytes);
    // A secret-shaped line, put together here rather than written out.
    const std::string token_line = std::string("const char* t = \"gh") + "p_" + std::string(36, 'x') + "\";\n";
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i < files; ++i) {
      const std::string rel = "pkg" + std::to_string(i / 100) + "/large" + std::to_string(i) + ".cpp";
      std::string content = ordinary_text(kFileBytes, rng());
      if (i % kTokenEvery == 0) {
        content.replace(content.find('\n', content.size() / 2) + 1, token_line.size(), token_line);
        ++token_files;
      }
      fs::create_directories((root / rel).parent_path());
      std::ofstream(root / rel, std::ios::binary) << content;
      paths.push_back(rel);
      bytes += content.size();
    }
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The floor: every file opened, read whole and closed, on one thread.
std::uint64_t plain_read(const Tree& t, std::vector<char>& buffer) {
  std::uint64_t total = 0;
  for (const auto& rel : t.paths) {
    const int fd = ::open((t.root / rel).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) total += static_cast<std::uint64_t>(n);
    ::close(fd);
  }
  return total;
}

void BM_LargeTextScanVsPlainRead(benchmark::State& state) {
  Tree& t = tree();
  std::vector<char> buffer(kFileBytes + 1);
  for (auto _ : state) {
    const auto read_start = Clock::now();
    benchmark::DoNotOptimize(plain_read(t, buffer));
    const double read_time = seconds_since(read_start);

    const auto scan_start = Clock::now();
    const auto report = kest::secrets_scan(t.root, t.paths);
    const double scan_time = seconds_since(scan_start);
    if (report.files_scanned != t.paths.size() || report.findings.total() != t.token_files) {
      kest::bench::fail(state, "unexpected scan result");
      return;
    }

    // The same work on one thread: the reader and the per-text scan.
    const auto one_start = Clock::now();
    kest::RegularFileReader reader(t.root, kest::kSecretsMaxFileBytes);
    kest::FindingList findings;
    for (const auto& rel : t.paths) {
      std::string_view content;
      if (reader.read(rel, content) == kest::ReadStatus::ok) kest::secrets_scan_text(content, rel, findings);
    }
    const double one_time = seconds_since(one_start);
    if (findings.total() != t.token_files) {
      kest::bench::fail(state, "unexpected scan result on one thread");
      return;
    }

    state.SetIterationTime(scan_time);
    kest::bench::keep_ratio("scan", scan_time / read_time);
    kest::bench::keep_ratio("one thread", one_time / read_time);
    kest::bench::keep_ratio("scan MB/s", static_cast<double>(t.bytes) / 1e6 / scan_time);
    kest::bench::keep_ratio("one thread MB/s", static_cast<double>(t.bytes) / 1e6 / one_time);
    kest::bench::keep_ratio("read MB/s", static_cast<double>(t.bytes) / 1e6 / read_time);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.bytes));
}
BENCHMARK(BM_LargeTextScanVsPlainRead)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

void BM_SkLineVsOrdinaryText(benchmark::State& state) {
  static const std::string ordinary = ordinary_text(kFileBytes);
  static const std::string line = repeated_prefix_line(kFileBytes);
  double ordinary_sum = 0, line_sum = 0;
  kest::FindingList findings;
  for (auto _ : state) {
    findings.clear();
    const double t0 = thread_cpu_seconds();
    kest::secrets_scan_text(ordinary, "ordinary.txt", findings);
    const double t1 = thread_cpu_seconds();
    kest::secrets_scan_text(line, "line.txt", findings);
    const double t2 = thread_cpu_seconds();
    benchmark::DoNotOptimize(findings);
    ordinary_sum += t1 - t0;
    line_sum += t2 - t1;
    state.SetIterationTime(t2 - t1);
  }
  if (ordinary_sum > 0) {
    kest::bench::keep_ratio("sk line", line_sum / ordinary_sum);
    const double ordinary_mb = static_cast<double>(kFileBytes) * static_cast<double>(state.iterations()) / 1e6;
    kest::bench::keep_ratio("ordinary MB/s", ordinary_mb / ordinary_sum);
  }
}
BENCHMARK(BM_SkLineVsOrdinaryText)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  std::printf("generating files...\n");
  const Tree& t = tree();
  std::printf("%zu files of %zu bytes, %.0f MB under %s\n", t.paths.size(), kFileBytes,
              static_cast<double>(t.bytes) / 1e6, t.root.c_str());
  kest::bench::RecordingReporter reporter;
  if (int rc = kest::bench::run_and_report(argc, argv, reporter)) return rc;
  using kest::bench::median_ratio;
  if (median_ratio("scan MB/s") > 0)
    std::printf("plain reading: %.0f MB/s; secrets_scan: %.0f MB/s; read and scanned on one thread: %.0f MB/s\n",
                median_ratio("read MB/s"), median_ratio("scan MB/s"), median_ratio("one thread MB/s"));
  kest::bench::print_ratio("secrets_scan vs plain reading, large text (median of paired runs)",
                           median_ratio("scan"), 1.0, 2.0);
  kest::bench::print_ratio("read and scanned on one thread vs plain reading (median of paired runs)",
                           median_ratio("one thread"), 1.0, 2.0);
  if (median_ratio("ordinary MB/s") > 0)
    std::printf("per-text scan of ordinary text: %.0f MB/s (thread CPU time)\n", median_ratio("ordinary MB/s"));
  kest::bench::print_ratio("per-text scan, 2 MiB line of repeated sk- vs ordinary text (thread CPU time)",
                           median_ratio("sk line"), 1.0, 3.0);
  return kest::bench::exit_status();
}
