// How Windows reads a path text: its kind, where its drive, share or device
// part ends, and the names it cannot hold. Pure rules, tested on every
// platform; only the Windows layer applies them.

#include "platform/windows_path.hpp"

#include <gtest/gtest.h>

#include "platform/path_rules.hpp"
#include "platform/path_text.hpp"

namespace kest {
namespace {

std::string show(std::wstring_view text) {
  std::string out;
  for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

TEST(WindowsPath, KindsAndRoots) {
  using K = WinPathKind;
  struct Case {
    std::wstring_view path;
    K kind;
    std::wstring_view root;  // the drive, share or device part
  };
  const Case cases[] = {
      {L"p", K::Relative, L""},
      {L"..\\p", K::Relative, L""},
      {L"", K::Relative, L""},
      {L"C:p", K::DriveRelative, L"C:"},
      {L"c:", K::DriveRelative, L"c:"},
      {L"\\p", K::RootRelative, L""},
      {L"/p/q", K::RootRelative, L""},
      {L"C:\\p", K::DriveAbsolute, L"C:"},
      {L"z:/p", K::DriveAbsolute, L"z:"},
      {L"C:\\", K::DriveAbsolute, L"C:"},
      {L"\\\\server\\share\\p", K::Unc, L"\\\\server\\share"},
      {L"//server/share/p", K::Unc, L"//server/share"},
      {L"\\\\server/share", K::Unc, L"\\\\server/share"},
      {L"\\\\server", K::Unc, L"\\\\server"},
      {L"\\\\?\\Z:\\p\\q", K::Extended, L"\\\\?\\Z:"},
      {L"\\\\?\\Z:", K::Extended, L"\\\\?\\Z:"},
      {L"\\\\?\\UNC\\server\\share\\p", K::Extended, L"\\\\?\\UNC\\server\\share"},
      {L"\\\\?\\unc\\server\\share", K::Extended, L"\\\\?\\unc\\server\\share"},
      {L"\\\\?\\Volume{1234}\\p", K::Extended, L"\\\\?\\Volume{1234}"},
      {L"\\\\.\\Z:\\p", K::Device, L"\\\\.\\Z:"},
      {L"\\\\.\\pipe\\name", K::Device, L"\\\\.\\pipe"},
      {L"//./Z:/p", K::Device, L"//./Z:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win_path_kind(c.path), c.kind) << show(c.path);
    EXPECT_EQ(c.path.substr(0, win_path_root_length(c.path)), c.root) << show(c.path);
    const bool absolute = c.kind != K::Relative && c.kind != K::DriveRelative && c.kind != K::RootRelative;
    EXPECT_EQ(win_path_is_absolute(c.path), absolute) << show(c.path);
  }
}

// The folders a path names after its drive, share or device part: the ones
// that may need making, and whose names are checked.
TEST(WindowsPath, NamesAfterTheRoot) {
  struct Case {
    std::wstring_view path;
    std::vector<std::wstring_view> names;
  };
  const Case cases[] = {
      {L"C:\\a\\\\b/", {L"a", L"b"}},
      {L"\\\\server\\share\\p\\q", {L"p", L"q"}},
      {L"\\\\?\\UNC\\server\\share\\p", {L"p"}},
      {L"\\\\?\\Z:\\trail.", {L"trail."}},
      {L"\\\\.\\Z:\\p", {L"p"}},
      {L"rel\\..\\x", {L"rel", L"..", L"x"}},
      {L"\\p", {L"p"}},
      {L"C:", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::wstring_view> names;
    for (const auto& name : win_path_names(c.path)) names.push_back(c.path.substr(name.begin, name.end - name.begin));
    EXPECT_EQ(names, c.names) << show(c.path);
  }
}

// A "\\.\" or "\\?\" path whose first name is no drive and no share names a
// device: a folder only when that device is a volume, which only the system
// can tell.
TEST(WindowsPath, DevicesNamedInsteadOfADrive) {
  struct Case {
    std::wstring_view path;
    std::optional<std::wstring_view> device;
  };
  const Case cases[] = {
      {LR"(\\.\NUL)", L"NUL"},
      {LR"(\\.\CON)", L"CON"},
      {LR"(\\?\CON)", L"CON"},
      {LR"(\\?\nul\p)", L"nul"},
      {L"//./con/p", L"con"},
      {LR"(\\.\pipe\kest)", L"pipe"},
      {LR"(\\?\Volume{0a1b}\p)", L"Volume{0a1b}"},
      {LR"(\\?\GLOBALROOT\Device\HarddiskVolume1\p)", L"GLOBALROOT"},
      {LR"(\\?\C:x\p)", L"C:x"},
      {LR"(\\?\)", L""},
      // Drives and shares.
      {LR"(\\.\C:\p)", std::nullopt},
      {LR"(\\?\c:\p)", std::nullopt},
      {LR"(\\?\C:)", std::nullopt},
      {LR"(\\.\C:/p)", std::nullopt},
      {LR"(\\?\UNC\server\share\p)", std::nullopt},
      {LR"(\\.\unc\server\share)", std::nullopt},
      // No device part at all.
      {LR"(C:\NUL)", std::nullopt},
      {LR"(\\server\share)", std::nullopt},
      {L"NUL", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(win_path_device(c.path), c.device) << show(c.path);
}

TEST(WindowsPath, NamesWindowsCannotHold) {
  const std::wstring_view fine[] = {
      L"p", L"proj.d", L".", L"..", L"con_tool", L"console", L"econ", L"com10", L"lpt", L"comx", L"nul-x",
      L"my project", L"d\u00E9j\u00E0", L".env", L"a.b.c", L"com\u00B4",
  };
  for (const auto name : fine) EXPECT_EQ(win_name_problem(name), std::nullopt) << show(name);

  const std::string device = "is the name of a device on Windows, also with an extension";
  const std::string dot = "ends in a dot, which Windows drops from a name";
  const std::string space = "ends in a space, which Windows drops from a name";
  const std::string control = "holds a control character, which Windows file names cannot hold";
  struct Case {
    std::wstring_view name;
    std::string why;
  };
  const Case refused[] = {
      {L"con", device},       {L"CON", device},          {L"Aux", device},        {L"nul.txt", device},
      {L"prn.tar.gz", device}, {L"con .txt", device},    {L"com1", device},       {L"COM9.js", device},
      {L"lpt1", device},      {L"lpt0", device},         {L"com\u00B9", device},  {L"LPT\u00B3.x", device},
      {L"conin$", device},    {L"CONOUT$", device},      {L"trail.", dot},        {L"trail..", dot},
      {L"trail ", space},     {L"con ", space},          {L"tab\tx", control},    {L"x\x1f", control},
      {L"a<b", "holds `<`, which Windows file names cannot hold"},
      {L"a>b", "holds `>`, which Windows file names cannot hold"},
      {L"C:x", "holds `:`, which Windows file names cannot hold"},
      {L"say\"hi\"", "holds `\"`, which Windows file names cannot hold"},
      {L"a|b", "holds `|`, which Windows file names cannot hold"},
      {L"what?", "holds `?`, which Windows file names cannot hold"},
      {L"*", "holds `*`, which Windows file names cannot hold"},
  };
  for (const auto& c : refused) EXPECT_EQ(win_name_problem(c.name), c.why) << show(c.name);
}

// A listed name ("/" between names) joined to a folder must name a place
// beneath it: on Windows a drive, a root, a ":" (a drive or a data stream)
// or a "\\" (a separator there) would lead elsewhere or to another file.
TEST(WindowsPath, ListedNamesThatStayBeneathTheFolder) {
  const std::wstring_view plain[] = {
      L"a.txt", L"src/lib.rs", L"config.json.", L"deploy.env ", L"con", L"a//b", L"dir/", L".env.", L"..x", L"x..",
  };
  for (const auto rel : plain) EXPECT_TRUE(win_is_plain_relative(rel)) << show(rel);
  const std::wstring_view elsewhere[] = {
      L"",          L"/etc/x",   L"c:creds.txt", L"C:/x",   L"sub/c:x",     L"a:stream", L"\\other\\creds.txt",
      L"a\\b.txt", L"..",      L"../x",        L"a/../x", L"./x",         L"a/.",      L"//server/share/x",
  };
  for (const auto rel : elsewhere) EXPECT_FALSE(win_is_plain_relative(rel)) << show(rel);
}

// The "\\?\" form of a full path, where no name is rewritten.
TEST(WindowsPath, ExtendedForms) {
  const std::pair<std::wstring_view, std::wstring_view> cases[] = {
      {L"C:\\p\\q", L"\\\\?\\C:\\p\\q"},
      {L"C:\\", L"\\\\?\\C:"},
      {L"C:\\p\\", L"\\\\?\\C:\\p"},
      {L"\\\\server\\share\\p", L"\\\\?\\UNC\\server\\share\\p"},
      {L"\\\\server\\share\\", L"\\\\?\\UNC\\server\\share"},
      {L"\\\\.\\Z:\\p", L"\\\\?\\Z:\\p"},
      {L"\\\\?\\Z:\\p.", L"\\\\?\\Z:\\p."},
      {L"\\\\?\\UNC\\server\\share\\", L"\\\\?\\UNC\\server\\share"},
      {L"rel\\p", L"rel\\p"},
  };
  for (const auto& [full, extended] : cases) EXPECT_EQ(win_extended_path(full), extended) << show(full);
}

// Symbolic links, junctions and other name surrogates lead elsewhere and
// are links; a file kept in the cloud or deduplicated is itself.
TEST(WindowsPath, LinksAmongReparsePoints) {
  constexpr std::uint32_t kFile = 0x20, kFolder = 0x10, kReparse = 0x400;
  struct Case {
    std::uint32_t attributes, tag;
    bool link;
  };
  const Case cases[] = {
      {kFile, 0, false},
      {kFolder, 0, false},
      {kFile | kReparse, 0xA000000C, true},    // symbolic link
      {kFolder | kReparse, 0xA0000003, true},  // junction
      {kFile | kReparse, 0xA000001D, true},    // a Linux link seen on a WSL folder
      {kFolder | kReparse, 0, true},           // the tag unknown, as wine shows a link of the host
      {kFile | kReparse, 0x9000001A, false},   // a file kept in the cloud
      {kFile | kReparse, 0x80000013, false},   // a deduplicated file
      {0xFFFFFFFF, 0xA000000C, false},         // nothing there
  };
  for (const auto& c : cases) EXPECT_EQ(win_is_link(c.attributes, c.tag), c.link) << std::hex << c.attributes << " " << c.tag;
}

// The rules are Windows's: elsewhere every such name is an ordinary one and
// an absolute path is one that starts at "/".
TEST(WindowsPath, AppliedOnWindowsOnly) {
#ifdef _WIN32
  const bool windows = true;
#else
  const bool windows = false;
#endif
  for (const std::string_view name : {"con", "nul.txt", "trail.", "@scope/aux", "a:b"})
    EXPECT_EQ(name_problem(name).has_value(), windows) << name;
  EXPECT_EQ(name_problem("@scope/lpt1"),
            windows ? std::optional<std::string>("`lpt1` is the name of a device on Windows, also with an extension")
                    : std::nullopt);
  EXPECT_EQ(name_problem("my-tool"), std::nullopt);
  EXPECT_EQ(folder_path_problem(path_from_utf8("\\\\.\\NUL")),
            windows ? std::optional<std::string>("`\\\\.\\NUL` names a device, not a folder") : std::nullopt);
  EXPECT_EQ(path_is_absolute(std::filesystem::path("//server/share/p")), true);
  EXPECT_EQ(path_is_absolute(std::filesystem::path("\\\\server\\share\\p")), windows);
  EXPECT_EQ(path_is_absolute(std::filesystem::path("C:\\p")), windows);
  EXPECT_EQ(path_is_absolute(std::filesystem::path("/p")), !windows);

  // A listed name joins beneath the folder, or not at all.
  const std::filesystem::path root = path_from_utf8(windows ? "C:\\proj" : "/proj");
  struct Joined {
    std::string_view rel;
    bool posix, win;
  };
  const Joined joins[] = {
      {"src/a.txt", true, true},     {"config.json.", true, true}, {"c:creds.txt", true, false},
      {"\\other\\creds.txt", true, false}, {"a\\b", true, false},  {"/etc/passwd", false, false},
      {"../x", false, false},        {"a/./b", false, false},
  };
  for (const auto& j : joins) {
    EXPECT_EQ(path_beneath(root, j.rel).has_value(), windows ? j.win : j.posix) << j.rel;
    EXPECT_EQ(path_stays_beneath(j.rel), windows ? j.win : j.posix) << j.rel;
  }
  EXPECT_EQ(path_text(*path_beneath(root, "src/a.txt")), windows ? "C:\\proj\\src\\a.txt" : "/proj/src/a.txt");
  // Windows drops a final dot or space from a name, except in the "\\?\" form.
  EXPECT_EQ(path_text(*path_beneath(root, "sub/deploy.env ")),
            windows ? "\\\\?\\C:\\proj\\sub\\deploy.env " : "/proj/sub/deploy.env ");
}

}  // namespace
}  // namespace kest
