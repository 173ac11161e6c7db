/*
 * A map guarded by one mutex: both methods lock it, and lookups return a copy, so no reference
 * outlives the lock.
 */
#include "util/found_programs.hpp"

namespace kest {

std::optional<std::filesystem::path> FoundPrograms::find(const std::string& key) const {
  const std::lock_guard lock(mutex_);
  const auto it = paths_.find(key);
  if (it == paths_.end()) return std::nullopt;
  return it->second;
}

void FoundPrograms::keep(const std::string& key, const std::filesystem::path& path) {
  const std::lock_guard lock(mutex_);
  paths_.insert_or_assign(key, path);
}

}  // namespace kest
