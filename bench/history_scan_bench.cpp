// The history scan that create-repo and release run before a first push, on a
// generated repository of 10,000 blobs (1,000 commits changing ten
// source-like files each; KEST_BENCH_HISTORY_BLOBS sets another number),
// against its floor measured in the same run: `git rev-list --objects ... |
// git cat-file --batch` read through a pipe, with the secret scanner run over
// each blob's bytes. The scan's peak resident memory is printed too: it must
// not grow with the number of blobs.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench_util.hpp"
#include "project/history_scan.hpp"
#include "secrets/secrets.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kFilesPerCommit = 10;
const int kCommits = static_cast<int>(kest::bench::size_from_env("KEST_BENCH_HISTORY_BLOBS", 10000) / kFilesPerCommit);
constexpr int kPaths = 400;

std::string source_like(std::mt19937& rng, int stamp) {
  static const char* lines[] = {
      "#include <string>\n", "namespace demo {\n", "  const std::string name = \"value\";\n",
      "  for (int i = 0; i < count; ++i) total += items[i].size();\n", "  // see the design notes\n",
      "  return process(request, config, session);\n", "}\n", "fn main() { println!(\"hello\"); }\n",
      "def handler(event, context):\n    return {\"status\": 200}\n", "export function sum(a, b) { return a + b; }\n"};
  std::string out = "// revision " + std::to_string(stamp) + "\n";
  const int n = 40 + static_cast<int>(rng() % 80);
  for (int i = 0; i < n; ++i) out += lines[rng() % (sizeof lines / sizeof *lines)];
  return out;
}

// Built with `git fast-import`: every blob is distinct, so the scan reads
// kCommits * kFilesPerCommit of them.
struct Repo {
  fs::path dir;
  Repo() {
    dir = fs::temp_directory_path() / ("kest-history-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path stream = dir.string() + ".import";
    {
      std::ofstream out(stream, std::ios::binary);
      std::mt19937 rng(11);
      for (int c = 0; c < kCommits; ++c) {
        out << "commit refs/heads/main\ncommitter Bench <b@b> " << (1700000000 + c) << " +0000\n";
        const std::string message = "change " + std::to_string(c) + "\n";
        out << "data " << message.size() << "\n" << message;
        for (int f = 0; f < kFilesPerCommit; ++f) {
          const int path = (c * kFilesPerCommit + f) % kPaths;
          const std::string content = source_like(rng, c * kFilesPerCommit + f);
          out << "M 100644 inline pkg" << path % 20 << "/file" << path << ".src\ndata " << content.size() << "\n"
              << content << "\n";
        }
      }
    }
    const std::string q = "'" + dir.string() + "'";
    kest::bench::spawn_and_wait({"/bin/sh", "-c", "cd " + q + " && git init -q -b main && git fast-import --quiet < '" +
                                                      stream.string() + "' && git checkout -q main"});
    fs::remove(stream);
  }
  ~Repo() { fs::remove_all(dir); }
};

const Repo& repo() {
  static const Repo r;
  return r;
}

// The floor: one pipeline lists and prints every blob; the scanner reads
// each as it arrives.
void BM_RevListCatFileBatchAndScan(benchmark::State& state) {
  const std::string cmd = "cd '" + repo().dir.string() +
                          "' && git rev-list --objects --no-object-names --filter=object:type=blob HEAD | git "
                          "cat-file --batch";
  std::vector<char> buffer(kest::kSecretsMaxFileBytes + 1);
  for (auto _ : state) {
    std::FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr) {
      kest::bench::fail(state, "cannot start the pipeline");
      break;
    }
    std::size_t blobs = 0;
    kest::FindingList found;
    char header[256];
    while (std::fgets(header, sizeof header, pipe) != nullptr) {
      char id[80], type[16];
      std::size_t size = 0;
      if (std::sscanf(header, "%79s %15s %zu", id, type, &size) != 3 || size > buffer.size()) break;
      if (std::fread(buffer.data(), 1, size + 1, pipe) != size + 1) break;
      if (std::string_view(type) != "blob") continue;
      found.clear();
      kest::secrets_scan_text(std::string_view(buffer.data(), size), "f", found);
      ++blobs;
    }
    ::pclose(pipe);
    if (blobs != static_cast<std::size_t>(kCommits * kFilesPerCommit)) {
      kest::bench::fail(state, "unexpected blob count");
      break;
    }
  }
}
BENCHMARK(BM_RevListCatFileBatchAndScan)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The process's peak resident memory in KiB since the last reset; the reset
// lets the scan's own peak be told from what the process held before it.
long peak_rss_kib(bool reset) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return 0;
}

long scan_peak_kib = 0;

void BM_KestHistoryScan(benchmark::State& state) {
  const kest::Logger logger{"bench", "bench", std::nullopt};
  for (auto _ : state) {
    const long before = peak_rss_kib(true);
    auto scan = kest::scan_unpublished_history(repo().dir, {}, logger);
    const long added = peak_rss_kib(false) - before;
    if (!scan) {
      kest::bench::fail(state, scan.error().message.c_str());
      break;
    }
    scan_peak_kib = std::max(scan_peak_kib, added);
    benchmark::DoNotOptimize(scan);
  }
}
BENCHMARK(BM_KestHistoryScan)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  std::printf("generating %d commits of %d files...\n", kCommits, kFilesPerCommit);
  std::printf("repository at %s\n", repo().dir.c_str());
  kest::bench::RecordingReporter reporter;
  if (int rc = kest::bench::run_and_report(argc, argv, reporter)) return rc;
  const std::string label = "history scan of " + std::to_string(kCommits * kFilesPerCommit) +
                            " blobs vs rev-list | cat-file --batch + scanner (medians)";
  kest::bench::print_ratio(label.c_str(), reporter.time_of("BM_KestHistoryScan"),
                           reporter.time_of("BM_RevListCatFileBatchAndScan"), 2.0);
  // From the scans that ran whole only: none when the benchmark failed.
  if (reporter.time_of("BM_KestHistoryScan") > 0)
    std::printf("peak resident memory the scan added: %ld KiB\n", scan_peak_kib);
  return kest::bench::exit_status();
}
