#pragma once
// The secret scan of what a push publishes beyond the files of the current
// tree: every file version in the commits that origin does not have yet, the
// messages of those commits, and the message of a tag the push publishes. A
// secret committed once and deleted since still travels with the history.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.hpp"
#include "output/error.hpp"
#include "secrets/secrets.hpp"
#include "util/counted_list.hpp"

namespace kest {

// The path of a finding in a commit's or a tag's message.
inline constexpr std::string_view kCommitMessagePath = "(commit message)";
inline constexpr std::string_view kTagMessagePath = "(tag message)";

struct HistoryFinding {
  // Full id of the first commit that holds the file version; for a message,
  // the id of its commit or tag.
  std::string commit;
  std::string path;
  std::uint64_t line = 0;  // 1-based; 0 for a finding about the file's name
  std::string kind;
  bool operator==(const HistoryFinding&) const = default;
};

// A file version the scan did not read because it is larger than the
// scanner's limit (reason "larger than 2 MiB"): the first such version of a
// path. Binary versions are passed over without a word, as the scanner
// cannot read them either.
struct HistorySkip {
  std::string commit;
  std::string path;
  std::string reason;
  bool operator==(const HistorySkip&) const = default;
};

struct HistoryScan {
  // Oldest commit first: the scanner's number of them kept, all counted.
  CountedList<HistoryFinding> findings{kSecretsFindingsKept};
  std::vector<HistorySkip> skipped;
};

// The ids of every ref origin has (tags peeled as well): the commits whose
// history is public already. The runner's error when origin cannot be asked.
Result<std::vector<std::string>> git_origin_ref_ids(const std::filesystem::path& folder, const Logger& logger);

// Scans the commits reachable from HEAD but not from `published`, oldest
// first: each commit's message, then each distinct file version (blob) it
// adds, with the secret scanner's rules for file names and text (binary
// versions, links and submodules are passed over); then the message of each
// annotated tag of
// `tags` (ref names). Ids in `published` that this repository lacks are
// ignored. Every object is read through one `git cat-file --batch`, as it
// arrives: memory does not grow with the size of the history.
Result<HistoryScan> scan_unpublished_history(const std::filesystem::path& folder,
                                             const std::vector<std::string>& published, const Logger& logger,
                                             const std::vector<std::string>& tags = {});

}  // namespace kest
