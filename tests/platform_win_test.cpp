// The Windows platform layer: the state folder from LOCALAPPDATA and
// USERPROFILE, exclusive creation, atomic and staged replacement, appends
// and reads (a read-only file kept read-only), project files read for the
// secret scan (also below a "\\?\" folder), links told apart from what
// they lead to, the NUL device and the os
// name, with non-ASCII paths through each (UTF-8 inside, UTF-16 at every
// system call).

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>

#include "credentials/credentials.hpp"
#include "log/log.hpp"
#include "platform/entry.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/null_device.hpp"
#include "platform/os_name.hpp"
#include "platform/path_text.hpp"
#include "platform/read_file.hpp"
#include "platform/wide_win.hpp"
#include "secrets/secrets.hpp"
#include "settings.hpp"
#include "support/sandbox.hpp"
#include "support/test_platform.hpp"
#include "support/tokens.hpp"
#include "util/utf8.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

// A name with a Latin accent, CJK and a character beyond the BMP (a UTF-16
// surrogate pair).
const std::string kNonAscii = "d\xC3\xA9j\xC3\xA0 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\x89";

// The files in `dir`, by their UTF-8 names.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(test::path_to_utf8(entry.path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PlatformWin, StateFolderFromLocalAppDataThenUserProfile) {
  test::Sandbox box;
  const std::string local = test::path_to_utf8(box.root() / "local");
  const std::string xdg = test::path_to_utf8(box.root() / "xdg");
  const std::string profile = test::path_to_utf8(box.root() / "profile");
  struct Case {
    std::optional<std::string> state, localappdata, xdg_state, userprofile, home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"S", local, xdg, profile, {}, "S"},
      {{}, local, xdg, profile, {}, local + "\\kest"},
      {"", local, xdg, profile, {}, local + "\\kest"},      // empty counts as unset
      {{}, "", xdg, profile, {}, xdg + "\\kest"},
      {{}, "", "", profile, {}, profile + "\\.local\\state\\kest"},
      {{}, {}, {}, profile, {}, profile + "\\.local\\state\\kest"},
      {{}, {}, {}, "", {}, std::nullopt},                    // an empty profile: no state folder
      {{}, {}, {}, {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::pair<const char*, const std::optional<std::string>*> vars[] = {
        {"KEST_STATE_DIR", &c.state}, {"LOCALAPPDATA", &c.localappdata}, {"XDG_STATE_HOME", &c.xdg_state},
        {"USERPROFILE", &c.userprofile}, {"HOME", &c.home}};
    for (const auto& [name, value] : vars) {
      if (*value) box.set_env(name, **value);
      else box.unset_env(name);
    }
    const auto dir = log_state_dir();
    ASSERT_EQ(dir.has_value(), c.expected.has_value()) << c.expected.value_or("none");
    if (dir) {
      EXPECT_EQ(dir->lexically_normal(), test::path_from_utf8(*c.expected).lexically_normal())
          << test::path_to_utf8(*dir);
    }
  }
}

// A non-ASCII LOCALAPPDATA is the folder of that name, not a re-encoded one:
// the log is written there.
TEST(PlatformWin, NonAsciiStateFolderIsCreatedUnderItsOwnName) {
  test::Sandbox box;
  const fs::path local = box.root() / test::path_from_utf8(kNonAscii);
  box.unset_env("KEST_STATE_DIR");
  box.set_env("LOCALAPPDATA", test::path_to_utf8(local));
  const Logger logger = logger_new("test");
  logger_event(logger, "probe", Json::object());
  EXPECT_TRUE(fs::is_regular_file(local / "kest" / "kest.log")) << "root holds: " << testing::PrintToString(names_in(box.root()));
  EXPECT_EQ(names_in(box.root()), (std::vector<std::string>{"bin", kNonAscii, "gitconfig", "home", "state"}));
}

// Windows has USERPROFILE only: HOME, which POSIX falls back to, is not read.
TEST(PlatformWin, UserProfileIsUserProfileOnly) {
  test::Sandbox box;
  box.set_env("USERPROFILE", "C:\\Users\\someone");
  box.set_env("HOME", "C:\\home");
  EXPECT_EQ(user_profile_dir(), fs::path(L"C:\\Users\\someone"));
  box.set_env("USERPROFILE", "");
  EXPECT_EQ(user_profile_dir(), std::nullopt);
  box.unset_env("USERPROFILE");
  EXPECT_EQ(user_profile_dir(), std::nullopt);
  box.set_env("USERPROFILE", test::path_to_utf8(box.root() / test::path_from_utf8(kNonAscii)));
  EXPECT_EQ(user_profile_dir(), box.root() / test::path_from_utf8(kNonAscii));
}

