#include "platform/path_text.hpp"

#include "platform/wide_win.hpp"
#include "platform/windows_path.hpp"

namespace kest {

namespace {

// The root as a full path in the "\\?\" form: made absolute and its names
// resolved by the system's rules first ("/" read as "\", "." and ".."),
// which a "\\?\" path no longer gets.
std::wstring extended_root(const std::filesystem::path& root) {
  const std::wstring& text = root.native();
  if (win_path_kind(text) == WinPathKind::Extended) return win_extended_path(text);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFullPathNameW(text.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return win_extended_path(text);
    if (n < full.size()) {
      full.resize(n);
      return win_extended_path(full);
    }
    full.assign(n, L'\0');
  }
}

}  // namespace

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(wide_from_wtf8(text)); }

bool path_stays_beneath(std::string_view rel) { return win_is_plain_relative(wide_from_wtf8(rel)); }

std::optional<std::filesystem::path> path_beneath(const std::filesystem::path& root, std::string_view rel) {
  const std::wstring wide = wide_from_wtf8(rel);
  if (!win_is_plain_relative(wide)) return std::nullopt;
  std::wstring names;
  bool as_it_stands = true;  // no name that Windows would read otherwise
  for (std::size_t from = 0; from <= wide.size();) {
    std::size_t to = wide.find(L'/', from);
    if (to == std::wstring::npos) to = wide.size();
    const std::wstring_view name = std::wstring_view(wide).substr(from, to - from);
    if (!name.empty()) {
      if (win_name_problem(name)) as_it_stands = false;
      if (!names.empty()) names += L'\\';
      names += name;
    }
    from = to + 1;
  }
  if (as_it_stands) return root / names;
  return std::filesystem::path(extended_root(root) + L"\\" + names);
}

std::string path_text(const std::filesystem::path& path) { return to_utf8(path.native()); }

}  // namespace kest
