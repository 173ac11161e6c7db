// `kest bump`: golden before/after projects per registry run through the
// built binary, the version decisions, and what a failed or killed bump
// leaves on disk.

#include "steps/bump.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "changelog/changelog.hpp"
#include "log/log.hpp"
#include "platform/fs.hpp"
#include "proc/proc.hpp"
#include "support/git.hpp"
#include "support/npm_offline.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "support/small_disk.hpp"
#include "support/test_platform.hpp"
#include "support/tokens.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

const Logger kQuiet{"test", "bump", std::nullopt};
const fs::path kFixtures = fs::path(KEST_TEST_FIXTURES_DIR) / "bump";

using test::git;

// A fresh copy of a fixture's "before" folder at `dir`.
void copy_before(const std::string& fixture, const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy(kFixtures / fixture / "before", dir, fs::copy_options::recursive);
}

// The golden "after" files; {DATE} stands for the day the bump ran.
std::map<std::string, std::string> after_files(const std::string& fixture, const std::string& date) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(kFixtures / fixture / "after")) {
    std::string text = test::read_file(entry.path());
    for (std::size_t at; (at = text.find("{DATE}")) != std::string::npos;) text.replace(at, 6, date);
    files[entry.path().filename().string()] = text;
  }
  return files;
}

std::map<std::string, std::string> folder_files(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) files[entry.path().filename().string()] = test::read_file(entry.path());
  return files;
}

StepContext context(const fs::path& root) { return StepContext{root, kQuiet, false, false}; }

Bump to_version(std::string v, std::optional<std::string> notes = std::nullopt) {
  Bump b;
  b.version = std::move(v);
  b.notes = std::move(notes);
  return b;
}

Bump to_level(BumpLevel level) {
  Bump b;
  b.level = level;
  return b;
}

TEST(BumpStep, GoldenProjectsPerRegistry) {
  struct Case {
    const char* fixture;
    std::vector<std::string> args;
    std::vector<std::string> files;  // the result's list, in write order
  };
  const std::vector<Case> cases = {
      // LF; the version from the Unreleased entries; only [package]'s line
      // and this package's lock entry change.
      {"cargo_lf", {"--version", "0.4.0"}, {"Cargo.toml", "Cargo.lock", "CHANGELOG.md"}},
      // CR LF manifest and lock file keep their line ends; no CHANGELOG.md yet.
      {"cargo_crlf", {"--version", "1.0.0", "--notes", "First stable release."}, {"Cargo.toml", "Cargo.lock", "CHANGELOG.md"}},
      // Mixed: the manifest's version line keeps its own end, the lock file
      // comes back with CR LF throughout.
      {"cargo_mixed", {"--version", "0.3.1", "--notes", "Fix the parser."}, {"Cargo.toml", "Cargo.lock", "CHANGELOG.md"}},
      {"npm", {"--version", "0.4.0-rc.1"}, {"package.json", "package-lock.json", "CHANGELOG.md"}},
      {"pypi", {"--version", "0.3.1", "--notes", "Python 3.13 support."}, {"pyproject.toml", "CHANGELOG.md"}},
  };
  test::Sandbox box;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const fs::path dir = box.root() / c.fixture;
    copy_before(c.fixture, dir);
    std::vector<std::string> args = {"bump"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::string day_before = today_date();
    const auto run = test::run_kest(args, {.cwd = dir});
    ASSERT_EQ(run.code, 0) << run.stdout_text;
    const Json data = run.json()["data"];
    EXPECT_EQ(data["bumped"], true);
    EXPECT_EQ(data["from"], "0.3.0");
    EXPECT_EQ(data["files"], Json(c.files));
    EXPECT_EQ(data["next"], "review, then `kest commit --message \"Release v" + data["to"].get<std::string>() + "\"`");
    // Every file byte for byte, and nothing else left in the folder.
    const auto got = folder_files(dir);
    if (got != after_files(c.fixture, day_before)) {
      EXPECT_EQ(got, after_files(c.fixture, today_date()));
    }
  }
}

TEST(BumpStep, PlanShowsEachFileAndWritesNothing) {
  test::Sandbox box;
  const fs::path dir = box.root() / "p";
  copy_before("cargo_lf", dir);
  const auto before = folder_files(dir);
  const auto dry = test::run_kest({"bump", "--dry-run", "--version", "0.4.0"}, {.cwd = dir});
  ASSERT_EQ(dry.code, 0) << dry.stdout_text;
  const Json plan = dry.json()["data"]["plan"];
  EXPECT_EQ(plan["actions"], Json::parse(R"([
    {"kind":"edit_file","path":"Cargo.toml","change":"version 0.3.0 -> 0.4.0"},
    {"kind":"edit_file","path":"Cargo.lock","change":"version 0.3.0 -> 0.4.0"},
    {"kind":"edit_file","path":"CHANGELOG.md","change":"add a `## [0.4.0]` section"}])"));
  EXPECT_EQ(plan["context"], (Json{{"from", "0.3.0"}, {"to", "0.4.0"}}));
  EXPECT_EQ(folder_files(dir), before);

  // Without CHANGELOG.md the file is created from the template.
  copy_before("cargo_crlf", dir);
  const auto create = test::run_kest({"bump", "--dry-run", "--input", R"({"version":"1.0.0","notes":"x"})"}, {.cwd = dir});
  ASSERT_EQ(create.code, 0) << create.stdout_text;
  EXPECT_EQ(create.json()["data"]["plan"]["actions"][2], Json::parse(R"({"kind":"create_file","path":"CHANGELOG.md","bytes":0})"));
  const auto refused = test::run_kest({"bump", "--version", "1.0.0"}, {.cwd = dir});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.json()["error"]["code"], "E_PRECONDITION");
  EXPECT_FALSE(fs::exists(dir / "CHANGELOG.md"));
}

