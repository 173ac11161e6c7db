// kest.exe as a Windows user runs it: the project folder given in each form
// Windows reads (drive, share, "\\?\" and "\\.\" paths, "\p" and "C:p"),
// folder and package names Windows cannot hold refused before anything is
// written, folders that cannot be made named with the system's reason, an
// unpaired surrogate on the command line, the application manifest, listed
// names that Windows reads otherwise, links never written through, device
// paths refused as project folders, and one lock per project folder
// whichever way it is spelled.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/folder_lock.hpp"
#include "platform/wide_win.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "support/test_platform.hpp"
#include "support/tokens.hpp"
#include "support/wine.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;
using test::path_to_utf8;
using test::run_kest;

// Every file and folder below `dir`, relative, "/" between names, sorted.
std::vector<std::string> tree(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string rel = path_to_utf8(fs::relative(it->path(), dir));
    std::replace(rel.begin(), rel.end(), '\\', '/');
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> scaffold_npm(const std::string& dir) {
  return {"scaffold", "--dir", dir, "--registry", "npm", "--name", "demo"};
}

// The "start" event's folder of the last run logged.
std::string last_start_dir(const test::Sandbox& box) {
  std::string dir;
  for (const auto& line : test::log_lines(box.log_file()))
    if (line["event"] == "start") dir = line["details"]["dir"];
  return dir;
}

// A drive letter no volume uses.
std::optional<std::wstring> unused_drive() {
  const DWORD used = ::GetLogicalDrives();
  for (int i = 25; i >= 3; --i)
    if (!(used & (1u << i))) return std::wstring(1, static_cast<wchar_t>(L'A' + i)) + L":";
  return std::nullopt;
}

// The wine prefix as a Windows path on drive Z: (where wine shows the host's
// root); none when the tests do not run under wine with a prefix named.
std::optional<std::wstring> wine_prefix() {
  if (!test::running_under_wine()) return std::nullopt;
  const auto prefix = test::get_env_var("WINEPREFIX");
  if (!prefix || !prefix->starts_with('/')) return std::nullopt;
  std::wstring path = test::path_from_utf8(*prefix).native();
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return L"Z:" + path;
}

// The sandbox as reached through another drive letter, as through a mapped
// drive: on Windows a letter defined onto it while this lives; under wine,
// whose own drives are folders of the host, drive Z: onto its drive C.
class OtherDrive {
 public:
  explicit OtherDrive(const fs::path& sandbox) {
    const std::wstring& root = sandbox.native();
    if (const auto prefix = wine_prefix()) {
      if (root.starts_with(L"C:\\")) root_ = *prefix + L"\\drive_c" + root.substr(2);
      return;
    }
    const auto letter = unused_drive();
    if (letter && ::DefineDosDeviceW(0, letter->c_str(), root.c_str())) {
      defined_ = *letter;
      root_ = *letter;
    }
  }
  ~OtherDrive() {
    if (!defined_.empty()) ::DefineDosDeviceW(DDD_REMOVE_DEFINITION, defined_.c_str(), nullptr);
  }
  OtherDrive(const OtherDrive&) = delete;
  OtherDrive& operator=(const OtherDrive&) = delete;
  // The sandbox's path on the other drive ("Y:" alone for its root); empty
  // when none can be had.
  const std::wstring& root() const { return root_; }

 private:
  std::wstring root_;
  std::wstring defined_;
};

// An absolute --dir in every Windows form is used as given; "\p" lies on the
// current folder's drive and "C:p" in that drive's current folder.
TEST(KestExeWin, ProjectFolderInEveryWindowsPathForm) {
  test::Sandbox box;
  const std::wstring root = box.root().native();
  ASSERT_TRUE(root.size() > 3 && root[1] == L':' && root[2] == L'\\') << path_to_utf8(box.root());
  const std::wstring drive = root.substr(0, 2);
  OtherDrive other(box.root());
  ASSERT_FALSE(other.root().empty()) << "cannot reach the sandbox through another drive letter";

  struct Case {
    std::wstring dir;     // as given
    std::wstring logged;  // the project folder the run reports
    std::string made;     // where the files land, below the sandbox
  };
  const Case cases[] = {
      {root + L"\\plain", root + L"\\plain", "plain"},
      {L"\\\\?\\" + root + L"\\extended", L"\\\\?\\" + root + L"\\extended", "extended"},
      {L"\\\\.\\" + root + L"\\device", L"\\\\.\\" + root + L"\\device", "device"},
      {other.root() + L"\\other", other.root() + L"\\other", "other"},
      {L"\\\\?\\" + other.root() + L"\\other-extended", L"\\\\?\\" + other.root() + L"\\other-extended",
       "other-extended"},
      {root.substr(2) + L"\\rooted", root + L"\\rooted", "rooted"},
      {drive + L"drive-relative", root + L"\\drive-relative", "drive-relative"},
      {L"relative", root + L"\\relative", "relative"},
  };
  for (const auto& c : cases) {
    const std::string dir = to_utf8(c.dir);
    const auto run = run_kest(scaffold_npm(dir), {.cwd = box.root()});
    EXPECT_EQ(run.code, 0) << dir << ": " << run.stdout_text;
    EXPECT_EQ(last_start_dir(box), to_utf8(c.logged)) << dir;
    EXPECT_TRUE(fs::is_regular_file(box.root() / c.made / "package.json")) << dir;
    // Run again, the plan finds every file, also those in folders below.
    auto again = scaffold_npm(dir);
    again.push_back("--dry-run");
    for (const auto& action : run_kest(again, {.cwd = box.root()}).json()["data"]["plan"]["actions"])
      EXPECT_EQ(action["kind"], "skip") << dir << ": " << action.dump();
  }
}

// A share, \\SERVER\SHARE, and the folder it reaches as this process sees
// it. Under wine the share is a folder of the wine prefix
// (dosdevices/unc/SERVER/SHARE), removed again; on Windows the
// administrative share of the sandbox's drive, where the machine offers it.
class Share {
 public:
  explicit Share(const fs::path& sandbox) {
    if (test::running_under_wine()) {
      const auto prefix = wine_prefix();
      if (!prefix) return;
      const std::wstring server = L"kest-" + std::to_wstring(::GetCurrentProcessId());
      owned_ = fs::path(*prefix) / L"dosdevices" / L"unc" / server;
      folder_ = owned_ / L"share";
      std::error_code ec;
      fs::create_directories(folder_, ec);
      if (!ec) unc_ = L"\\\\" + server + L"\\share";
      return;
    }
    const std::wstring& root = sandbox.native();
    const std::wstring unc = L"\\\\localhost\\" + root.substr(0, 1) + L"$" + root.substr(2);
    if (::GetFileAttributesW(unc.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    unc_ = unc;
    folder_ = sandbox;
  }
  ~Share() {
    std::error_code ec;
    if (!owned_.empty()) fs::remove_all(owned_, ec);
  }
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  const std::wstring& unc() const { return unc_; }  // empty: no share can be had
  const fs::path& folder() const { return folder_; }

 private:
  std::wstring unc_;
  fs::path folder_;
  fs::path owned_;
};

// A project on a share, given in each form that names one, is made there:
// never on the current drive under the share's names.
TEST(KestExeWin, ProjectFolderOnAShare) {
  test::Sandbox box;
  Share share(box.root());
  if (share.unc().empty()) GTEST_SKIP() << "no share reaches the sandbox (\\\\localhost\\C$ is not offered)";
  std::wstring slashed = share.unc();
  std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
  const std::wstring forms[] = {share.unc() + L"\\unc", slashed + L"/unc-slashed",
                                L"\\\\?\\UNC\\" + share.unc().substr(2) + L"\\unc-extended"};
  const char* made[] = {"unc", "unc-slashed", "unc-extended"};
  for (std::size_t i = 0; i < std::size(forms); ++i) {
    const std::string dir = to_utf8(forms[i]);
    const auto run = run_kest(scaffold_npm(dir), {.cwd = box.root()});
    EXPECT_EQ(run.code, 0) << dir << ": " << run.stdout_text;
    EXPECT_EQ(last_start_dir(box), dir);
    EXPECT_TRUE(fs::is_regular_file(share.folder() / made[i] / "package.json")) << dir;
  }
  // Nothing landed on the current drive under the share's own names.
  const std::wstring server = share.unc().substr(2, share.unc().find(L'\\', 2) - 2);
  EXPECT_FALSE(fs::exists(box.root().root_path() / server));
  EXPECT_FALSE(fs::exists(box.root() / server));
}

// Names the system would rewrite (a final dot or space dropped) or read as a
// device stop the run with E_INPUT before anything is written: no
// half-made project, no folder under another name.
TEST(KestExeWin, NamesWindowsCannotHoldAreRefusedBeforeAnythingIsWritten) {
  test::Sandbox box;
  const std::string root = path_to_utf8(box.root());
  const auto before = tree(box.root());
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string device = "is the name of a device on Windows, also with an extension";
  const Case cases[] = {
      {{"--dir", root + "\\p", "scaffold", "--registry", "pypi", "--name", "con"},
       "invalid package name `con`: `con` " + device},
      {{"--dir", root + "\\p", "scaffold", "--registry", "pypi", "--name", "NUL"},
       "invalid package name `NUL`: `NUL` " + device},
      {{"--dir", root + "\\p", "scaffold", "--registry", "pypi", "--name", "aux.txt"},
       "invalid package name `aux.txt`: `aux.txt` " + device},
      {{"--dir", root + "\\p", "scaffold", "--registry", "npm", "--name", "com1"},
       "invalid package name `com1`: `com1` " + device},
      {{"--dir", root + "\\p", "scaffold", "--registry", "npm", "--name", "@scope/prn"},
       "invalid package name `@scope/prn`: `prn` " + device},
      {scaffold_npm(root + "\\trail."),
       "cannot use " + root + "\\trail. as the project folder: `trail.` ends in a dot, which Windows drops from a name"},
      {scaffold_npm(root + "\\trail \\p"), "cannot use " + root +
                                               "\\trail \\p as the project folder: `trail ` ends in a space, which "
                                               "Windows drops from a name"},
      {scaffold_npm(root + "\\p\\aux"), "cannot use " + root + "\\p\\aux as the project folder: `aux` " + device},
      {scaffold_npm(root + "\\Con.d\\p"), "cannot use " + root + "\\Con.d\\p as the project folder: `Con.d` " + device},
      {scaffold_npm(root + "\\a<b"),
       "cannot use " + root + "\\a<b as the project folder: `a<b` holds `<`, which Windows file names cannot hold"},
      {{"--dir", "\\\\?\\" + root + "\\ext.", "add-workflows"},
       "cannot use \\\\?\\" + root +
           "\\ext. as the project folder: `ext.` ends in a dot, which Windows drops from a name"},
  };
  for (const auto& c : cases) {
    const auto run = run_kest(c.args, {.cwd = box.root()});
    EXPECT_EQ(run.code, 2) << c.args[1] << ": " << run.stdout_text;
    const Json out = run.json();
    EXPECT_EQ(out["error"]["code"], "E_INPUT") << c.args[1];
    EXPECT_EQ(out["error"]["message"], c.message);
  }
  // Nothing was made: not the folder, not a folder under the rewritten name.
  auto after = tree(box.root());
  std::erase_if(after, [](const std::string& rel) { return rel.starts_with("state"); });
  std::erase_if(after, [&](const std::string& rel) { return std::find(before.begin(), before.end(), rel) != before.end(); });
  EXPECT_EQ(after, std::vector<std::string>{});
}

// A "\\.\" or "\\?\" path that names a device where a drive or share
// belongs is no folder: the null device would take every file as "already
// existing". Refused with E_INPUT before anything is written.
TEST(KestExeWin, DevicePathsAreNoProjectFolder) {
  test::Sandbox box;
  const std::string device = " names a device, not a folder";
  struct Case {
    std::vector<std::string> args;
    std::string shown;  // the device part the message names
  };
  const Case cases[] = {
      {scaffold_npm(R"(\\.\NUL)"), R"(\\.\NUL)"},
      {scaffold_npm(R"(\\.\CON)"), R"(\\.\CON)"},
      {scaffold_npm(R"(\\?\CON)"), R"(\\?\CON)"},
      {scaffold_npm(R"(\\.\nul\p)"), R"(\\.\nul)"},
      {scaffold_npm(R"(//./NUL/p)"), R"(//./NUL)"},
      {scaffold_npm(R"(\\.\COM1)"), R"(\\.\COM1)"},
      {scaffold_npm(R"(\\.\pipe\kest)"), R"(\\.\pipe)"},
      {{"--dir", R"(\\?\NUL)", "bump", "--version", "1.0.0"}, R"(\\?\NUL)"},
      {{"--dir", R"(\\.\NUL)", "scan-secrets"}, R"(\\.\NUL)"},
  };
  for (const auto& c : cases) {
    const std::string& dir = c.args[c.args[0] == "--dir" ? 1 : 2];
    const auto run = run_kest(c.args, {.cwd = box.root()});
    EXPECT_EQ(run.code, 2) << dir << ": " << run.stdout_text;
    EXPECT_EQ(run.json()["error"],
              (Json{{"code", "E_INPUT"},
                    {"message", "cannot use " + dir + " as the project folder: `" + c.shown + "`" + device}}))
        << dir;
  }
  // A volume named by its GUID is a device that is a folder, where the
  // system reaches folders through that name; wine names the volume but
  // opens nothing through it, and there it is refused as the others.
  std::wstring volume(MAX_PATH, L'\0');
  const std::wstring drive = box.root().native().substr(0, 3);
  if (::GetVolumeNameForVolumeMountPointW(drive.c_str(), volume.data(), MAX_PATH)) {
    volume.resize(volume.find(L'\0'));
    const std::wstring by_volume = volume + box.root().native().substr(3);
    const std::string dir = to_utf8(by_volume) + "\\by-volume";
    const auto run = run_kest(scaffold_npm(dir), {.cwd = box.root()});
    if (::GetFileAttributesW(by_volume.c_str()) != INVALID_FILE_ATTRIBUTES) {
      EXPECT_EQ(run.code, 0) << dir << ": " << run.stdout_text;
      EXPECT_TRUE(fs::is_regular_file(box.root() / "by-volume" / "package.json")) << dir;
    } else {
      const std::string shown = to_utf8(volume.substr(0, volume.size() - 1));
      EXPECT_EQ(run.json()["error"],
                (Json{{"code", "E_INPUT"},
                      {"message", "cannot use " + dir + " as the project folder: `" + shown + "`" + device}}));
    }
  }
}

// One project, one lock, whatever its folder is called: while this process
// holds the folder's lock, a writing run given the folder in another form
// (the "\\?\" and "\\.\" forms, another letter's drive, other letter case,
// a link) is refused and writes nothing; once it is given up, the run
// goes ahead.
TEST(KestExeWin, OneLockWhateverTheFolderIsCalled) {
  test::Sandbox box;
  const fs::path project = box.root() / "p";
  fs::create_directories(project);
  const std::wstring dir = project.native();
  OtherDrive other(box.root());
  ASSERT_FALSE(other.root().empty()) << "cannot reach the sandbox through another drive letter";
  std::wstring lower = dir;
  ::CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
  std::vector<std::wstring> spellings = {L"\\\\?\\" + dir, L"\\\\.\\" + dir, other.root() + L"\\p",
                                         L"\\\\?\\" + other.root() + L"\\p", lower};
  if (test::make_link(box.root() / "p-link", "p", true)) spellings.push_back((box.root() / "p-link").native());

  FolderLock held;
  ASSERT_FALSE(folder_lock_try(project, held));
  for (const auto& spelling : spellings) {
    const std::string given = to_utf8(spelling);
    const auto run = run_kest(scaffold_npm(given), {.cwd = box.root()});
    EXPECT_EQ(run.code, 1) << given << ": " << run.stdout_text;
    EXPECT_EQ(run.json()["error"],
              (Json{{"code", "E_PRECONDITION"},
                    {"message", "another kest run is working on this project; wait for it to finish, then run again"}}))
        << given;
  }
  EXPECT_TRUE(fs::is_empty(project));
  held.release();
  const auto run = run_kest(scaffold_npm(to_utf8(spellings[1])), {.cwd = box.root()});
  EXPECT_EQ(run.code, 0) << run.stdout_text;
  EXPECT_TRUE(fs::is_regular_file(project / "package.json"));
}

// A folder that cannot be made is named, with the system's own reason.
TEST(KestExeWin, FolderCreationFailuresNameTheFolder) {
  test::Sandbox box;
  box.write_file("file", "x");
  const auto in_the_way = run_kest(scaffold_npm(path_to_utf8(box.root() / "file" / "p")));
  EXPECT_EQ(in_the_way.code, 1);
  EXPECT_EQ(in_the_way.json()["error"]["message"],
            "cannot create the folder " + path_to_utf8(box.root() / "file") + ": " + win_error(ERROR_DIRECTORY).message());

  const auto letter = unused_drive();
  ASSERT_TRUE(letter);
  const std::string missing = to_utf8(*letter) + "\\missing";
  const auto no_drive = run_kest(scaffold_npm(missing + "\\p"));
  EXPECT_EQ(no_drive.code, 1);
  const std::string message = no_drive.json()["error"]["message"];
  EXPECT_TRUE(message.starts_with("cannot create the folder " + missing + ": ")) << message;
  EXPECT_EQ(message.find("too long"), std::string::npos) << message;
}

// An unpaired surrogate in a text option is refused as invalid UTF-8 is on
// POSIX; in --dir it is refused too, never turned into another name. The
// test passes it in the three-byte form that kest.exe's own command line
// reading gives it.
TEST(KestExeWin, UnpairedSurrogateOnTheCommandLine) {
  test::Sandbox box;
  const std::string root = path_to_utf8(box.root());
  const std::string lone = "\xED\xA0\x80";  // U+D800 alone
  auto args = scaffold_npm(root + "\\p");
  args.insert(args.end(), {"--description", "d" + lone + "x"});
  const auto text = run_kest(args);
  EXPECT_EQ(text.code, 2);
  EXPECT_EQ(text.json()["error"]["code"], "E_USAGE");
  EXPECT_EQ(text.json()["error"]["message"], "invalid UTF-8 was found in the value of '--description <DESCRIPTION>'");
  EXPECT_FALSE(fs::exists(box.root() / "p"));

  const auto dir = run_kest(scaffold_npm(root + "\\d" + lone + "x"));
  EXPECT_EQ(dir.code, 2);
  EXPECT_EQ(dir.json()["error"]["code"], "E_INPUT");
  EXPECT_NE(dir.json()["error"]["message"].get<std::string>().find("unpaired UTF-16 surrogate"), std::string::npos);

  // A pair is one character and goes through.
  args = scaffold_npm(root + "\\p");
  args.insert(args.end(), {"--description", "party \xF0\x9F\x8E\x89"});
  EXPECT_EQ(run_kest(args).code, 0);
  EXPECT_NE(test::read_file(box.root() / "p" / "package.json").find("party \xF0\x9F\x8E\x89"), std::string::npos);

  std::vector<std::string> made = tree(box.root());
  for (const auto& rel : made) EXPECT_FALSE(rel.starts_with("d")) << rel;
}

// The manifest asks for long paths and UTF-8 as the code page. A project
// past 260 characters is made (on Windows only where the system allows long
// paths; wine always does).
TEST(KestExeWin, ManifestAndLongPaths) {
  const fs::path binary = test::path_from_utf8(KEST_BINARY);
  const HMODULE exe = ::LoadLibraryExW(binary.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(exe, nullptr);
  const HRSRC found = ::FindResourceW(exe, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr) << "kest.exe has no application manifest";
  const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(exe, found)));
  const std::string manifest(bytes, ::SizeofResource(exe, found));
  ::FreeLibrary(exe);
  EXPECT_NE(manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true"
                          "</longPathAware>"),
            std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8"
                          "</activeCodePage>"),
            std::string::npos)
      << manifest;

  if (!test::running_under_wine()) {
    DWORD enabled = 0;
    DWORD size = sizeof(enabled);
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\FileSystem", L"LongPathsEnabled",
                       RRF_RT_REG_DWORD, nullptr, &enabled, &size) != ERROR_SUCCESS ||
        enabled != 1)
      GTEST_SKIP() << "long paths are not enabled on this machine (LongPathsEnabled)";
  }
  test::Sandbox box;
  fs::path deep = box.root();
  while (deep.native().size() < 300) deep /= "a-folder-with-a-long-name-to-pass-the-old-limit";
  const auto run = run_kest({"scaffold", "--dir", path_to_utf8(deep), "--registry", "pypi", "--name", "demo"});
  EXPECT_EQ(run.code, 0) << run.stdout_text;
  // The test program has no manifest of its own: it reaches the files in
  // the "\\?\" form, and removes them so.
  const fs::path extended = L"\\\\?\\" + deep.native();
  EXPECT_TRUE(fs::is_regular_file(extended / "demo" / "__init__.py"));
  std::error_code ec;
  fs::remove_all(L"\\\\?\\" + (box.root() / *fs::relative(deep, box.root()).begin()).native(), ec);
}

