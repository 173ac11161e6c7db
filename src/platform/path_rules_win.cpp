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
  for (const WinPathName& name : win_path_names(text)) {
    if (auto why = problem_of(std::wstring_view(text).substr(name.begin, name.end - name.begin))) return why;
  }
  return std::nullopt;
}

}  // namespace kest
