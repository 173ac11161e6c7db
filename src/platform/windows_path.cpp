/*
 * Takes Windows paths apart as text alone, without asking the system. win_path_kind sorts a path
 * by its first characters, and the functions for root length, device, names and the extended form
 * build on that answer. Offsets and views refer to the caller's text, which must outlive them.
 * win_is_plain_relative and win_name_problem stand apart: they judge a relative path and a single
 * name. The rules differ after the `\\?\` prefix, where `/` is an ordinary character to name_end.
 */
#include "platform/windows_path.hpp"

#include <array>

namespace kest {

namespace {

bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }

bool is_letter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

bool has_drive(std::wstring_view p) { return p.size() >= 2 && is_letter(p[0]) && p[1] == L':'; }

// "\\?\" (also written "//?/" or mixed: Windows reads the prefix either way).
bool has_prefix(std::wstring_view p, wchar_t mark) {
  return p.size() >= 4 && is_sep(p[0]) && is_sep(p[1]) && p[2] == mark && is_sep(p[3]);
}

// The end of the name that starts at `from`; after "\\?\" only "\" ends it.
std::size_t name_end(std::wstring_view p, std::size_t from, bool extended) {
  while (from < p.size() && !(extended ? p[from] == L'\\' : is_sep(p[from]))) ++from;
  return from;
}

// Folds A to Z only, whatever the locale; this is enough because the names compared against are
// plain ASCII.
bool equals_ascii_nocase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    wchar_t x = a[i], y = b[i];
    if (x >= L'A' && x <= L'Z') x = static_cast<wchar_t>(x - L'A' + L'a');
    if (y >= L'A' && y <= L'Z') y = static_cast<wchar_t>(y - L'A' + L'a');
    if (x != y) return false;
  }
  return true;
}

// The names Windows gives to devices in every folder, also before an
// extension ("nul.txt").
constexpr std::array<std::wstring_view, 6> kDevices = {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$"};
// Followed by one digit, or a superscript one, two or three.
constexpr std::array<std::wstring_view, 2> kNumberedDevices = {L"com", L"lpt"};
constexpr std::wstring_view kDeviceDigits = L"0123456789\u00B9\u00B2\u00B3";

bool is_device_name(std::wstring_view name) {
  // The name is cut at its first dot and then loses trailing spaces, so `nul .tar.gz` is compared
  // as `nul`.
  std::wstring_view base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  for (const auto device : kDevices)
    if (equals_ascii_nocase(base, device)) return true;
  // Exactly one character may follow the three letters: `com1` is a device, `com` and `com10` are
  // not.
  if (base.size() != 4 || kDeviceDigits.find(base[3]) == std::wstring_view::npos) return false;
  for (const auto device : kNumberedDevices)
    if (equals_ascii_nocase(base.substr(0, 3), device)) return true;
  return false;
}

constexpr std::wstring_view kForbidden = L"<>:\"|?*";

}  // namespace

WinPathKind win_path_kind(std::wstring_view p) {
  // The order matters, as each test is looser than the one before: `\\?\C:\a` also starts with two
  // separators like `\\server\share`, and that one also starts with a single separator like `\a`.
  if (has_prefix(p, L'?')) return WinPathKind::Extended;
  if (has_prefix(p, L'.')) return WinPathKind::Device;
  if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1])) return WinPathKind::Unc;
  if (!p.empty() && is_sep(p[0])) return WinPathKind::RootRelative;
  if (has_drive(p)) return p.size() > 2 && is_sep(p[2]) ? WinPathKind::DriveAbsolute : WinPathKind::DriveRelative;
  return WinPathKind::Relative;
}

bool win_path_is_absolute(std::wstring_view p) {
  switch (win_path_kind(p)) {
    case WinPathKind::DriveAbsolute:
    case WinPathKind::Unc:
    case WinPathKind::Extended:
    case WinPathKind::Device:
      return true;
    case WinPathKind::Relative:
    // These two still depend on a current drive or a current folder: `C:a` is looked up from the
    // current folder of drive C, `\a` on the current drive.
    case WinPathKind::DriveRelative:
    case WinPathKind::RootRelative:
      return false;
  }
  return false;
}

std::size_t win_path_root_length(std::wstring_view p) {
  switch (win_path_kind(p)) {
    case WinPathKind::Relative:
    case WinPathKind::RootRelative:
      return 0;
    case WinPathKind::DriveRelative:
    case WinPathKind::DriveAbsolute:
      return 2;
    case WinPathKind::Unc: {
      // "\\server\share": two names after the leading separators.
      const std::size_t server = name_end(p, 2, false);
      // The root ends before the separator: 11 for `\\srv\share\x`. Without a share it is the
      // server name alone, so `\\srv` gives 5.
      return server < p.size() ? name_end(p, server + 1, false) : server;
    }
    case WinPathKind::Extended: {
      const std::wstring_view rest = p.substr(4);
      // The drive counts only when it is the whole first name: `\\?\C:\a` gives 6, while in
      // `\\?\C:a` the root runs to the end of `C:a`.
      if (has_drive(rest) && (rest.size() == 2 || rest[2] == L'\\')) return 6;
      const std::size_t first = name_end(p, 4, true);
      // Any first name but UNC is the root by itself. After UNC the server and the share belong to
      // it too, so `\\?\UNC\srv\share\x` gives 17.
      if (!equals_ascii_nocase(p.substr(4, first - 4), L"UNC") || first >= p.size()) return first;
      const std::size_t server = name_end(p, first + 1, true);
      return server < p.size() ? name_end(p, server + 1, true) : server;
    }
    case WinPathKind::Device:
      return name_end(p, 4, false);
  }
  return 0;
}

