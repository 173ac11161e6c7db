#include "project/project_lock.hpp"

#include <string>

#include "platform/entry.hpp"
#include "platform/path_text.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

std::optional<fs::path> project_lock_folder(const fs::path& root) {
  fs::path folder;
  if (path_resolved(root, folder) || entry_followed(folder).kind != EntryKind::folder) return std::nullopt;
  // The nearest ".git" at or above the folder, as git looks for it. The
  // folder holding it, not the git folder it is or names: a first commit's
  // `git init` makes one where there was none, and the lock must not move.
  for (fs::path dir = folder;; dir = dir.parent_path()) {
    const EntryKind dot_git = entry_followed(dir / ".git").kind;
    if (dot_git == EntryKind::folder || dot_git == EntryKind::file) return dir;
    if (dir == dir.parent_path()) break;
  }
  return folder;
}

Result<FolderLock> project_lock_take(const fs::path& root) {
  const auto folder = project_lock_folder(root);
  FolderLock lock;
  if (!folder) return lock;
  const std::error_code ec = folder_lock_try(*folder, lock);
  if (ec == std::errc::resource_unavailable_try_again) {
    return StepError(ErrorCode::E_PRECONDITION,
                     "another kest run is working on this project; wait for it to finish, then run again");
  }
  if (ec == std::errc::operation_not_supported) return FolderLock();
  if (ec) return StepError(ErrorCode::E_IO, "cannot lock " + utf8_lossy(path_text(*folder)) + ": " + ec.message());
  return lock;
}

}  // namespace kest
