#include "project/project_lock.hpp"

#include <string>
#include <string_view>

#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

// The most a ".git" file is read of; it names one folder.
constexpr std::size_t kGitFileLimit = 4096;

// The git folder that a ".git" file names ("gitdir: PATH", relative to the
// folder holding the file), as a linked work tree or a submodule has.
std::optional<fs::path> named_git_folder(const fs::path& dot_git) {
  std::string text;
  if (read_file(dot_git, text, kGitFileLimit)) return std::nullopt;
  constexpr std::string_view kPrefix = "gitdir:";
  const std::string_view line = trim_view(std::string_view(text).substr(0, text.find('\n')));
  if (!line.starts_with(kPrefix)) return std::nullopt;
  fs::path named = path_from_utf8(trim_view(line.substr(kPrefix.size())));
  if (named.is_relative()) named = dot_git.parent_path() / named;
  std::error_code ec;
  named = fs::canonical(named, ec);
  if (ec || !fs::is_directory(named, ec)) return std::nullopt;
  return named;
}

}  // namespace

std::optional<fs::path> project_lock_folder(const fs::path& root) {
  std::error_code ec;
  const fs::path folder = fs::canonical(root, ec);
  if (ec || !fs::is_directory(folder, ec)) return std::nullopt;
  // The nearest ".git" at or above the folder, as git looks for it.
  for (fs::path dir = folder;; dir = dir.parent_path()) {
    const fs::path dot_git = dir / ".git";
    const auto status = fs::status(dot_git, ec);
    if (fs::is_directory(status)) return dot_git;
    if (fs::is_regular_file(status)) return named_git_folder(dot_git).value_or(folder);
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
