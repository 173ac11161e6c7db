#pragma once
// A generated npm package for the inspection benchmarks: package.json and
// `files - 1` small modules of ordinary JavaScript, spread over 100 folders,
// in a temporary folder removed at the end. npm is set up offline, quiet and
// with a cache of its own, and kest logs into a state folder beside it, as in
// a real run.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace kest::bench {

inline std::string module_like(std::mt19937& rng) {
  static const char* lines[] = {
      "'use strict';\n", "const path = require('path');\n", "function sum(a, b) { return a + b; }\n",
      "  for (let i = 0; i < items.length; ++i) total += items[i].size;\n", "// see the design notes\n",
      "  return handler(request, options, session);\n", "}\n", "module.exports = { sum };\n",
      "const config = { name: 'value', retries: 3 };\n", "export function read(file) { return fs.readFileSync(file); }\n"};
  std::string out;
  const int n = 40 + static_cast<int>(rng() % 80);
  for (int i = 0; i < n; ++i) out += lines[rng() % (sizeof lines / sizeof *lines)];
  return out;
}

struct NpmBenchPackage {
  std::filesystem::path dir;
  explicit NpmBenchPackage(int files) {
    namespace fs = std::filesystem;
    dir = fs::temp_directory_path() / ("kest-inspect-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "pkg");
    std::ofstream(dir / "pkg" / "package.json") << R"({"name":"bench-pkg","version":"1.0.0","main":"lib/index.js"})";
    std::mt19937 rng(11);
    for (int i = 1; i < files; ++i) {
      const auto sub = dir / "pkg" / "lib" / ("mod" + std::to_string(i % 100));
      fs::create_directories(sub);
      std::ofstream(sub / ("file" + std::to_string(i) + ".js")) << module_like(rng);
    }
    ::setenv("npm_config_offline", "true", 1);
    ::setenv("npm_config_audit", "false", 1);
    ::setenv("npm_config_fund", "false", 1);
    ::setenv("npm_config_update_notifier", "false", 1);
    ::setenv("npm_config_cache", (dir / "npm-cache").c_str(), 1);
    ::setenv("npm_config_userconfig", (dir / "npmrc").c_str(), 1);
    ::setenv("KEST_STATE_DIR", (dir / "state").c_str(), 1);
  }
  ~NpmBenchPackage() { std::filesystem::remove_all(dir); }
  NpmBenchPackage(const NpmBenchPackage&) = delete;
  NpmBenchPackage& operator=(const NpmBenchPackage&) = delete;
  std::filesystem::path root() const { return dir / "pkg"; }
};

}  // namespace kest::bench
