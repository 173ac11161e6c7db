// Capturing a child's large output: 100 MB printed by a child (`cat` of a
// file) on the two roads a step takes, a run that succeeds and a checked run
// that fails and keeps the tail of its output, against the floor of the same
// bytes through a pipe, `cat f | cat >/dev/null`, measured in the same run.
// Also prints the peak memory each road adds, against the output it keeps.

#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bench_util.hpp"
#include "proc/proc.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kOutputBytes = 100'000'000;

// 100 MB of ordinary text lines in a throw-away folder.
struct OutputFile {
  fs::path dir;
  std::string path;
  OutputFile() {
    dir = fs::temp_directory_path() / ("kest-capture-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    path = (dir / "output.txt").string();
    std::string line = "test 0000000 passed: the quick brown fox jumps over the lazy dog, again and again\n";
    std::ofstream out(path, std::ios::binary);
    std::string block;
    for (std::size_t i = 0; block.size() + line.size() <= (1u << 20); ++i) block += line;
    std::size_t written = 0;
    while (written + block.size() <= kOutputBytes) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      written += block.size();
    }
    out.write(block.data(), static_cast<std::streamsize>(kOutputBytes - written));
  }
  ~OutputFile() { fs::remove_all(dir); }
};

const OutputFile& output_file() {
  static const OutputFile file;
  return file;
}

const kest::Logger& quiet_logger() {
  static const kest::Logger logger{"bench", "bench", std::nullopt};
  return logger;
}

void BM_CatPipeFloor(benchmark::State& state) {
  const std::vector<std::string> argv = {"/bin/sh", "-c", "cat \"$0\" | cat >/dev/null", output_file().path};
  for (auto _ : state) {
    if (kest::bench::spawn_and_wait(argv) != 0) {
      kest::bench::fail(state, "the cat pipe failed");
      break;
    }
  }
}
BENCHMARK(BM_CatPipeFloor)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CaptureSuccess(benchmark::State& state) {
  const kest::Cmd cmd = kest::cmd_new("cat", {output_file().path});
  for (auto _ : state) {
    auto out = kest::proc_run(cmd, quiet_logger());
    if (!out || !out->succeeded()) {
      kest::bench::fail(state, "the captured run failed");
      break;
    }
    benchmark::DoNotOptimize(out->stdout_text.data());
  }
}
BENCHMARK(BM_CaptureSuccess)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A failing check: the whole output is captured and its tail kept for the
// error.
void BM_CaptureFailingTail(benchmark::State& state) {
  const kest::Cmd cmd = kest::cmd_new("sh", {"-c", "cat \"$0\"; exit 1", output_file().path});
  for (auto _ : state) {
    auto out = kest::proc_run_checked(cmd, quiet_logger());
    if (out || out.error().code != kest::ErrorCode::E_COMMAND_FAILED) {
      kest::bench::fail(state, "the failing run did not fail");
      break;
    }
    benchmark::DoNotOptimize(out.error().details);
  }
}
BENCHMARK(BM_CaptureFailingTail)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The resident set's high-water mark, in bytes; "5" into clear_refs resets it
// to the current size, so that one road's peak can be read on its own.
long long peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoll(line.substr(6)) * 1024;
  return -1;
}
long long resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6)) * 1024;
  return -1;
}
bool reset_peak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

// Runs one road once and prints what it added to the peak over `kept`, the
// bytes its capture holds. A road that does not end as it should (true)
// gives no figure, and the program exits non-zero.
template <typename Road>
void print_peak(const char* label, std::size_t kept, Road road) {
  // Memory freed by earlier runs goes back to the system first: a road that
  // reuses it would otherwise add nothing to the count.
  ::malloc_trim(0);
  if (kept == 0 || !reset_peak()) return;
  const long long before = resident_bytes();
  const bool ran = road();
  const long long added = peak_resident_bytes() - before;
  if (!ran) {
    kest::bench::outcomes().failed.insert(label);
    kest::bench::outcomes().any_failed = true;
    return;
  }
  if (before < 0) return;
  std::printf("%s: peak %.1f MiB over %.1f MiB kept: %.2fx (goal: at most 1.2x)%s\n", label, added / 1048576.0,
              kept / 1048576.0, static_cast<double>(added) / static_cast<double>(kept),
              static_cast<double>(added) <= 1.2 * static_cast<double>(kept) ? "" : "  ** above goal **");
}

std::size_t kept_bytes(const kest::Cmd& cmd) {
  auto out = kest::proc_run(cmd, quiet_logger());
  return out ? out->stdout_text.size() + out->stderr_text.size() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  output_file();
  kest::bench::RecordingReporter reporter;
  if (int rc = kest::bench::run_and_report(argc, argv, reporter)) return rc;
  const double floor = reporter.time_of("BM_CatPipeFloor");
  kest::bench::print_ratio("capture of 100 MB, success vs cat f | cat (medians)", reporter.time_of("BM_CaptureSuccess"),
                           floor, 2.0);
  kest::bench::print_ratio("capture of 100 MB, failing check with its tail vs cat f | cat (medians)",
                           reporter.time_of("BM_CaptureFailingTail"), floor, 2.0);
  const kest::Cmd success = kest::cmd_new("cat", {output_file().path});
  print_peak("success road", kept_bytes(success), [&] {
    auto out = kest::proc_run(success, quiet_logger());
    return out && out->succeeded();
  });
  const kest::Cmd failing = kest::cmd_new("sh", {"-c", "cat \"$0\"; exit 1", output_file().path});
  print_peak("failing road", kept_bytes(failing), [&] {
    auto out = kest::proc_run_checked(failing, quiet_logger());
    return !out && out.error().code == kest::ErrorCode::E_COMMAND_FAILED;
  });
  return kest::bench::exit_status();
}
