#pragma once
// Where the programs a run starts were found: each is looked up once per run
// rather than once per start (a search of every PATH folder, which a run of
// a few hundred git commands would repeat a few hundred times). A run's
// Logger holds it and its copies share it; it goes with them, so the next
// run looks everything up again. Safe to use from several threads.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kest {

class FoundPrograms {
 public:
  // What was kept under `key`, if anything.
  std::optional<std::filesystem::path> find(const std::string& key) const;
  void keep(const std::string& key, const std::filesystem::path& path);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::filesystem::path> paths_;
};

}  // namespace kest
