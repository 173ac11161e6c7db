// Whole-process cost of `kest scan-secrets` on a generated repository of
// about 20,000 source-like files, against merely listing and reading the same
// files (`git ls-files -z | xargs -0 cat > /dev/null`) in the same run.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "bench_util.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 20000;

std::string source_like(std::mt19937& rng) {
  static const char* lines[] = {
      "#include <string>\n", "namespace demo {\n", "  const std::string name = \"value\";\n",
      "  for (int i = 0; i < count; ++i) total += items[i].size();\n", "  // see the design notes\n",
      "  return process(request, config, session);\n", "}\n", "fn main() { println!(\"hello\"); }\n",
      "def handler(event, context):\n    return {\"status\": 200}\n", "export function sum(a, b) { return a + b; }\n"};
  std::string out;
  const int n = 60 + static_cast<int>(rng() % 120);
  for (int i = 0; i < n; ++i) out += lines[rng() % (sizeof lines / sizeof *lines)];
  return out;
}

struct Repo {
  fs::path dir;
  Repo() {
    dir = fs::temp_directory_path() / ("kest-scan-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::mt19937 rng(7);
    for (int i = 0; i < kFiles; ++i) {
      const auto sub = dir / ("pkg" + std::to_string(i % 200)) / ("mod" + std::to_string(i % 7));
      fs::create_directories(sub);
      std::ofstream(sub / ("file" + std::to_string(i) + ".src")) << source_like(rng);
    }
    ::setenv("KEST_STATE_DIR", (dir / ".state").c_str(), 1);
    std::ofstream(dir / ".gitignore") << ".state/\n";
    const std::string q = "'" + dir.string() + "'";
    kest::bench::spawn_and_wait({"/bin/sh", "-c",
                                 "cd " + q + " && git init -q && git add -A && git -c user.name=b -c user.email=b@b "
                                 "commit -qm bench"});
  }
  ~Repo() { fs::remove_all(dir); }
};

const Repo& repo() {
  static const Repo r;
  return r;
}

void BM_GitListAndRead(benchmark::State& state) {
  const std::string cmd = "cd '" + repo().dir.string() + "' && git ls-files -z | xargs -0 cat > /dev/null";
  for (auto _ : state) kest::bench::spawn_and_wait({"/bin/sh", "-c", cmd});
}
BENCHMARK(BM_GitListAndRead)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_KestScanSecrets(benchmark::State& state) {
  for (auto _ : state) {
    if (kest::bench::spawn_and_wait({KEST_BINARY, "scan-secrets", "--dir", repo().dir.string()}) != 0) {
      state.SkipWithError("kest scan-secrets did not pass");
      break;
    }
  }
}
BENCHMARK(BM_KestScanSecrets)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  kest::bench::RecordingReporter reporter;
  if (int rc = kest::bench::run_and_report(argc, argv, reporter)) return rc;
  kest::bench::print_ratio("kest scan-secrets vs git ls-files | xargs cat (medians)",
                           reporter.time_of("BM_KestScanSecrets"), reporter.time_of("BM_GitListAndRead"), 2.0);
  return 0;
}