// The user's credential files are looked for in USERPROFILE (also under a
// non-ASCII name), never in HOME; only key names are read.
TEST(PlatformWin, CredentialFilesComeFromTheUserProfile) {
  test::Sandbox box;
  std::string_view base = settings::npm_registry_base;
  base.remove_prefix(base.find("://") + 3);
  const std::string npmrc = "//" + std::string(base.substr(0, base.find('/'))) + "/:_authToken=" +
                            test::fake_token("tok_", 20) + "\n";
  const std::string pypirc = "[pypi]\npassword = " + test::fake_token("tok_", 20) + "\n";
  box.write_file("home/.npmrc", npmrc);
  box.write_file("home/.pypirc", pypirc);
  box.unset_env("USERPROFILE");
  EXPECT_FALSE(npm_credential_state().logged_in);
  EXPECT_FALSE(pypi_credential_state().logged_in);

  const fs::path profile = box.root() / test::path_from_utf8(kNonAscii);
  box.set_env("USERPROFILE", test::path_to_utf8(profile));
  box.write_file(fs::relative(profile, box.root()) / ".npmrc", npmrc);
  box.write_file(fs::relative(profile, box.root()) / ".pypirc", pypirc);
  const auto npm = npm_credential_state();
  EXPECT_TRUE(npm.logged_in);
  EXPECT_EQ(npm.source, ".npmrc");
  const auto pypi = pypi_credential_state();
  EXPECT_TRUE(pypi.logged_in);
  EXPECT_EQ(pypi.source, ".pypirc");
}

TEST(PlatformWin, ExclusiveCreateNeverReplaces) {
  test::Sandbox box;
  const fs::path dir = box.root() / test::path_from_utf8(kNonAscii);
  fs::create_directories(dir);
  const fs::path file = dir / test::path_from_utf8("f\xC3\xBC.txt");
  EXPECT_FALSE(write_file_exclusive(file, "first\n"));
  EXPECT_EQ(write_file_exclusive(file, "second\n"), std::errc::file_exists);
  EXPECT_EQ(test::read_file(file), "first\n");
  // Bytes are written as given: no line ends added.
  EXPECT_EQ(fs::file_size(file), 6u);
  EXPECT_EQ(write_file_exclusive(dir, "x"), std::errc::file_exists);
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"f\xC3\xBC.txt"}));
}

TEST(PlatformWin, ReplaceIsWholeAndLeavesNoTemporaryFile) {
  test::Sandbox box;
  const fs::path dir = box.root() / test::path_from_utf8(kNonAscii);
  fs::create_directories(dir);
  const fs::path file = dir / "Cargo.toml";
  box.write_file(fs::relative(file, box.root()), "old\n");
  EXPECT_FALSE(replace_file(file, "new\r\nlines\n"));
  EXPECT_EQ(test::read_file(file), "new\r\nlines\n");
  // A file that does not exist yet is created.
  EXPECT_FALSE(replace_file(dir / "new.json", "{}"));
  EXPECT_EQ(test::read_file(dir / "new.json"), "{}");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"Cargo.toml", "new.json"}));

  // Staged: both written out before either changes; discarded leaves nothing.
  StagedReplace a, b;
  ASSERT_FALSE(stage_replace(file, "staged a", a));
  ASSERT_FALSE(stage_replace(dir / "new.json", "staged b", b));
  EXPECT_EQ(test::read_file(file), "new\r\nlines\n");
  EXPECT_EQ(names_in(dir).size(), 4u);
  EXPECT_FALSE(commit_replace(a));
  EXPECT_FALSE(commit_replace(b));
  EXPECT_EQ(test::read_file(file), "staged a");
  EXPECT_EQ(test::read_file(dir / "new.json"), "staged b");
  StagedReplace c;
  ASSERT_FALSE(stage_replace(file, "never", c));
  discard_replace(c);
  EXPECT_EQ(test::read_file(file), "staged a");
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"Cargo.toml", "new.json"}));
}

// The command line's texts: an unpaired surrogate comes through in the
// three-byte form, which is not valid UTF-8, and that form comes back as the
// same surrogate; a pair is one character; other invalid bytes are U+FFFD.
TEST(PlatformWin, CommandLineTextsKeepUnpairedSurrogates) {
  struct Case {
    std::wstring wide;
    std::string text;
    bool valid;  // as UTF-8
  };
  const Case cases[] = {
      {L"plain", "plain", true},
      {L"d\xD800x", "d\xED\xA0\x80x", false},
      {L"\xDFFF", "\xED\xBF\xBF", false},
      {L"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80", false},  // the wrong order: two unpaired
      {L"party \xD83C\xDF89", "party \xF0\x9F\x8E\x89", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wtf8_from_wide(c.wide), c.text);
    EXPECT_EQ(utf8_valid(c.text), c.valid) << c.text;
    EXPECT_EQ(wide_from_wtf8(c.text), c.wide) << c.text;
  }
  EXPECT_EQ(wide_from_wtf8("a\xFF" "b"), L"a\xFFFD" L"b");
  EXPECT_EQ(wide_from_wtf8("\xC0\xAF"), L"\xFFFD\xFFFD");  // an overlong "/" is no "/"
}