std::optional<std::wstring_view> win_path_device(std::wstring_view p) {
  const WinPathKind kind = win_path_kind(p);
  if (kind != WinPathKind::Extended && kind != WinPathKind::Device) return std::nullopt;
  const std::wstring_view first = p.substr(4, name_end(p, 4, kind == WinPathKind::Extended) - 4);
  // A drive or a UNC share behind the prefix leads to ordinary files, so it is no device;
  // `\\.\pipe\x` gives `pipe`.
  if (first.size() == 2 && has_drive(first)) return std::nullopt;
  if (equals_ascii_nocase(first, L"UNC")) return std::nullopt;
  return first;
}

// Each entry holds the start and the end (exclusive) of a name as offsets into `p`, root left out.
// Runs of separators yield no empty names: `C:\a\\b` gives 3 to 4 and 6 to 7.
std::vector<WinPathName> win_path_names(std::wstring_view p) {
  std::vector<WinPathName> names;
  for (std::size_t at = win_path_root_length(p); at < p.size();) {
    if (is_sep(p[at])) {
      ++at;
      continue;
    }
    const std::size_t end = name_end(p, at, false);
    names.push_back({at, end});
    at = end;
  }
  return names;
}

bool win_is_plain_relative(std::wstring_view rel) {
  if (rel.empty() || rel.front() == L'/') return false;
  if (rel.find_first_of(L"\\:") != std::wstring_view::npos) return false;
  // Whole names are compared, so `a..b` passes and `a/..` does not. Empty names, as in `a//b` or
  // `a/`, are let through.
  for (std::size_t from = 0; from <= rel.size();) {
    std::size_t to = rel.find(L'/', from);
    if (to == std::wstring_view::npos) to = rel.size();
    const std::wstring_view name = rel.substr(from, to - from);
    if (name == L"." || name == L"..") return false;
    from = to + 1;
  }
  return true;
}

// Swaps the start of an absolute path for `\\?\` and drops trailing backslashes down to the root:
// `C:\a\` becomes `\\?\C:\a`. The other kinds come back unchanged, since the prefix switches off
// the lookup from a current folder. A `/` is copied as it is.
std::wstring win_extended_path(std::wstring_view full) {
  std::wstring out;
  switch (win_path_kind(full)) {
    case WinPathKind::DriveAbsolute:
      out = L"\\\\?\\" + std::wstring(full);
      break;
    case WinPathKind::Unc:
      // Both leading separators go, as `UNC\` takes their place: `\\srv\share` becomes
      // `\\?\UNC\srv\share`.
      out = L"\\\\?\\UNC\\" + std::wstring(full.substr(2));
      break;
    case WinPathKind::Device:
      out = L"\\\\?\\" + std::wstring(full.substr(4));
      break;
    case WinPathKind::Extended:
      out = std::wstring(full);
      break;
    case WinPathKind::Relative:
    case WinPathKind::DriveRelative:
    case WinPathKind::RootRelative:
      return std::wstring(full);
  }
  while (out.size() > win_path_root_length(out) && out.back() == L'\\') out.pop_back();
  return out;
}

bool win_is_link(std::uint32_t attributes, std::uint32_t reparse_tag) {
  constexpr std::uint32_t kInvalid = 0xFFFFFFFF;         // INVALID_FILE_ATTRIBUTES
  constexpr std::uint32_t kReparsePoint = 0x400;         // FILE_ATTRIBUTE_REPARSE_POINT
  constexpr std::uint32_t kNameSurrogate = 0x20000000;  // IsReparseTagNameSurrogate
  // The invalid value has all bits set, the reparse bit among them, so it has to be ruled out by
  // itself.
  if (attributes == kInvalid || !(attributes & kReparsePoint)) return false;
  // A tag of 0 counts as a link. Otherwise the surrogate bit decides: a symbolic link's tag,
  // 0xA000000C, has it, while reparse points that do not stand for another name lack it.
  return reparse_tag == 0 || (reparse_tag & kNameSurrogate) != 0;
}

std::optional<std::string> win_name_problem(std::wstring_view name) {
  // These two end in a dot and would otherwise be reported by the test below.
  if (name == L"." || name == L"..") return std::nullopt;
  for (const wchar_t c : name) {
    if (c < 0x20) return "holds a control character, which Windows file names cannot hold";
    if (kForbidden.find(c) != std::wstring_view::npos)
      return "holds `" + std::string(1, static_cast<char>(c)) + "`, which Windows file names cannot hold";
  }
  if (name.ends_with(L'.')) return "ends in a dot, which Windows drops from a name";
  if (name.ends_with(L' ')) return "ends in a space, which Windows drops from a name";
  // Tested after the endings, so `nul.` is reported for its dot and `nul.txt` as a device.
  if (is_device_name(name)) return "is the name of a device on Windows, also with an extension";
  return std::nullopt;
}

}  // namespace kest
