#pragma once
// A small disk of its own, for what a full or a read-only disk makes a run
// answer: a tmpfs mounted in a private mount namespace (`unshare -rm`, so
// no root is needed where the system lets users have namespaces), holding a
// copy of a folder. POSIX only.

#include <filesystem>
#include <string>
#include <vector>

namespace kest::test {

enum class DiskState { full, read_only };

struct SmallDisk {
  std::string name;              // "full" or "read-only"
  std::filesystem::path mount;   // kest's working folder on that disk (its real path)
  std::filesystem::path after;   // what the disk held when kest ended
  // The wrapper (KestOptions::wrapper) that runs kest on a fresh small tmpfs
  // at `mount` holding a copy of what the folder `from` holds, then filled
  // up or made read-only; when kest has ended, what the tmpfs holds is
  // copied into `after`. Empty when `unavailable` says why this system
  // cannot give one.
  std::vector<std::string> wrapper;
  std::string unavailable;
};

// Its folders are made under `under`, named after the state.
SmallDisk small_disk(const std::filesystem::path& under, const std::filesystem::path& from, DiskState state);

}  // namespace kest::test
