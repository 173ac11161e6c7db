#include "platform/entry.hpp"

#include <string>

#include "platform/wide_win.hpp"
#include "platform/windows_path.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

bool is_missing_error(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

EntryKind failed() { return is_missing_error(::GetLastError()) ? EntryKind::missing : EntryKind::other; }

// The reparse tag of the entry itself, as its folder lists it; 0 when it
// cannot be had.
DWORD reparse_tag(const fs::path& path) {
  WIN32_FIND_DATAW data;
  HANDLE found = ::FindFirstFileW(path.c_str(), &data);
  if (found == INVALID_HANDLE_VALUE) return 0;
  ::FindClose(found);
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
}

// Opens what `path` leads to, links followed, only to ask about it; a
// folder too.
Handle open_followed(const fs::path& path) {
  return Handle(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

}  // namespace

EntryKind entry_kind(const fs::path& path) {
  // The attributes of the name itself: a link's own, never its target's.
  // Asked by name, not through an opened handle: wine shows a link only so.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failed();
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && win_is_link(attributes, reparse_tag(path))) return EntryKind::link;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::folder : EntryKind::file;
}

EntryFollowed entry_followed(const fs::path& path) {
  const Handle file = open_followed(path);
  if (!file) return {failed(), 0};
  // A name such as "nul" or "con" opens a device, not a file.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return {EntryKind::other, 0};
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file.get(), &info)) return {EntryKind::other, 0};
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {EntryKind::folder, 0};
  return {EntryKind::file, (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow};
}

std::error_code path_resolved(const fs::path& path, fs::path& out) {
  const Handle file = open_followed(path);
  if (!file) return last_win_error();
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return last_win_error();
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.assign(n + 1, L'\0');
  }
  // "\\?\C:\x" reads as "C:\x" and "\\?\UNC\host\share" as "\\host\share",
  // unless a name needs the "\\?\" form to be read as it stands.
  out = buffer;
  for (const WinPathName& name : win_path_names(buffer))
    if (win_name_problem(std::wstring_view(buffer).substr(name.begin, name.end - name.begin))) return {};
  if (buffer.rfind(LR"(\\?\UNC\)", 0) == 0) out = L"\\" + buffer.substr(7);
  else if (buffer.rfind(LR"(\\?\)", 0) == 0 && win_path_root_length(buffer) == 6) out = buffer.substr(4);
  return {};
}

}  // namespace kest
