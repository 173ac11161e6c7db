// Speed of the span finder: ordinary source text without secrets, and a long
// single line of repeated "sk-" prefixes (every one a candidate whose run is
// too long) against ordinary text of the same size.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_util.hpp"
#include "redact/redact.hpp"

namespace {

using kest::bench::ordinary_text;
using kest::bench::repeated_prefix_line;

// 32u << 20 is 33,554,432 bytes, large enough for a throughput figure. The unsigned operand makes
// the shift unsigned arithmetic.
constexpr std::size_t kBig = 32u << 20;
// Shared by the ordinary text and the repeated-prefix line, so that main compares two times for
// the same number of bytes.
constexpr std::size_t kLine = 2u << 20;

void BM_OrdinaryText(benchmark::State& state) {
  // Static, because the library calls this function again for repetitions: the text is generated
  // on the first call only, and before the timed loop starts.
  static const std::string text = ordinary_text(kBig);
  // Nothing else uses the spans, so DoNotOptimize keeps the compiler from dropping the result and
  // the work behind it.
  for (auto _ : state) benchmark::DoNotOptimize(kest::redact_find_spans(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OrdinaryText)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_OrdinaryText2MiB(benchmark::State& state) {
  static const std::string text = ordinary_text(kLine);
  for (auto _ : state) benchmark::DoNotOptimize(kest::redact_find_spans(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_OrdinaryText2MiB)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RepeatedSkPrefixLine2MiB(benchmark::State& state) {
  static const std::string text = repeated_prefix_line(kLine);
  for (auto _ : state) benchmark::DoNotOptimize(kest::redact_find_spans(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_RepeatedSkPrefixLine2MiB)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  kest::bench::RecordingReporter reporter;
  if (int rc = kest::bench::run_and_report(argc, argv, reporter)) return rc;
  const double big_ms = reporter.time_of("BM_OrdinaryText");
  // A time of zero or less gives no figure, which also keeps it out of the division below.
  if (big_ms > 0) {
    // Decimal megabytes over seconds: the text is about 33.55 MB, so a median of 100 ms gives
    // about 336 MB/s, and the goal of 300 MB/s is met up to about 111.8 ms.
    const double mb_per_s = (static_cast<double>(kBig) / 1e6) / (big_ms / 1e3);
    std::printf("ordinary text: %.0f MB/s (goal: at least 300 MB/s)%s\n", mb_per_s,
                mb_per_s >= 300 ? "" : "  ** below goal **");
  }
  // The base is the 2 MiB ordinary run, not the 32 MiB one: sizes and time units must match for
  // the ratio to show only the effect of the content.
  kest::bench::print_ratio("2 MiB line of repeated sk- prefixes vs ordinary text",
                           reporter.time_of("BM_RepeatedSkPrefixLine2MiB"), reporter.time_of("BM_OrdinaryText2MiB"),
                           3.0);
  return kest::bench::exit_status();
}
