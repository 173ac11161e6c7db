#pragma once
// The secret scan of what a push publishes beyond the files of the current
// tree: every file version in the commits that origin does not have yet. A
// secret committed once and deleted since still travels with the history.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "output/error.hpp"

namespace kest {

struct HistoryFinding {
  std::string commit;  // full id of the first commit that holds the file version
  std::string path;
  std::uint64_t line = 0;  // 1-based; 0 for a finding about the file's name
  std::string kind;
  bool operator==(const HistoryFinding&) const = default;
};

// The ids of every ref origin has (tags peeled as well): the commits whose
// history is public already. The runner's error when origin cannot be asked.
Result<std::vector<std::string>> git_origin_ref_ids(const std::filesystem::path& folder, const Logger& logger);

// Scans each distinct file version (blob) of the commits reachable from HEAD
// but not from `published`, oldest commit first, with the secret scanner:
// file names that mark secret stores and the lines of every text blob up to
// 2 MiB (binary blobs, links and submodules are passed over). Ids in
// `published` that this repository lacks are ignored.
Result<std::vector<HistoryFinding>> scan_unpublished_history(const std::filesystem::path& folder,
                                                             const std::vector<std::string>& published,
                                                             const Logger& logger);

}  // namespace kest
