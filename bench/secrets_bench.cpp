// Speed of the secret scanner over a project-sized tree: about 20,000
// source-like files (about 200 MB) under the system temporary folder, read
// from the page cache on one core, against merely reading the same files in
// the same run.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "platform/process_info.hpp"
#include "secrets/secrets.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFiles = 20000;
constexpr std::size_t kFilesPerFolder = 100;
constexpr std::size_t kMeanFileBytes = 10000;

struct Tree {
  fs::path root;
  std::vector<std::string> paths;  // relative, "/" separators
  std::uint64_t bytes = 0;

  Tree() {
    root = fs::temp_directory_path() / ("kest-secrets-bench-" + std::to_string(kest::current_process_id()));
    fs::remove_all(root);
    // Source-like text: this project's own sources, cut at random places.
    std::string sources;
    for (const auto& entry : fs::recursive_directory_iterator(KEST_SOURCE_DIR "/src")) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      sources.append(std::istreambuf_iterator<char>(in), {});
    }
    sources += sources;
    // A few secret-shaped lines, put together here rather than written out.
    const std::string token_line = std::string("const char* t = \"gh") + "p_" + std::string(36, 'x') + "\";\n";
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i < kFiles; ++i) {
      const std::string rel = "pkg" + std::to_string(i / kFilesPerFolder) + "/file" + std::to_string(i) + ".cpp";
      const std::size_t size = kMeanFileBytes / 2 + rng() % kMeanFileBytes;
      const std::size_t at = rng() % (sources.size() - size);
      std::string content = sources.substr(at, size);
      if (i % 500 == 0) content += token_line;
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

void BM_PlainRead(benchmark::State& state) {
  Tree& t = tree();
  std::vector<char> buffer(kest::kSecretsMaxFileBytes + 1);
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (const auto& rel : t.paths) {
      std::FILE* f = std::fopen((t.root / rel).c_str(), "rb");
      if (!f) continue;
      std::setvbuf(f, nullptr, _IONBF, 0);
      std::size_t n;
      while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) total += n;
      std::fclose(f);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.bytes));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true);

void BM_SecretsScan(benchmark::State& state) {
  Tree& t = tree();
  for (auto _ : state) {
    auto report = kest::secrets_scan(t.root, t.paths);
    if (report.files_scanned != t.paths.size() || report.findings.size() < kFiles / 500)
      state.SkipWithError("unexpected scan result");
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.bytes));
}
BENCHMARK(BM_SecretsScan)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  std::printf("generating %zu files...\n", kFiles);
  const Tree& t = tree();
  std::printf("%zu files, %.0f MB under %s\n", t.paths.size(), static_cast<double>(t.bytes) / 1e6, t.root.c_str());
  kest::bench::RecordingReporter reporter;
  if (int rc = kest::bench::run_and_report(argc, argv, reporter)) return rc;
  const double scan_ms = reporter.time_of("BM_SecretsScan");
  if (scan_ms > 0) {
    std::printf("secrets_scan: %.0f MB/s\n", (static_cast<double>(t.bytes) / 1e6) / (scan_ms / 1e3));
  }
  kest::bench::print_ratio("secrets_scan vs plain reading", scan_ms, reporter.time_of("BM_PlainRead"), 2.0);
  return 0;
}
