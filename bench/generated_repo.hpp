#pragma once
// Generated git repositories that the scan benchmarks scan: source-like
// files in a few folders, or a nested tree of mostly small files with some
// larger ones and a few bundles, as a JavaScript project's is. Made under
// the system temporary folder, committed, and removed with the object.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_util.hpp"

namespace kest::bench {

// 20 to 80 lines of source text, the same few kinds of line again and again.
inline std::string source_like(std::mt19937& rng) {
  static const char* lines[] = {"#include <string>\n",
                                "namespace demo {\n",
                                "  const std::string name = \"value\";\n",
                                "  for (int i = 0; i < count; ++i) total += items[i].size();\n",
                                "  // see the design notes\n",
                                "  return process(request, config, session);\n",
                                "}\n",
                                "fn main() { println!(\"hello\"); }\n",
                                "def handler(event, context):\n    return {\"status\": 200}\n",
                                "export function sum(a, b) { return a + b; }\n",
                                "  let token_count = config.get('max_tokens');\n",
                                "  password_hint = \"ask the admin\"\n"};
  std::string out;
  const int n = 20 + static_cast<int>(rng() % 60);
  for (int i = 0; i < n; ++i) out += lines[rng() % (sizeof lines / sizeof *lines)];
  return out;
}

// A generated repository: `files` files, either spread over a few folders
// two deep with 20 to 80 source-like lines each, or `nested`.
struct Shape {
  std::string name;
  std::size_t files;
  bool nested;
};

// One file of a nested tree: where it goes and how large it is. Most files
// are small, some are a few tens of kilobytes, and one in 300 is a bundle of
// a quarter to one and a half megabytes.
inline std::pair<std::filesystem::path, std::size_t> nested_file(std::mt19937& rng, std::size_t i) {
  std::filesystem::path sub = "pkg" + std::to_string(rng() % 12);
  for (std::size_t depth = 1 + rng() % 5; depth > 0; --depth) sub /= "d" + std::to_string(rng() % 6);
  const std::size_t kind = rng() % 300;
  const std::size_t size = kind == 0   ? (256u << 10) + rng() % (1280u << 10)
                           : kind < 45 ? (8u << 10) + rng() % (56u << 10)
                                       : 200 + rng() % 6000;
  return {sub / ("file" + std::to_string(i) + ".js"), size};
}

struct Repo {
  std::filesystem::path dir;
  Shape shape;
  explicit Repo(const Shape& s) : shape(s) {
    dir = std::filesystem::temp_directory_path() / ("kest-scan-bench-" + std::to_string(::getpid()) + "-" + shape.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::mt19937 rng(7);
    const std::size_t folders = std::max<std::size_t>(1, shape.files / 100);
    for (std::size_t i = 0; i < shape.files; ++i) {
      if (shape.nested) {
        const auto [rel, size] = nested_file(rng, i);
        std::filesystem::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary) << ordinary_text(size, rng());
        continue;
      }
      const auto sub = dir / ("pkg" + std::to_string(i % folders)) / ("mod" + std::to_string(i % 7));
      std::filesystem::create_directories(sub);
      std::ofstream(sub / ("file" + std::to_string(i) + ".src")) << source_like(rng);
    }
    std::ofstream(dir / ".gitignore") << ".state/\n";
    const std::string q = "'" + dir.string() + "'";
    spawn_and_wait({"/bin/sh", "-c",
                    "cd " + q +
                        " && git init -q && git add -A && git -c user.name=b -c user.email=b@b "
                        "commit -qm bench"});
  }
  ~Repo() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Registers `run` as "<family>/<shape name>" (spaces as "_"), timed by hand
// in milliseconds, `iterations` per repetition; only the aggregates of the
// repetitions are reported.
inline void register_shape_benchmark(const std::string& family, const Shape& shape, int iterations, int repetitions,
                                     std::function<void(::benchmark::State&)> run) {
  std::string label = family + "/" + shape.name;
  std::replace(label.begin(), label.end(), ' ', '_');
  ::benchmark::RegisterBenchmark(label.c_str(), std::move(run))
      ->UseManualTime()
      ->Unit(::benchmark::kMillisecond)
      ->Iterations(iterations)
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(true);
}

// The files of a repository as a listing gives them: relative, "/"
// separators, sorted; the git folder left out.
inline std::vector<std::string> repo_files(const Repo& repo) {
  std::vector<std::string> paths;
  for (auto it = std::filesystem::recursive_directory_iterator(repo.dir);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) paths.push_back(std::filesystem::relative(it->path(), repo.dir).generic_string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace kest::bench