TEST(BumpStep, LevelNeedsTheCurrentVersionsTag) {
  test::Sandbox box;
  const fs::path dir = box.root() / "p";
  copy_before("cargo_lf", dir);

  // Outside a work tree, and inside one without the tag: a result, not an error.
  const std::string reason =
      "0.3.0 has not been released yet (no tag v0.3.0); release it first, or pass --version to pick a different version";
  for (int round = 0; round < 2; ++round) {
    const auto run = test::run_kest({"bump", "--level", "patch"}, {.cwd = dir});
    ASSERT_EQ(run.code, 0) << run.stdout_text;
    EXPECT_EQ(run.json()["data"], (Json{{"bumped", false}, {"reason", reason}, {"version", "0.3.0"}}));
    const auto dry = test::run_kest({"bump", "--dry-run", "--level", "patch"}, {.cwd = dir});
    EXPECT_EQ(dry.json()["data"]["plan"], Json::parse(R"({"actions":[{"kind":"skip","what":"bump","reason":")" +
                                                      reason + R"("}],"context":{"from":"0.3.0","to":"0.3.0"}})"));
    git(dir, {"init", "--quiet"});
    git(dir, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "--allow-empty", "-m", "c"});
  }
  git(dir, {"tag", "v0.3.0"});
  const auto run = test::run_kest({"bump", "--level", "patch"}, {.cwd = dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  EXPECT_EQ(run.json()["data"]["to"], "0.3.1");
}

TEST(BumpStep, VersionDecisions) {
  test::Sandbox box;
  const fs::path dir = box.root() / "p";
  const std::string changelog = "# Changelog\n\n## [Unreleased]\n\n- Next.\n\n## [1.4.2-rc.1] - 2024-01-01\n\n- rc\n";
  auto project = [&](const std::string& version) {
    fs::remove_all(dir);
    box.write_file("p/Cargo.toml", "[package]\nname = \"demo\"\nversion = \"" + version + "\"\n");
    box.write_file("p/CHANGELOG.md", changelog);
    git(dir, {"init", "--quiet"});
    git(dir, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "--allow-empty", "-m", "c"});
    git(dir, {"tag", "v" + version});
  };
  struct Case {
    const char* current;
    Bump args;
    const char* to;  // nullptr: refused
    const char* message;
  };
  const std::vector<Case> cases = {
      {"1.4.2", to_level(BumpLevel::Patch), "1.4.3", ""},
      {"1.4.2", to_level(BumpLevel::Minor), "1.5.0", ""},
      {"1.4.2", to_level(BumpLevel::Major), "2.0.0", ""},
      {"1.4.2-rc.1", to_level(BumpLevel::Patch), "1.4.2", ""},
      {"1.4.2-rc.1", to_level(BumpLevel::Minor), "1.5.0", ""},
      {"1.4.2-rc.1", to_level(BumpLevel::Major), "2.0.0", ""},
      {"1.2.2", to_version("1.2.3+build.7"), "1.2.3", ""},
      {"1.0.0-rc.9", to_version("1.0.0"), "1.0.0", ""},
      {"1.0.0-alpha", to_version("1.0.0-beta"), "1.0.0-beta", ""},
      {"1.0.0-rc.9", to_version("1.0.0-rc.10"), nullptr, "1.0.0-rc.10 is not newer than the current version 1.0.0-rc.9"},
      {"1.4.2", to_version("1.4.1"), nullptr, "1.4.1 is not newer than the current version 1.4.2"},
      {"1.4.2", to_version("1.4.2-rc.1"), nullptr, "1.4.2-rc.1 is not newer than the current version 1.4.2"},
      {"1.4.2", to_version("2.0.0-a\"b"), nullptr, "`2.0.0-a\"b` is not a semantic version (MAJOR.MINOR.PATCH)"},
      {"1.4.2", to_version("2.0.0-a\nb"), nullptr, "`2.0.0-a\nb` is not a semantic version (MAJOR.MINOR.PATCH)"},
      {"1.4", to_version("2.0.0"), nullptr, "`1.4` is not a semantic version (MAJOR.MINOR.PATCH)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " -> " + (c.to ? c.to : c.message));
    project(c.current);
    auto change = bump_prepare(c.args, context(dir));
    if (!c.to) {
      ASSERT_FALSE(change);
      EXPECT_EQ(change.error().code, ErrorCode::E_INPUT);
      EXPECT_EQ(change.error().message, c.message);
      EXPECT_FALSE(change.error().details);
      continue;
    }
    ASSERT_TRUE(change) << change.error().message;
    EXPECT_EQ(change->to, c.to);
    EXPECT_FALSE(change->reason);
    ASSERT_EQ(change->files.size(), 2u);
    EXPECT_EQ(change->files[0].content, "[package]\nname = \"demo\"\nversion = \"" + std::string(c.to) + "\"\n");
  }
}

TEST(BumpStep, SameVersionOnlyAddsTheMissingSection) {
  test::Sandbox box;
  const fs::path dir = box.root() / "p";
  box.write_file("p/Cargo.toml", "[package]\nname = \"demo\"\nversion = \"1.2.0\"\n");
  box.write_file("p/CHANGELOG.md", "# Changelog\n\n## [Unreleased]\n\n- Done.\n");
  const auto first = test::run_kest({"bump", "--version", "1.2.0"}, {.cwd = dir});
  ASSERT_EQ(first.code, 0) << first.stdout_text;
  EXPECT_EQ(first.json()["data"]["files"], Json::array({"CHANGELOG.md"}));
  EXPECT_EQ(first.json()["data"]["from"], "1.2.0");
  EXPECT_EQ(first.json()["data"]["to"], "1.2.0");
  EXPECT_EQ(test::read_file(dir / "Cargo.toml"), "[package]\nname = \"demo\"\nversion = \"1.2.0\"\n");

  const std::string changelog = test::read_file(dir / "CHANGELOG.md");
  const auto again = test::run_kest({"bump", "--version", "1.2.0"}, {.cwd = dir});
  ASSERT_EQ(again.code, 0);
  EXPECT_EQ(again.json()["data"], (Json{{"bumped", false}, {"reason", "already at 1.2.0"}, {"version", "1.2.0"}}));
  EXPECT_EQ(test::read_file(dir / "CHANGELOG.md"), changelog);
}

// The line edited is the version each registry's own tool reads: a comment
// after it stays byte for byte, a look-alike line inside a multi-line string
// stays, and cargo and Python's TOML reader read the new version. Where the
// edit and the reader would part (npm reads the last of two "version" keys)
// nothing is written.
TEST(BumpStep, TheEditedVersionIsTheOneTheToolsRead) {
  test::Sandbox box;
  box.set_env("CARGO_NET_OFFLINE", "true");
  const std::string look_alike = "description = \"\"\"\nversion = \"1.0.0\"\n[lib]\n\"\"\"\n";
  const std::string cargo_toml = "[package]\nname = \"demo\"\n" + look_alike +
                                 "version = \"15.2.0\"  # keep in step with the docs\nedition = \"2021\"\n";
  const std::string pyproject = "[project]\r\nname = \"demo\"\r\nreadme = '''\r\n[project]\r\nversion = \"1\"\r\n'''\r\n"
                                "version = '15.2.0'\t# the release\r\n";
  box.write_file("crate/Cargo.toml", cargo_toml);
  box.write_file("crate/src/lib.rs", "");
  box.write_file("py/pyproject.toml", pyproject);
  const std::pair<std::string, std::string> expected[] = {
      {"crate/Cargo.toml", "[package]\nname = \"demo\"\n" + look_alike +
                               "version = \"15.2.1\"  # keep in step with the docs\nedition = \"2021\"\n"},
      {"py/pyproject.toml", "[project]\r\nname = \"demo\"\r\nreadme = '''\r\n[project]\r\nversion = \"1\"\r\n'''\r\n"
                            "version = \"15.2.1\"\t# the release\r\n"},
  };
  for (const auto& [manifest, text] : expected) {
    const fs::path dir = box.root() / fs::path(manifest).parent_path();
    const auto run = test::run_kest({"bump", "--version", "15.2.1", "--notes", "Fix."}, {.cwd = dir});
    ASSERT_EQ(run.code, 0) << run.stdout_text;
    EXPECT_EQ(run.json()["data"]["from"], "15.2.0");
    EXPECT_EQ(test::read_file(box.root() / manifest), text);
  }
  auto cargo = proc_run_checked(
      cmd_with_cwd(cmd_new("cargo", {"metadata", "--no-deps", "--format-version", "1", "--offline"}), box.root() / "crate"),
      kQuiet);
  ASSERT_TRUE(cargo) << cargo.error().message;
  EXPECT_EQ(Json::parse(cargo->stdout_text)["packages"][0]["version"], "15.2.1");
  auto python = proc_run_checked(
      cmd_with_cwd(cmd_new("python3", {"-c", "import tomllib; print(tomllib.load(open('pyproject.toml', 'rb'))"
                                             "['project']['version'], end='')"}),
                   box.root() / "py"),
      kQuiet);
  ASSERT_TRUE(python) << python.error().message;
  EXPECT_EQ(python->stdout_text, "15.2.1");

  box.write_file("pkg/package.json", R"({"name":"demo","version":"1.0.0","private":true,"version":"2.0.0"})");
  box.write_file("pkg/package-lock.json", R"({"name":"demo","version":"2.0.0","lockfileVersion":3})");
  const auto before = folder_files(box.root() / "pkg");
  const auto refused = test::run_kest({"bump", "--version", "2.1.0", "--notes", "x"}, {.cwd = box.root() / "pkg"});
  EXPECT_EQ(refused.code, 1) << refused.stdout_text;
  EXPECT_EQ(refused.json()["error"]["code"], "E_PRECONDITION");
  EXPECT_EQ(refused.json()["error"]["message"], "the version line of package.json is ambiguous: after the edit the file "
                                                "would not read as version 2.1.0; set the version by hand");
  EXPECT_EQ(folder_files(box.root() / "pkg"), before);
}

TEST(BumpStep, ArgumentErrorsComeBeforeAnyGitCommand) {
  test::Sandbox box;
  auto fake_git = box.install_fake("git");
  fake_git.otherwise({.code = 0});
  box.write_file("p/Cargo.toml", "[package]\nname = \"demo\"\nversion = \"1.0.0\"\n");
  const fs::path dir = box.root() / "p";
  fs::create_directories(dir / ".git");
  Bump both = to_version("2.0.0");
  both.level = BumpLevel::Patch;
  const std::pair<Bump, std::string> cases[] = {
      {both, "pass either --level or --version, not both"},
      {Bump{}, "pass --level patch|minor|major or --version X.Y.Z"},
  };
  for (const auto& [args, message] : cases) {
    auto change = bump_prepare(args, context(dir));
    ASSERT_FALSE(change);
    EXPECT_EQ(change.error().code, ErrorCode::E_INPUT);
    EXPECT_EQ(change.error().message, message);
  }
  EXPECT_TRUE(fake_git.calls().empty());

  // A CHANGELOG.md that is not UTF-8 text is reported, never replaced.
  box.write_file("p/CHANGELOG.md", std::string("\xff\xfe#\0 \0C\0", 8));
  auto bad = bump_prepare(to_version("2.0.0", "x"), context(dir));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::E_IO);
  EXPECT_NE(bad.error().message.find("CHANGELOG.md"), std::string::npos);
}