// A read-only file stays read-only when it is replaced, as its mode does on
// POSIX; a rename that fails leaves the original as it was, read-only, and
// its replacement can still be discarded.
TEST(PlatformWin, ReplaceKeepsTheReadOnlyAttribute) {
  test::Sandbox box;
  const fs::path file = box.write_file("p/package.json", "old\n");
  const fs::path plain = box.write_file("p/CHANGELOG.md", "old\n");
  const auto attributes = [](const fs::path& path) { return ::GetFileAttributesW(path.c_str()); };
  constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), kKept));

  EXPECT_FALSE(replace_file(file, "new\n"));
  EXPECT_FALSE(replace_file(plain, "new\n"));
  EXPECT_EQ(test::read_file(file), "new\n");
  EXPECT_EQ(attributes(file) & kKept, kKept);
  EXPECT_EQ(attributes(plain) & kKept, 0u);

  StagedReplace staged;
  ASSERT_FALSE(stage_replace(file, "newer\n", staged));
  {
    // Held open without delete sharing: nothing can be renamed over it.
    const HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(commit_replace(staged));
    ::CloseHandle(held);
  }
  discard_replace(staged);
  EXPECT_EQ(test::read_file(file), "new\n");
  EXPECT_EQ(attributes(file) & kKept, kKept);
  EXPECT_EQ(names_in(box.root() / "p"), (std::vector<std::string>{"CHANGELOG.md", "package.json"}));
  ::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);  // so that the sandbox can go
}

TEST(PlatformWin, CreateBeneathAppendAndRead) {
  test::Sandbox box;
  const fs::path root = box.root() / test::path_from_utf8(kNonAscii);
  fs::create_directories(root);
  EXPECT_FALSE(create_file_beneath(root, "src/n\xC3\xA9w/lib.rs", "fn main() {}\n"));
  EXPECT_EQ(test::read_file(root / "src" / test::path_from_utf8("n\xC3\xA9w") / "lib.rs"), "fn main() {}\n");
  const auto again = create_file_beneath(root, "src/n\xC3\xA9w/lib.rs", "other");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->stage, CreateBeneathFailure::Stage::Open);
  EXPECT_EQ(again->ec, std::errc::file_exists);

  const fs::path log = root / "kest.log";
  EXPECT_FALSE(append_file(log, "one\n"));
  EXPECT_FALSE(append_file(log, "two\n"));
  std::string content;
  EXPECT_FALSE(read_file(log, content));
  EXPECT_EQ(content, "one\ntwo\n");
  // A file larger than the limit is refused, not cut short; a file the user
  // named on purpose is read up to the limit.
  EXPECT_EQ(read_file(log, content, 3).message(), "larger than 3 bytes");
  EXPECT_FALSE(read_named_file(log, content, 3));
  EXPECT_EQ(content, "one");
  EXPECT_TRUE(read_file(root, content));  // a folder is not an empty file
  EXPECT_TRUE(read_file(root / "missing", content));
  // A device is no file: refused, neither waited for nor read.
  content = "x";
  EXPECT_TRUE(read_file("NUL", content));
  EXPECT_EQ(content, "");
}

// A link is told apart from what it leads to by its name's own attributes
// (wine shows a link of the host's so, and through no opened handle), and
// never written through, also when it appears after the steps' own check.
TEST(PlatformWin, FolderLinksAreToldApartAndNeverWrittenThrough) {
  test::Sandbox box;
  const fs::path outside = box.root() / "outside";
  box.write_file("outside/f.txt", "f");
  fs::create_directories(box.root() / "p");
  if (!test::make_link(box.root() / "p" / "linked", "../outside", true))
    GTEST_SKIP() << "this system lets the test make no link";
  EXPECT_EQ(entry_kind(box.root() / "p" / "linked"), EntryKind::link);
  EXPECT_EQ(entry_kind(outside), EntryKind::folder);
  EXPECT_EQ(entry_kind(outside / "f.txt"), EntryKind::file);
  EXPECT_EQ(entry_kind(outside / "none"), EntryKind::missing);
  EXPECT_EQ(entry_followed(box.root() / "p" / "linked" / "f.txt").size, 1u);
  fs::path through, direct;
  EXPECT_FALSE(path_resolved(box.root() / "p" / "linked" / "f.txt", through));
  EXPECT_FALSE(path_resolved(outside / "f.txt", direct));
  EXPECT_EQ(through, direct);

  const auto failed = create_file_beneath(box.root() / "p", "linked/x.txt", "x");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->stage, CreateBeneathFailure::Stage::Folder);
  EXPECT_EQ(failed->folder, "linked");
  EXPECT_EQ(failed->ec, std::errc::too_many_symbolic_link_levels);
  EXPECT_FALSE(fs::exists(outside / "x.txt"));
}

