/*
 * Walks a path from its first name to its last, making each folder that is missing and stopping at
 * the first that cannot be made.
 */
#include "platform/folders.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace kest {

namespace fs = std::filesystem;

namespace {

bool is_folder(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::optional<FolderFailure> create_folders(const fs::path& dir) {
  fs::path walked;
  for (const fs::path& name : dir) {
    walked /= name;
    if (name == walked.root_path() || is_folder(walked)) continue;
    // The umask narrows 0777. For `a/b/c` with `a` present, `a/b` is made first, then `a/b/c`.
    if (::mkdir(walked.c_str(), 0777) == 0) continue;
    const int err = errno;
    // Made meanwhile by another process: a folder is all that was wanted.
    if (err == EEXIST && is_folder(walked)) continue;
    if (err == EEXIST) return FolderFailure{walked, std::make_error_code(std::errc::not_a_directory)};
    return FolderFailure{walked, std::error_code(err, std::generic_category())};
  }
  return std::nullopt;
}

}  // namespace kest