TEST(BumpStep, ModeAndSymbolicLinksAreKept) {
  test::Sandbox box;
  const fs::path dir = box.root() / "p";
  copy_before("cargo_lf", dir);
  // The manifest is a link into a folder of the project; the changelog has
  // its own mode.
  const fs::path shared = dir / "shared";
  fs::create_directories(shared);
  fs::rename(dir / "Cargo.toml", shared / "Cargo.toml");
  fs::create_symlink("shared/../shared/Cargo.toml", dir / "Cargo.toml");
  ASSERT_EQ(::chmod((shared / "Cargo.toml").c_str(), 0640), 0);
  ASSERT_EQ(::chmod((dir / "CHANGELOG.md").c_str(), 0600), 0);

  const auto run = test::run_kest({"bump", "--version", "0.4.0"}, {.cwd = dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  EXPECT_TRUE(fs::is_symlink(dir / "Cargo.toml"));
  EXPECT_EQ(fs::read_symlink(dir / "Cargo.toml"), "shared/../shared/Cargo.toml");
  EXPECT_EQ(test::read_file(shared / "Cargo.toml"), test::read_file(kFixtures / "cargo_lf/after/Cargo.toml"));
  struct stat st;
  ASSERT_EQ(::stat((shared / "Cargo.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat((dir / "CHANGELOG.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // No temporary file is left beside either.
  EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator{}), 1);
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find(".kest-tmp-"), std::string::npos) << entry.path();
}

// A link is edited through only when it leads to a file inside the project
// folder: a cloned repository's committed link must not make bump write into
// the home folder or another project.
TEST(BumpStep, LinksOutOfTheProjectAreNotEditedThrough) {
  test::Sandbox box;
  const fs::path dir = box.root() / "p";
  struct Case {
    std::string file;    // replaced by a link
    fs::path target;     // where the link leads (the file is moved there)
  };
  const Case cases[] = {
      {"CHANGELOG.md", box.home() / "CHANGELOG.md"},
      {"CHANGELOG.md", box.root() / "p-other" / "CHANGELOG.md"},  // a sibling whose name starts alike
      {"Cargo.toml", box.root() / "shared" / "Cargo.toml"},
      {"Cargo.lock", box.home() / "Cargo.lock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " -> " + c.target.string());
    copy_before("cargo_lf", dir);
    fs::create_directories(c.target.parent_path());
    fs::rename(dir / c.file, c.target);
    fs::create_symlink(c.target, dir / c.file);
    const std::string outside = test::read_file(c.target);
    const auto before = folder_files(dir);
    for (const bool dry_run : {true, false}) {
      std::vector<std::string> args = {"bump", "--version", "0.4.0"};
      if (dry_run) args.push_back("--dry-run");
      const auto run = test::run_kest(args, {.cwd = dir});
      EXPECT_EQ(run.json()["error"]["code"], "E_PRECONDITION") << run.stdout_text;
      EXPECT_EQ(run.json()["error"]["message"], "`" + c.file +
                                                    "` is a symbolic link to a file outside the project folder; "
                                                    "bump edits a linked file only inside the project");
    }
    EXPECT_EQ(test::read_file(c.target), outside);
    EXPECT_EQ(folder_files(dir), before);
    fs::remove(c.target);
  }
}

// Two names of one file, inside the project, through a symbolic or a hard
// link: the two edits would land in one file, the later rename winning over
// the manifest. Refused before anything is written, in a dry run too.
TEST(BumpStep, TwoNamesOfOneFileAreRefused) {
  test::Sandbox box;
  const fs::path dir = box.root() / "p";
  struct Case {
    std::string file;  // made a link
    std::string to;
    bool hard;
    std::string message;
  };
  const std::string tail = "` are one file (a link joins them); bump would write one edit over the other, so make "
                           "each a file of its own";
  const Case cases[] = {
      {"CHANGELOG.md", "Cargo.toml", false, "`CHANGELOG.md` and `Cargo.toml" + tail},
      {"CHANGELOG.md", "Cargo.lock", true, "`CHANGELOG.md` and `Cargo.lock" + tail},
      {"Cargo.lock", "Cargo.toml", true, "`Cargo.lock` and `Cargo.toml" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " -> " + c.to);
    copy_before("cargo_lf", dir);
    fs::remove(dir / c.file);
    if (c.hard)
      fs::create_hard_link(dir / c.to, dir / c.file);
    else
      fs::create_symlink(c.to, dir / c.file);
    const auto before = folder_files(dir);
    for (const bool dry_run : {true, false}) {
      std::vector<std::string> args = {"bump", "--version", "0.4.0", "--notes", "fixed"};
      if (dry_run) args.push_back("--dry-run");
      const auto run = test::run_kest(args, {.cwd = dir});
      EXPECT_EQ(run.json()["error"]["code"], "E_PRECONDITION") << run.stdout_text;
      EXPECT_EQ(run.json()["error"]["message"], c.message);
    }
    EXPECT_EQ(folder_files(dir), before);
  }
}

// Release notes reach CHANGELOG.md and from there `gh release create`: a
// control character other than tab and line feed is refused before
// anything is written (a NUL would stop the release after its pushes).
TEST(BumpStep, NotesWithControlCharactersAreRefused) {
  test::Sandbox box;
  const fs::path dir = box.root() / "p";
  copy_before("cargo_lf", dir);
  const auto before = folder_files(dir);
  const std::pair<std::string, std::string> refused[] = {
      {R"(fixed a\u0000b)", "U+0000"}, {R"(\u001b[31mred)", "U+001B"}, {R"(overwritten\rline)", "U+000D"},
      {R"(del\u007f)", "U+007F"},       {R"(next line\u0085)", "U+0085"},
  };
  for (const auto& [notes, named] : refused) {
    SCOPED_TRACE(notes);
    const auto run = test::run_kest({"bump", "--input", R"({"version":"0.4.0","notes":")" + notes + R"("})"},
                                    {.cwd = dir});
    EXPECT_EQ(run.code, 2) << run.stdout_text;
    EXPECT_EQ(run.json()["error"]["code"], "E_INPUT");
    EXPECT_EQ(run.json()["error"]["message"],
              "`notes` holds the control character " + named + "; only tab and line feed may appear in it");
    EXPECT_EQ(folder_files(dir), before);
  }
  // Tabs, line feeds and Windows line ends are what notes are made of.
  auto change = bump_prepare(to_version("0.4.0", "first\tpoint\r\nsecond\n"), context(dir));
  ASSERT_TRUE(change) << change.error().message;
}

// Notes are written into CHANGELOG.md, and from there become the GitHub
// release's text: a token in them refuses the bump while it plans, before
// anything is written, and is shown nowhere.
TEST(BumpStep, NotesHoldingASecretAreRefused) {
  test::Sandbox box;
  const fs::path dir = box.root() / "p";
  copy_before("cargo_lf", dir);
  const auto before = folder_files(dir);
  const std::string github_token = test::fake_github_token();
  const std::string sk_key = test::fake_token("sk-", 40, "abcdefghijklmnopqrstuvwxyz");
  const std::pair<std::string, Json> cases[] = {
      {"rotated the key\nold: " + github_token, {{{"file", "(notes)"}, {"kind", "github_token"}, {"line", 2}}}},
      {"key " + sk_key + " and " + github_token,
       {{{"file", "(notes)"}, {"kind", "openai_style_key"}, {"line", 1}},
        {{"file", "(notes)"}, {"kind", "github_token"}, {"line", 1}}}},
  };
  for (const auto& [notes, findings] : cases) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"bump", "--dry-run", "--version", "0.4.0", "--notes", notes},
          std::vector<std::string>{"bump", "--input", json_dump_compact(Json{{"version", "0.4.0"}, {"notes", notes}})}}) {
      const auto run = test::run_kest(args, {.cwd = dir});
      EXPECT_EQ(run.code, 1) << run.stdout_text;
      EXPECT_EQ(run.json()["error"]["code"], "E_SECRETS_FOUND");
      EXPECT_EQ(run.json()["error"]["message"], std::to_string(findings.size()) +
                                                    " possible secret(s) in the notes; pass the notes without them");
      EXPECT_EQ(run.json()["error"]["details"], (Json{{"files_scanned", 0}, {"findings", findings}}));
      EXPECT_EQ(run.stdout_text.find(github_token), std::string::npos);
      EXPECT_EQ(run.stdout_text.find(sk_key), std::string::npos);
      EXPECT_EQ(folder_files(dir), before);
    }
  }
  const std::string log = test::read_file(box.log_file());
  EXPECT_EQ(log.find(github_token), std::string::npos);
  EXPECT_EQ(log.find(sk_key), std::string::npos);
}