// Paths below a project folder are "/"-separated texts; below a "\\?\"
// folder, where Windows takes no "/" for a separator, they are found too.
TEST(PlatformWin, RelativePathsBelowAnExtendedFolder) {
  test::Sandbox box;
  box.write_file(test::path_from_utf8("p/src/n\xC3\xA9w/a.js"), "content");
  const fs::path extended = L"\\\\?\\" + (box.root() / "p").native();
  RegularFileReader reader(extended, 100);
  std::string_view content;
  EXPECT_EQ(reader.read("src/n\xC3\xA9w/a.js", content), ReadStatus::ok);
  EXPECT_EQ(content, "content");
  EXPECT_TRUE(fs::is_regular_file(*path_beneath(extended, "src/n\xC3\xA9w/a.js")));
}

// Project files for the secret scan: read whole up to the limit, what is
// gone or a folder told apart, under a non-ASCII name too; and many of them
// read and scanned on several threads, reported in list order.
TEST(PlatformWin, ProjectFilesAreReadUpToTheLimit) {
  test::Sandbox box;
  const fs::path root = box.root() / test::path_from_utf8(kNonAscii);
  box.write_file(fs::path(test::path_from_utf8(kNonAscii)) / "a.txt", "hello");
  box.write_file(fs::path(test::path_from_utf8(kNonAscii)) / test::path_from_utf8(kNonAscii + ".txt"),
                 std::string(10, 'x'));
  box.write_file(fs::path(test::path_from_utf8(kNonAscii)) / "big.txt", std::string(11, 'x'));
  fs::create_directories(root / "dir");
  RegularFileReader reader(root, 10);
  std::string_view content;
  EXPECT_EQ(reader.read(kNonAscii + ".txt", content), ReadStatus::ok);
  EXPECT_EQ(content, std::string(10, 'x'));
  EXPECT_EQ(reader.read("a.txt", content), ReadStatus::ok);
  EXPECT_EQ(content, "hello");
  EXPECT_EQ(reader.read("big.txt", content), ReadStatus::too_large);
  EXPECT_EQ(reader.read("gone.txt", content), ReadStatus::missing);
  EXPECT_EQ(reader.read("gone/a.txt", content), ReadStatus::missing);
  EXPECT_EQ(reader.read("dir", content), ReadStatus::folder);

  const auto gh = test::fake_github_token();
  std::vector<std::string> paths;
  std::vector<Finding> expected;
  for (int i = 0; i < 100; ++i) {
    const std::string rel = "src/f" + std::to_string(i) + ".txt";
    box.write_file(fs::path(test::path_from_utf8(kNonAscii)) / "src" / ("f" + std::to_string(i) + ".txt"),
                   std::string(static_cast<std::size_t>(i % 3), '\n') + "k=" + gh + "\n");
    paths.push_back(rel);
    expected.push_back(Finding{rel, static_cast<std::uint64_t>(i % 3 + 1), "github_token"});
    if (i % 10 == 0) paths.push_back("src/gone" + std::to_string(i) + ".txt");
  }
  paths.push_back("dir");
  const auto report = secrets_scan_listed(root, paths);
  EXPECT_EQ(report.findings.kept(), expected);
  EXPECT_TRUE(report.skipped.empty());
  EXPECT_EQ(report.files_scanned, 100u);
}

TEST(PlatformWin, PrivateFoldersAndTheNullDevice) {
  test::Sandbox box;
  const fs::path dir = box.root() / test::path_from_utf8(kNonAscii) / "a" / "b";
  EXPECT_FALSE(create_private_dirs(dir));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(create_private_dir(dir), std::errc::file_exists);

  EXPECT_EQ(null_device_path(), "NUL");
  EXPECT_EQ(platform_os_name(), "windows");
  // Writing to it discards; no file named NUL appears in the current folder.
  fs::current_path(box.root());
  {
    std::ofstream nul(std::string(null_device_path()), std::ios::binary);
    nul << "discarded";
    EXPECT_TRUE(nul.good());
  }
  EXPECT_FALSE(append_file(fs::path(std::string(null_device_path())), "discarded"));
  for (const auto& name : names_in(box.root())) EXPECT_NE(name, "NUL");
}

}  // namespace
}  // namespace kest
