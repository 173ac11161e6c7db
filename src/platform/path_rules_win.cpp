#include "platform/path_rules.hpp"

#include "platform/wide_win.hpp"
#include "platform/windows_path.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

bool has_unpaired_surrogate(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    if (c >= 0xD800 && c <= 0xDFFF) return true;
  }
  return false;
}

std::optional<std::string> problem_of(std::wstring_view name) {
  if (auto why = win_name_problem(name)) return "`" + to_utf8(name) + "` " + *why;
  return std::nullopt;
}

// The drive's own current folder: the system keeps one per drive, and
// "C:" alone names it.
std::wstring drive_current_folder(const std::wstring& drive) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(drive.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return drive + L"\\";
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.assign(n, L'\0');
  }
}

// Whether the system opens `device` (a "\\.\" or "\\?\" path's device part)
// as a folder on a disk, as a volume named by its GUID opens: its root
// folder is asked about, never read.
bool device_is_volume(const std::wstring& device) {
  const Handle root(::CreateFileW((device + L"\\").c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!root || ::GetFileType(root.get()) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info;
  return ::GetFileInformationByHandle(root.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

bool path_is_absolute(const fs::path& path) { return win_path_is_absolute(path.native()); }

fs::path path_from_current(const fs::path& cwd, const fs::path& path) {
  const std::wstring& text = path.native();
  switch (win_path_kind(text)) {
    case WinPathKind::RootRelative:
      return fs::path(cwd.native().substr(0, win_path_root_length(cwd.native())) + text);
    case WinPathKind::DriveRelative: {
      const fs::path folder = drive_current_folder(text.substr(0, 2));
      return text.size() == 2 ? folder : folder / text.substr(2);
    }
    default:
      return cwd / path;
  }
}

std::optional<std::string> name_problem(std::string_view name) {
  for (std::size_t from = 0; from <= name.size();) {
    std::size_t to = name.find('/', from);
    if (to == std::string_view::npos) to = name.size();
    if (to > from) {
      if (auto why = problem_of(to_wide(name.substr(from, to - from)))) return why;
    }
    from = to + 1;
  }
  return std::nullopt;
}

std::optional<std::string> folder_path_problem(const fs::path& path) {
  const std::wstring& text = path.native();
  // Programs are handed the folder as UTF-8 text, which has no form for it.
  if (has_unpaired_surrogate(text))
    return "`" + to_utf8(text) + "` holds an unpaired UTF-16 surrogate, which no UTF-8 text can carry";
  // "\\.\NUL" passes every name rule (it has no name past its device) and
  // opens the null device, where every file "already exists". A device of
  // the system's own names is never opened to ask.
  if (const auto device = win_path_device(text)) {
    const std::wstring part = text.substr(0, 4 + device->size());
    if (win_name_problem(*device) || !device_is_volume(part))
      return "`" + to_utf8(part) + "` names a device, not a folder";
  }
  for (const WinPathName& name : win_path_names(text)) {
    if (auto why = problem_of(std::wstring_view(text).substr(name.begin, name.end - name.begin))) return why;
  }
  return std::nullopt;
}

}  // namespace kest