// One run at a time writes a project. The first bump is held at its tag
// question (the fake git waits there for a file) while a second one starts:
// the second answers at once, and only the first run's notes are recorded.
// A dry run writes nothing and needs no lock. Then a holder killed at the
// same point leaves the lock free, also while a program it started still
// runs.
TEST(BumpStep, ASecondRunAtOnceIsRefusedAndAKilledOneHoldsNothing) {
  test::Sandbox box;
  const fs::path dir = box.root() / "p";
  copy_before("cargo_lf", dir);
  git(dir, {"init", "--quiet"});
  git(dir, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "--allow-empty", "-m", "c"});
  git(dir, {"tag", "v0.3.0"});
  auto where = proc_run(cmd_new("sh", {"-c", "command -v git"}), kQuiet);
  ASSERT_TRUE(where && where->succeeded());
  const std::string real_git = where->stdout_text.substr(0, where->stdout_text.find('\n'));
  // Waits until the file $0 exists, then hands the call to the real git.
  const std::string wait_then_git = "while [ ! -e \"$0\" ]; do sleep 0.05; done; g=$1; shift; exec \"$g\" \"$@\"";
  const fs::path go = box.root() / "go";
  auto fake_git = box.install_fake("git");
  fake_git.otherwise(test::fake_passthrough("git"));
  const std::vector<std::string> tag_query = {"rev-parse", "-q", "--verify", "refs/tags/v0.3.0"};
  fake_git.on(tag_query, {.run = {"sh", "-c", wait_then_git, go.string(), real_git, "{args}"}});
  const auto asked = [&](const std::vector<std::string>& argv) {
    for (const auto& call : fake_git.calls())
      if (call.args == argv) return true;
    return false;
  };
  const std::string busy = "another kest run is working on this project; wait for it to finish, then run again";

  std::atomic<bool> first_done = false;
  test::KestRun first;
  std::thread holder([&] {
    first = test::run_kest({"bump", "--level", "patch", "--notes", "from the first run"}, {.cwd = dir});
    first_done = true;
  });
  while (!first_done && !asked(tag_query)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto second = test::run_kest({"bump", "--level", "patch", "--notes", "from the second run"}, {.cwd = dir});
  const auto dry = test::run_kest({"bump", "--version", "0.9.0", "--dry-run"}, {.cwd = dir});
  box.write_file("go", "");
  holder.join();

  EXPECT_EQ(second.code, 1) << second.stdout_text;
  EXPECT_EQ(second.json()["error"]["code"], "E_PRECONDITION");
  EXPECT_EQ(second.json()["error"]["message"], busy);
  EXPECT_EQ(dry.code, 0) << dry.stdout_text;
  ASSERT_EQ(first.code, 0) << first.stdout_text;
  EXPECT_EQ(first.json()["data"]["to"], "0.3.1");
  const std::string changelog = test::read_file(dir / "CHANGELOG.md");
  EXPECT_NE(changelog.find("from the first run"), std::string::npos);
  EXPECT_EQ(changelog.find("from the second run"), std::string::npos);

  // Killed while it holds the lock; the shell that killed it stays until
  // the file `kept` exists, as a program a run started may outlive it. It
  // is seen to end once `kept` is there (and ends with the sandbox should
  // the test stop before), so that it never outlives the test.
  git(dir, {"tag", "v0.3.1"});
  const fs::path kept = box.root() / "kept";
  const std::vector<std::string> next_query = {"rev-parse", "-q", "--verify", "refs/tags/v0.3.1"};
  fake_git.on(next_query,
              {.run = {"sh", "-c",
                       "echo $$ > \"$0.pid\"; kill -KILL $PPID; "
                       "while [ ! -e \"$0\" ] && [ -d \"${0%/*}\" ]; do sleep 0.05; done",
                       kept.string()}},
              1);
  const auto killed = test::run_kest({"bump", "--level", "patch", "--notes", "never written"}, {.cwd = dir});
  EXPECT_EQ(killed.code, 128 + 9) << killed.stdout_text;
  const auto after = test::run_kest({"bump", "--level", "patch", "--notes", "after the kill"}, {.cwd = dir});
  box.write_file("kept", "");
  EXPECT_FALSE(test::process_still_runs(std::atol(test::read_file(box.root() / "kept.pid").c_str())));
  ASSERT_EQ(after.code, 0) << after.stdout_text;
  EXPECT_EQ(after.json()["data"]["to"], "0.3.2");
  EXPECT_EQ(test::read_file(dir / "CHANGELOG.md").find("never written"), std::string::npos);
}