// Files in one folder written under their very names: the "\\?\" form
// keeps a final dot or space, as a Linux folder holds one. Removed again
// the same way when this goes: std::filesystem::remove_all, reaching them
// under rewritten names, would never end.
class ExactFiles {
 public:
  explicit ExactFiles(fs::path dir) : dir_(std::move(dir)) {}
  ~ExactFiles() {
    for (const auto& name : names_) ::DeleteFileW(exact(name).c_str());
  }
  ExactFiles(const ExactFiles&) = delete;
  ExactFiles& operator=(const ExactFiles&) = delete;

  void write(const std::wstring& name, const std::string& content) {
    HANDLE h = ::CreateFileW(exact(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << to_utf8(name) << ": error " << ::GetLastError();
    if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
    ::CloseHandle(h);
  }

 private:
  std::wstring exact(const std::wstring& name) const { return L"\\\\?\\" + dir_.native() + L"\\" + name; }

  fs::path dir_;
  std::vector<std::wstring> names_;
};

// NUL-terminated names, as `git ls-files -z -t` prints untracked ones.
std::string listing(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += "? " + name + '\0';
  return out;
}

// A tree as a Linux folder reached from Windows holds it (a WSL folder, a
// share): files whose names Windows reads otherwise, listed by git as they
// are. Files with a final dot or space are read under their own names and
// scanned; a drive-relative or rooted name is named as not scanned, and the
// file Windows would read in its place (beside the current folder, at the
// drive's root) is never read. Git lists the names here through the shared
// fake program: no Windows git runs under wine.
TEST(KestExeWin, ListedNamesAreReadAsListedOrNamedAsNotScanned) {
  test::Sandbox box;
  const auto tok = test::fake_github_token();
  const fs::path dir = box.root() / "p";
  fs::create_directories(dir / ".git");
  ExactFiles exact(dir);
  exact.write(L"config.json.", "k = " + tok + "\n");
  exact.write(L"deploy.env ", "k = " + tok + "\n");
  exact.write(L".env.", "A=1\n");
  exact.write(L"c:creds.txt", "clean\n");
  // Where Windows would look for "c:creds.txt" (drive C's current folder,
  // kest's own) and for a rooted name (the current drive's root).
  ASSERT_EQ(box.root().native().substr(0, 2), L"C:");
  box.write_file("creds.txt", "k = " + tok + "\n");
  const std::string rooted_folder = "kest-rooted-" + std::to_string(test::test_process_id());
  const fs::path rooted = fs::path(L"C:\\") / rooted_folder;
  fs::create_directories(rooted);
  struct Remove {
    fs::path path;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } remove_rooted{rooted};
  { std::ofstream(rooted / "creds.txt") << "k = " << tok << "\n"; }
  const std::string rooted_name = "\\" + rooted_folder + "\\creds.txt";

  test::FakeProgram git = box.install_fake("git");
  git.on({"rev-parse", "--is-inside-work-tree"}, {.stdout_text = "true\n"});
  const std::vector<std::string> files = {"ls-files", "-z", "-t", "--cached", "--others", "--exclude-standard"};
  git.on(files, {.stdout_text = listing({".env.", rooted_name, "c:creds.txt", "config.json.", "deploy.env "})});

  const auto found = run_kest({"--dir", path_to_utf8(dir), "scan-secrets"}, {.cwd = box.root()});
  EXPECT_EQ(found.code, 1) << found.stdout_text;
  EXPECT_EQ(found.json()["error"]["code"], "E_SECRETS_FOUND");
  EXPECT_EQ(found.json()["error"]["details"]["findings"],
            (Json::array({{{"file", ".env."}, {"kind", "env_file"}, {"line", 0}},
                          {{"file", "config.json."}, {"kind", "github_token"}, {"line", 1}},
                          {{"file", "deploy.env "}, {"kind", "github_token"}, {"line", 1}}})));
  EXPECT_EQ(found.json()["error"]["details"]["files_scanned"], 3);
  EXPECT_EQ(found.stdout_text.find(tok), std::string::npos);

  // Cleaned, the scan passes and names what it could not scan.
  exact.write(L"config.json.", "clean\n");
  exact.write(L"deploy.env ", "clean\n");
  git.on(files, {.stdout_text = listing({rooted_name, "c:creds.txt", "config.json.", "deploy.env "})});
  const auto clean = run_kest({"--dir", path_to_utf8(dir), "scan-secrets"}, {.cwd = box.root()});
  EXPECT_EQ(clean.code, 0) << clean.stdout_text;
  const std::string reason = "name read as another path on this platform";
  EXPECT_EQ(clean.json()["data"], (Json{{"clean", true},
                                        {"files_scanned", 2},
                                        {"skipped", Json::array({{{"file", rooted_name}, {"reason", reason}},
                                                                 {{"file", "c:creds.txt"}, {"reason", reason}}})}}));
}

// A folder link into an outside folder (a symbolic link or a junction; under
// wine a link of the host's) is never written through: scaffold and
// add-workflows refuse it before anything is written.
TEST(KestExeWin, NothingIsWrittenThroughAFolderLink) {
  test::Sandbox box;
  const fs::path elsewhere = box.root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(box.root() / "new");
  if (!test::make_link(box.root() / "new" / "test", "../elsewhere", true))
    GTEST_SKIP() << "this system lets the test make no link";
  const auto scaffold = run_kest(scaffold_npm(path_to_utf8(box.root() / "new")));
  EXPECT_EQ(scaffold.code, 1) << scaffold.stdout_text;
  EXPECT_EQ(scaffold.json()["error"]["code"], "E_PRECONDITION");
  EXPECT_EQ(scaffold.json()["error"]["message"], "`test` is a symbolic link; files are never created through a link");
  EXPECT_FALSE(fs::exists(box.root() / "new" / "package.json"));

  box.write_file("old/package.json", R"({"name":"demo","version":"0.1.0"})");
  ASSERT_TRUE(test::make_link(box.root() / "old" / ".github", "../elsewhere", true));
  const auto workflows = run_kest({"--dir", path_to_utf8(box.root() / "old"), "add-workflows", "--private", "false"});
  EXPECT_EQ(workflows.code, 1) << workflows.stdout_text;
  EXPECT_EQ(workflows.json()["error"]["code"], "E_PRECONDITION");
  EXPECT_EQ(workflows.json()["error"]["message"],
            "`.github` is a symbolic link; files are never created through a link");
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// Bump edits a linked file only where it lies inside the project; wine
// shows a link to a file as a plain file, so where the name leads decides.
TEST(KestExeWin, BumpNeverEditsALinkedFileOutsideTheProject) {
  test::Sandbox box;
  const std::string outside = "# Changelog\n\n## [Unreleased]\n\n- outside\n";
  box.write_file("outside/CHANGELOG.md", outside);
  const std::string manifest = R"({"name":"demo","version":"0.1.0"})";
  box.write_file("p/package.json", manifest);
  if (!test::make_link(box.root() / "p" / "CHANGELOG.md", "../outside/CHANGELOG.md", false))
    GTEST_SKIP() << "this system lets the test make no link";
  const auto run = run_kest({"--dir", path_to_utf8(box.root() / "p"), "bump", "--version", "0.2.0", "--notes", "x"});
  EXPECT_EQ(run.code, 1) << run.stdout_text;
  EXPECT_EQ(run.json()["error"]["code"], "E_PRECONDITION");
  EXPECT_EQ(run.json()["error"]["message"],
            "`CHANGELOG.md` is a symbolic link to a file outside the project folder; bump edits a linked file only "
            "inside the project");
  EXPECT_EQ(test::read_file(box.root() / "outside" / "CHANGELOG.md"), outside);
  EXPECT_EQ(test::read_file(box.root() / "p" / "package.json"), manifest);
}

}  // namespace
}  // namespace kest
