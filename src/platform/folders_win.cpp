#include "platform/folders.hpp"

#include "platform/wide_win.hpp"
#include "platform/windows_path.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

DWORD attributes_of(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()); }

bool is_folder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

// The walk starts below the drive, share or device part: "\\server\share"
// and "\\?\C:" are no folders to make.
std::optional<FolderFailure> create_folders(const fs::path& dir) {
  const std::wstring& text = dir.native();
  for (const WinPathName& name : win_path_names(text)) {
    const std::wstring walked = text.substr(0, name.end);
    const DWORD attributes = attributes_of(walked);
    if (is_folder(attributes)) continue;
    if (attributes != INVALID_FILE_ATTRIBUTES) return FolderFailure{walked, win_error(ERROR_DIRECTORY)};
    if (::CreateDirectoryW(walked.c_str(), nullptr)) continue;
    const std::error_code ec = last_win_error();
    // Made meanwhile by another process: a folder is all that was wanted.
    if (is_folder(attributes_of(walked))) continue;
    return FolderFailure{walked, ec};
  }
  return std::nullopt;
}

}  // namespace kest