// Siblings that a killed bump left beside its files are removed when the
// next bump runs, unless their process still runs; a dry run removes nothing.
TEST(BumpStep, LeftoversOfEndedRunsAreRemoved) {
  test::Sandbox box;
  const fs::path dir = box.root() / "p";
  copy_before("cargo_lf", dir);
  auto ended = proc_run(cmd_new("sh", {"-c", "echo $$"}), kQuiet);
  ASSERT_TRUE(ended && ended->succeeded());
  const std::string gone = std::to_string(std::stol(ended->stdout_text));
  const std::string running = std::to_string(::getpid());
  const std::vector<std::string> removed = {"CHANGELOG.md.kest-tmp-" + gone + "-0",
                                            "Cargo.toml.kest-tmp-" + gone + "-17"};
  const std::vector<std::string> kept = {"CHANGELOG.md.kest-tmp-" + running + "-0", "notes.md.kest-tmp-" + gone + "-0",
                                         "CHANGELOG.md.kest-tmp-" + gone + "-x", "README.md"};
  for (const auto& name : removed) box.write_file("p/" + name, "partial");
  for (const auto& name : kept) box.write_file("p/" + name, "theirs");

  ASSERT_EQ(test::run_kest({"bump", "--version", "0.4.0", "--dry-run"}, {.cwd = dir}).code, 0);
  for (const auto& name : removed) EXPECT_TRUE(fs::exists(dir / name)) << name;

  const auto run = test::run_kest({"bump", "--version", "0.4.0"}, {.cwd = dir});
  ASSERT_EQ(run.code, 0) << run.stdout_text;
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const auto& name : kept) EXPECT_EQ(test::read_file(dir / name), "theirs") << name;
}

// Files that are no regular file, or far too large, are neither waited for
// nor read whole: E_IO naming the file and the reason. A lock file that
// cannot be read is left alone, as for any other reason.
TEST(BumpStep, ProjectFilesThatAreNoRegularFileOrTooLarge) {
  test::Sandbox box;
  const fs::path fifo = box.root() / "a.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string fixture;
    std::string file;
    std::string make;  // "fifo", "zero" (a link to /dev/zero), "sparse" (2 GB without data)
    std::string reason;  // empty: the bump succeeds without that file
  };
  const Case cases[] = {
      {"cargo_lf", "CHANGELOG.md", "fifo", "not a regular file"},
      {"cargo_lf", "CHANGELOG.md", "zero", "not a regular file"},
      {"cargo_lf", "CHANGELOG.md", "sparse", "larger than 16 MiB"},
      {"npm", "package-lock.json", "fifo", "not a regular file"},
      {"npm", "package-lock.json", "zero", "not a regular file"},
      {"npm", "package.json", "sparse", "larger than 16 MiB"},
      {"cargo_lf", "Cargo.lock", "fifo", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture + "/" + c.file + " " + c.make);
    const fs::path dir = box.root() / "p";
    copy_before(c.fixture, dir);
    const fs::path path = dir / c.file;
    fs::remove(path);
    if (c.make == "fifo") fs::create_symlink(fifo, path);
    if (c.make == "zero") fs::create_symlink("/dev/zero", path);
    if (c.make == "sparse") {
      box.write_file(fs::relative(path, box.root()), "");
      fs::resize_file(path, std::uintmax_t{2} << 30);
    }
    const auto run = test::run_kest({"bump", "--version", "0.4.0"}, {.cwd = dir});
    if (c.reason.empty()) {
      ASSERT_EQ(run.code, 0) << run.stdout_text;
      EXPECT_EQ(run.json()["data"]["files"], (Json{"Cargo.toml", "CHANGELOG.md"}));
      continue;
    }
    const std::string code = c.file == "package.json" ? "E_NOT_FOUND" : "E_IO";
    EXPECT_EQ(run.json()["error"]["code"], code) << run.stdout_text;
    EXPECT_EQ(run.json()["error"]["message"], "cannot read " + path.string() + ": " + c.reason);
  }
}

TEST(BumpStep, AFailedWriteChangesNothing) {
  test::Sandbox box;
  const fs::path dir = box.root() / "p";
  copy_before("cargo_lf", dir);
  // A CHANGELOG.md larger than the file-size limit cannot be written in full:
  // the manifest and the lock file, written first, must not move either.
  std::string long_history = test::read_file(dir / "CHANGELOG.md");
  for (int i = 0; i < 200; ++i)
    long_history += "\n## [0.0." + std::to_string(i) + "] - 2020-01-01\n\n- An old change, kept for the record.\n";
  box.write_file("p/CHANGELOG.md", long_history);
  const auto before = folder_files(dir);

  const auto run = test::run_kest({"bump", "--version", "0.4.0"},
                                  {.cwd = dir, .wrapper = {"bash", "-c", "trap '' XFSZ; ulimit -f 4; exec \"$0\" \"$@\""}});
  EXPECT_EQ(run.code, 1) << run.stdout_text;
  EXPECT_EQ(run.json()["error"]["code"], "E_IO");
  EXPECT_EQ(folder_files(dir), before);  // every file old, and no temporary file left
}

TEST(BumpStep, StagedReplaceNeverReusesAnExistingName) {
  test::Sandbox box;
  const fs::path file = box.write_file("a.txt", "old");
  // Every name the process could pick first is taken by someone else's file.
  for (int i = 0; i < 50; ++i)
    box.write_file("a.txt.kest-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(i), "theirs");
  StagedReplace staged;
  ASSERT_FALSE(stage_replace(file, "new", staged));
  EXPECT_EQ(test::read_file(file), "old");
  EXPECT_EQ(test::read_file(staged.temp), "new");
  ASSERT_FALSE(commit_replace(staged));
  EXPECT_EQ(test::read_file(file), "new");
  for (int i = 0; i < 50; ++i)
    EXPECT_EQ(test::read_file(box.root() / ("a.txt.kest-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(i))),
              "theirs");

  // A link whose target is missing is refused, not replaced by a file.
  fs::create_symlink("missing.txt", box.root() / "dangling.txt");
  EXPECT_TRUE(stage_replace(box.root() / "dangling.txt", "x", staged));
  EXPECT_TRUE(fs::is_symlink(box.root() / "dangling.txt"));
  EXPECT_FALSE(fs::exists(box.root() / "missing.txt"));
}

// SIGKILL at every system call of the given kind that the real binary makes
// (strace injects the signal at the Nth call), until a run gets through:
// after each kill every file is byte for byte either as before or as after,
// and only temporary siblings may be left beside them.
TEST(BumpStep, KilledAtAnyPointEveryFileIsOldOrNew) {
  test::Sandbox box;
  // The kills need a tracer; say so plainly where tracing is not permitted.
  auto probe = proc_run(cmd_new("strace", {"-f", "-o", "/dev/null", "true"}), kQuiet);
  ASSERT_TRUE(probe && probe->succeeded()) << "strace cannot trace here (is ptrace permitted?)";
  // A sanitizer build's leak check cannot run under a tracer and would fail
  // every run that is not killed.
  box.set_env("ASAN_OPTIONS", "detect_leaks=0");
  const fs::path dir = box.root() / "p";
  copy_before("cargo_lf", dir);
  const auto before = folder_files(dir);
  bool saw_mixed = false;
  for (const std::string syscall : {"openat", "write", "fchmod", "fsync", "close", "rename", "unlink"}) {
    bool finished = false;
    for (int n = 1; n < 400 && !finished; ++n) {
      SCOPED_TRACE(syscall + " #" + std::to_string(n));
      copy_before("cargo_lf", dir);
      const std::string day = today_date();
      const auto run = test::run_kest(
          {"bump", "--version", "0.4.0"},
          {.cwd = dir,
           .wrapper = {"strace", "-f", "-o", "/dev/null", "-e",
                       "inject=" + syscall + ":signal=KILL:when=" + std::to_string(n)}});
      const auto after = after_files("cargo_lf", day);
      if (run.code == 0) {
        finished = true;
        EXPECT_EQ(folder_files(dir), after);
        break;
      }
      ASSERT_EQ(run.code, 128 + 9) << run.stdout_text << run.stderr_text;
      std::size_t new_files = 0;
      for (const auto& [name, text] : folder_files(dir)) {
        if (before.count(name)) {
          EXPECT_TRUE(text == before.at(name) || text == after.at(name)) << name << " is partial:\n" << text;
          new_files += text == after.at(name) && text != before.at(name);
        } else {
          EXPECT_NE(name.find(".kest-tmp-"), std::string::npos) << "unexpected file " << name;
        }
      }
      saw_mixed = saw_mixed || (new_files > 0 && new_files < before.size());
    }
    EXPECT_TRUE(finished) << syscall;
  }
  // Some kill landed between two renames: files are replaced one by one.
  EXPECT_TRUE(saw_mixed);
}


// ---- a bump stopped on its way: every answer true, nothing lost ----------------

// Runs under strace, which stops or fails the Nth call of a system call.
std::vector<std::string> strace_injecting(const std::string& spec) {
  return {"strace", "-f", "-o", "/dev/null", "-e", "inject=" + spec};
}

// strace can trace here; a sanitizer build's leak check cannot run under a
// tracer and would fail every run that is not killed.
void need_strace(test::Sandbox& box) {
  auto probe = proc_run(cmd_new("strace", {"-f", "-o", "/dev/null", "true"}), kQuiet);
  ASSERT_TRUE(probe && probe->succeeded()) << "strace cannot trace here (is ptrace permitted?)";
  box.set_env("ASAN_OPTIONS", "detect_leaks=0");
}

// The folder's files with the date of the new section made "DATE", so that
// texts written on either side of midnight compare.
std::map<std::string, std::string> undated(std::map<std::string, std::string> files, const std::string& version) {
  const std::string heading = "## [" + version + "] - ";
  for (auto& [name, text] : files) {
    for (std::size_t at = text.find(heading); at != std::string::npos; at = text.find(heading, at + 1))
      text.replace(at + heading.size(), 10, "DATE");
  }
  return files;
}

// The siblings in the folder, by name.
std::vector<std::string> siblings_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& [name, text] : folder_files(dir))
    if (name.find(".kest-tmp-") != std::string::npos) names.push_back(name);
  return names;
}

std::map<std::string, std::string> without_siblings(std::map<std::string, std::string> files) {
  std::erase_if(files, [](const auto& file) { return file.first.find(".kest-tmp-") != std::string::npos; });
  return files;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The npm fixture in a repository whose commit holds it: its renames go
// CHANGELOG.md, package-lock.json, package.json.
struct NpmProject {
  test::Sandbox& box;
  fs::path dir;
  NpmProject(test::Sandbox& sandbox, const std::string& name) : box(sandbox), dir(sandbox.root() / name) {}
  void fresh() const {
    copy_before("npm", dir);
    git(dir, {"init", "--quiet"});
    git(dir, {"add", "-A"});
    git(dir, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m", "c"});
  }
  test::KestRun kest(const std::vector<std::string>& args, std::vector<std::string> wrapper = {}) const {
    return test::run_kest(args, {.cwd = dir, .wrapper = std::move(wrapper)});
  }
};

const std::string kOnlyHere = "Notes that exist only in this run.";
const std::vector<std::string> kBumpWithNotes = {"bump", "--version", "0.4.0", "--notes", kOnlyHere};

// A bump killed before each of its renames (strace kills it at the Nth):
// every file is old or new in that order, never a new version without its
// notes. The guard, commit and bump say what the siblings hold and how to
// finish or drop the bump, and refuse to go on over it; following either
// remedy loses nothing.
TEST(BumpStep, KilledBetweenRenamesIsFinishedOrDroppedWithoutLoss) {
  test::Sandbox box;
  need_strace(box);
  test::use_offline_npm(box);  // commit runs npm's publish dry run
  box.write_file("gitconfig", "[user]\n\tname = T\n\temail = t@example.com\n");
  // What the whole bump writes.
  NpmProject reference(box, "reference");
  reference.fresh();
  ASSERT_EQ(reference.kest(kBumpWithNotes).code, 0);
  const auto done = undated(folder_files(reference.dir), "0.4.0");
  ASSERT_NE(done.at("CHANGELOG.md").find(kOnlyHere), std::string::npos);

  NpmProject p(box, "p");
  struct Case {
    int rename;                      // the rename that kills it
    std::vector<std::string> moved;  // the files new after the kill
  };
  const Case cases[] = {{1, {}}, {2, {"CHANGELOG.md"}}, {3, {"CHANGELOG.md", "package-lock.json"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE("killed at rename " + std::to_string(c.rename));
    const auto kill = [&] {
      p.fresh();
      const auto run = p.kest(kBumpWithNotes, strace_injecting("rename:signal=KILL:when=" + std::to_string(c.rename)));
      EXPECT_EQ(run.code, 128 + 9) << run.stdout_text << run.stderr_text;
    };
    kill();
    const auto before = folder_files(p.dir);
    for (const auto& [name, text] : undated(without_siblings(folder_files(p.dir)), "0.4.0")) {
      const bool moved = std::find(c.moved.begin(), c.moved.end(), name) != c.moved.end();
      EXPECT_EQ(text, moved ? done.at(name) : test::read_file(kFixtures / "npm" / "before" / name)) << name;
    }
    // One sibling for each file not yet moved, written in full.
    const auto siblings = siblings_in(p.dir);
    ASSERT_EQ(siblings.size(), 3 - c.moved.size()) << joined(siblings);

    const auto release = p.kest({"release", "--dry-run"});
    const auto commit = p.kest({"commit", "--dry-run", "--message", "Release v0.4.0"});
    const auto other = p.kest({"bump", "--version", "9.0.0", "--dry-run"});
    EXPECT_EQ(release.json()["error"]["code"], "E_DIRTY_TREE") << release.stdout_text;
    EXPECT_EQ(release.json()["error"]["details"], (Json{{"files", siblings}}));
    if (c.moved.empty()) {
      // Nothing moved: the project is as it was, and the siblings are no
      // more than copies.
      EXPECT_EQ(release.json()["error"]["message"],
                "an interrupted `kest bump` left these files behind, each a copy of a file that it had not changed "
                "yet or had already put in place (`kest commit` leaves them out): delete them, or run the bump "
                "again, which removes them");
      EXPECT_EQ(commit.code, 0) << commit.stdout_text;
      EXPECT_EQ(other.code, 0) << other.stdout_text;
    } else {
      // The notes are in place; the manifest (and the lock file) wait.
      const std::vector<std::string> waiting =
          c.moved.size() == 1 ? std::vector<std::string>{"package.json", "package-lock.json"}
                              : std::vector<std::string>{"package.json"};
      const std::string message =
          "an interrupted `kest bump` to 0.4.0 is unfinished: CHANGELOG.md has its `## [0.4.0]` section, but " +
          joined(waiting) + (waiting.size() == 1 ? " is still at 0.3.0 (the new text waits in "
                                                 : " are still at 0.3.0 (the new texts wait in ") +
          joined(siblings) + "); run `kest bump --version 0.4.0` to finish it, or drop it: delete " +
          joined(siblings) +
          ", then undo its edits of the files it already changed (`git diff` shows them), keeping the notes of its "
          "`## [0.4.0]` section under `## [Unreleased]`";
      EXPECT_EQ(release.json()["error"]["message"], message);
      for (const auto* refused : {&commit, &other}) {
        EXPECT_EQ(refused->code, 1) << refused->stdout_text;
        EXPECT_EQ(refused->json()["error"]["code"], "E_PRECONDITION");
        EXPECT_EQ(refused->json()["error"]["message"], message);
      }
      EXPECT_EQ(commit.json()["error"]["details"], (Json{{"files", siblings}}));
      // Its plan: the changelog stays, the waiting files move.
      const auto plan = p.kest({"bump", "--version", "0.4.0", "--dry-run"});
      ASSERT_EQ(plan.code, 0) << plan.stdout_text;
      Json actions = {{{"kind", "skip"},
                       {"what", "CHANGELOG.md"},
                       {"reason", "has the `## [0.4.0]` section already: an interrupted bump added it"}}};
      for (const auto& file : waiting)
        actions.push_back({{"kind", "edit_file"}, {"path", file}, {"change", "version 0.3.0 -> 0.4.0"}});
      EXPECT_EQ(plan.json()["data"]["plan"]["actions"], actions);
    }
    EXPECT_EQ(folder_files(p.dir), before);  // no answer changed anything

    // Finished: by the same bump, or by the one the answer names.
    const auto finish = p.kest(c.moved.empty() ? kBumpWithNotes : std::vector<std::string>{"bump", "--version", "0.4.0"});
    ASSERT_EQ(finish.code, 0) << finish.stdout_text;
    EXPECT_EQ(undated(folder_files(p.dir), "0.4.0"), done);
    if (!c.moved.empty()) {
      EXPECT_EQ(finish.json()["data"]["warnings"],
                (Json{"an interrupted bump had added the `## [0.4.0]` section to CHANGELOG.md already; this run "
                      "put the rest in place"}));
    }
    EXPECT_EQ(p.kest({"commit", "--message", "Release v0.4.0"}).code, 0);
    if (c.moved.empty()) continue;

    // Dropped: the notes are taken from CHANGELOG.md, the siblings deleted,
    // the edits undone; the bump then runs again with those notes.
    kill();
    const std::string notes_kept = test::read_file(p.dir / "CHANGELOG.md");
    ASSERT_NE(notes_kept.find(kOnlyHere), std::string::npos);
    for (const auto& name : siblings_in(p.dir)) fs::remove(p.dir / name);
    git(p.dir, {"checkout", "--", "."});
    ASSERT_EQ(p.kest({"bump", "--version", "0.4.0", "--notes", kOnlyHere}).code, 0);
    EXPECT_EQ(undated(folder_files(p.dir), "0.4.0"), done);
  }
}

// A CHANGELOG.md sibling that holds the section of the version the manifest
// already has (what kest once left when it moved the manifest first, or a
// bump to the same version stopped while it wrote) may be the only copy of
// those notes: every step says so and none deletes it.
TEST(BumpStep, AChangelogSiblingWithTheOnlyNotesIsKept) {
  test::Sandbox box;
  test::use_offline_npm(box);  // commit runs npm's publish dry run
  box.write_file("gitconfig", "[user]\n\tname = T\n\temail = t@example.com\n");
  NpmProject reference(box, "reference");
  reference.fresh();
  ASSERT_EQ(reference.kest(kBumpWithNotes).code, 0);
  NpmProject p(box, "p");
  p.fresh();
  auto ended = proc_run(cmd_new("sh", {"-c", "echo $$"}), kQuiet);
  ASSERT_TRUE(ended && ended->succeeded());
  const std::string sibling = "CHANGELOG.md.kest-tmp-" + std::to_string(std::stol(ended->stdout_text)) + "-0";
  for (const std::string name : {"package.json", "package-lock.json"})
    box.write_file("p/" + name, test::read_file(reference.dir / name));
  box.write_file("p/" + sibling, test::read_file(reference.dir / "CHANGELOG.md"));
  const auto before = folder_files(p.dir);

  const std::string message = "an interrupted `kest bump` left " + sibling +
                              ", a CHANGELOG.md with a `## [0.4.0]` section that CHANGELOG.md lacks, though "
                              "package.json is already at 0.4.0: it may hold the only copy of those release notes; "
                              "copy that section into CHANGELOG.md, then delete " +
                              sibling;
  const auto release = p.kest({"release", "--dry-run"});
  EXPECT_EQ(release.json()["error"]["code"], "E_DIRTY_TREE") << release.stdout_text;
  EXPECT_EQ(release.json()["error"]["message"], message);
  for (const auto& args : std::vector<std::vector<std::string>>{{"commit", "--message", "Release v0.4.0"},
                                                                {"bump", "--version", "0.5.0"},
                                                                {"bump", "--version", "0.4.0"}}) {
    SCOPED_TRACE(args[0] + " " + args.back());
    const auto refused = p.kest(args);
    EXPECT_EQ(refused.json()["error"]["code"], "E_PRECONDITION") << refused.stdout_text;
    EXPECT_EQ(refused.json()["error"]["message"], message);
  }
  EXPECT_EQ(folder_files(p.dir), before);

  // The remedy: the section goes into CHANGELOG.md, the sibling goes away.
  fs::rename(p.dir / sibling, p.dir / "CHANGELOG.md");
  const auto again = p.kest({"bump", "--version", "0.4.0"});
  EXPECT_EQ(again.json()["data"], (Json{{"bumped", false}, {"reason", "already at 0.4.0"}, {"version", "0.4.0"}}));
  ASSERT_EQ(p.kest({"commit", "--message", "Release v0.4.0"}).code, 0);
  EXPECT_NE(box.git(p.dir, {"show", "HEAD:CHANGELOG.md"}).find(kOnlyHere), std::string::npos);
}

// A signal while bump writes: before the renames it puts nothing in place
// and says so; during them it moves every file and says the bump is
// complete. A rename that fails after the first leaves the rest waiting and
// says how to finish; the bump it names finishes it.
TEST(BumpStep, StoppedOrFailedRenamesAnswerWhatIsInPlace) {
  test::Sandbox box;
  need_strace(box);
  box.write_file("gitconfig", "[user]\n\tname = T\n\temail = t@example.com\n");
  NpmProject reference(box, "reference");
  reference.fresh();
  ASSERT_EQ(reference.kest(kBumpWithNotes).code, 0);
  const auto done = undated(folder_files(reference.dir), "0.4.0");
  NpmProject p(box, "p");
  p.fresh();
  const auto untouched = folder_files(p.dir);
  const std::string root = p.dir.string() + "/";

  struct Case {
    std::string inject;
    std::string code;
    std::string message;
    Json details;  // null: none
    bool complete;
  };
  const Case cases[] = {
      // The third fsync ends the last sibling's write, before any rename.
      {"fsync:signal=INT:when=3", "E_COMMAND_FAILED",
       "kest was interrupted by SIGINT before bump changed any file; the project is as it was",
       {{"interrupted", "SIGINT"}}, false},
      {"rename:signal=INT:when=2", "E_COMMAND_FAILED",
       "kest was interrupted by SIGINT after the bump to 0.4.0 was complete, every file in place; review, then "
       "`kest commit --message \"Release v0.4.0\"`",
       {{"completed", {"package.json", "package-lock.json", "CHANGELOG.md"}}, {"interrupted", "SIGINT"}}, true},
      {"rename:error=EACCES:when=1", "E_IO", "cannot replace " + root + "CHANGELOG.md: Permission denied", nullptr,
       false},
      {"rename:error=EROFS:when=2", "E_IO",
       "cannot replace " + root +
           "package-lock.json: Read-only file system; the bump to 0.4.0 is unfinished: CHANGELOG.md changed, "
           "package-lock.json, package.json not yet; mend that, then run `kest bump --version 0.4.0` to finish it",
       {{"completed", {"CHANGELOG.md"}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inject);
    p.fresh();
    const auto run = p.kest(kBumpWithNotes, strace_injecting(c.inject));
    EXPECT_EQ(run.code, 1) << run.stdout_text << run.stderr_text;
    EXPECT_EQ(run.json()["error"]["code"], c.code);
    EXPECT_EQ(run.json()["error"]["message"], c.message);
    EXPECT_EQ(run.json()["error"].value("details", Json(nullptr)), c.details);
    const bool unfinished = c.details.is_object() && c.details.contains("completed") && !c.complete;
    if (c.complete) {
      EXPECT_EQ(undated(folder_files(p.dir), "0.4.0"), done);
    } else if (!unfinished) {
      EXPECT_EQ(folder_files(p.dir), untouched);
    } else {
      EXPECT_EQ(siblings_in(p.dir).size(), 2u);
      ASSERT_EQ(p.kest({"bump", "--version", "0.4.0"}).code, 0);
      EXPECT_EQ(undated(folder_files(p.dir), "0.4.0"), done);
    }
  }
}

// A full disk and a read-only one: the bump's answer names the file it
// could not write, and the project stays as it was.
TEST(BumpStep, AFullOrReadOnlyDiskIsNamed) {
  test::Sandbox box;
  const fs::path from = box.root() / "from";
  copy_before("npm", from);
  for (const auto state : {test::DiskState::full, test::DiskState::read_only}) {
    const auto disk = test::small_disk(box.root(), from, state);
    SCOPED_TRACE(disk.name);
    if (disk.wrapper.empty()) GTEST_SKIP() << disk.unavailable;
    const auto run = test::run_kest(kBumpWithNotes, {.wrapper = disk.wrapper});
    EXPECT_EQ(run.code, 1) << run.stdout_text << run.stderr_text;
    EXPECT_EQ(run.json()["error"]["code"], "E_IO");
    EXPECT_EQ(run.json()["error"]["message"],
              "cannot write " + (disk.mount / "CHANGELOG.md").string() + ": " +
                  (state == test::DiskState::full ? "No space left on device" : "Read-only file system"));
    EXPECT_EQ(folder_files(disk.after), folder_files(from));
  }
}

}  // namespace
}  // namespace kest
