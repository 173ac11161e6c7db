#include "project/git_tree.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "proc/proc.hpp"
#include "support/git.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "support/tokens.hpp"

namespace kest {
namespace {

using test::git;
namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

const Logger kQuiet{"test", "test", std::nullopt};

std::size_t probe_folders(const fs::path& tmp) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(tmp))
    if (e.path().filename().string().starts_with("kest-ls-")) ++n;
  return n;
}

Paths scanned_files(const ScanReport& report) {
  Paths out;
  for (const auto& f : report.findings) out.push_back(f.file);
  return out;
}

TEST(GitTree, WorkTreeHeadAndDirtyPaths) {
  test::Sandbox box;
  const auto repo = box.root() / "repo";
  fs::create_directories(repo);
  EXPECT_FALSE(git_is_work_tree(repo, kQuiet).value());
  EXPECT_TRUE(git_dirty_paths(repo, kQuiet)->empty());
  git(repo, {"init", "--quiet"});
  EXPECT_TRUE(git_is_work_tree(repo, kQuiet).value());
  EXPECT_FALSE(git_has_head(repo, kQuiet).value());
  box.write_file("repo/a.txt", "a\n");
  box.write_file("repo/old.txt", "some content that git can pair\n");
  box.write_file("repo/staged.txt", "another file with enough content\n");
  git(repo, {"add", "-A"});
  git(repo, {"commit", "--quiet", "-m", "first"});
  EXPECT_TRUE(git_has_head(repo, kQuiet).value());
  EXPECT_TRUE(git_dirty_paths(repo, kQuiet)->empty());

  // A rename in the index ("R  new\0old") and one in the work tree
  // (" R new\0old", intent-to-add) each give the new path only.
  git(repo, {"mv", "staged.txt", "moved.txt"});
  fs::rename(repo / "old.txt", repo / "new name.txt");
  git(repo, {"add", "-N", "new name.txt"});
  box.write_file("repo/a.txt", "changed\n");
  box.write_file("repo/sub/\xC3\xBC.txt", "u\n");
  auto dirty = git_dirty_paths(repo, kQuiet);
  ASSERT_TRUE(dirty);
  std::sort(dirty->begin(), dirty->end());
  EXPECT_EQ(*dirty, (Paths{"a.txt", "moved.txt", "new name.txt", "sub/\xC3\xBC.txt"}));
}

TEST(GitTree, WorkTreeRequiresItsOwnGitEntry) {
  test::Sandbox box;
  const auto outer = box.root() / "outer";
  fs::create_directories(outer / "inner");
  git(outer, {"init", "--quiet"});
  box.write_file("outer/f.txt", "x\n");
  git(outer, {"add", "-A"});
  git(outer, {"commit", "--quiet", "-m", "c"});
  // Inside another repository but without a .git of its own: not a work
  // tree, though HEAD answers for the enclosing repository.
  EXPECT_FALSE(git_is_work_tree(outer / "inner", kQuiet).value());
  EXPECT_TRUE(git_has_head(outer / "inner", kQuiet).value());
  EXPECT_TRUE(git_dirty_paths(outer / "inner", kQuiet)->empty());
  // A linked work tree has a .git file.
  git(outer, {"worktree", "add", "--quiet", (box.root() / "linked").string()});
  EXPECT_TRUE(fs::is_regular_file(box.root() / "linked" / ".git"));
  EXPECT_TRUE(git_is_work_tree(box.root() / "linked", kQuiet).value());
}

// A package folder of a larger repository: git places it below another root.
// Its own repository, the root itself (also through a link) and a folder in
// no repository are not enclosed.
TEST(GitTree, EnclosingRootOfAPackageFolder) {
  test::Sandbox box;
  const auto outer = box.git_project("outer");
  fs::create_directories(outer / "packages" / "x");
  box.write_file("outer/own/README.md", "own\n");
  git(outer / "own", {"init", "--quiet"});
  fs::create_directories(box.root() / "plain");
  fs::create_directory_symlink(outer, box.root() / "link");

  const std::string root = fs::canonical(outer).string();
  EXPECT_EQ(git_enclosing_root(outer / "packages" / "x", kQuiet).value(), root);
  EXPECT_EQ(git_enclosing_root(box.root() / "link" / "packages", kQuiet).value(), root);
  EXPECT_EQ(git_enclosing_root(outer, kQuiet).value(), std::nullopt);
  EXPECT_EQ(git_enclosing_root(box.root() / "link", kQuiet).value(), std::nullopt);
  EXPECT_EQ(git_enclosing_root(outer / "own", kQuiet).value(), std::nullopt);
  EXPECT_EQ(git_enclosing_root(box.root() / "plain", kQuiet).value(), std::nullopt);
  EXPECT_EQ(git_enclosing_root(box.root() / "missing", kQuiet).value(), std::nullopt);
  // A folder yet to be made lies where its nearest existing ancestor lies.
  EXPECT_EQ(git_enclosing_root(outer / "packages" / "new" / "deeper", kQuiet).value(), root);
  EXPECT_EQ(git_enclosing_root(outer / "new", kQuiet).value(), root);

  const auto refused = git_refuse_enclosed(outer / "packages" / "x", kQuiet);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, ErrorCode::E_PRECONDITION);
  EXPECT_EQ(refused->message, "`" + (outer / "packages" / "x").string() + "` is inside the git repository at `" +
                                  root +
                                  "`; run kest in that repository's root (packages in sub-folders are not supported)");
  EXPECT_FALSE(git_refuse_enclosed(box.root() / "plain", kQuiet));
}

// Which of the files with findings git tracks, read from the listing the
// scan takes: names as git lists them (a wildcard is a name), a package
// folder's as its repository tracks them, none outside a work tree.
TEST(GitTree, TrackedFilesWithFindings) {
  test::Sandbox box;
  const auto repo = box.git_project("repo");
  const auto tok = test::fake_github_token();
  box.write_file("repo/.env", "A=1\n");
  box.write_file("repo/config/.env.local", "A=1\n");
  box.write_file("repo/*.p12", "x\n");
  box.write_file("repo/a.p12", "x\n");
  box.write_file("repo/pkg/notes.txt", "k = " + tok + "\n");
  box.write_file("repo/pkg/draft.txt", "k = " + tok + "\n");
  box.write_file("repo/pkg/clean.txt", "clean\n");
  git(repo, {"add", ".env", "config/.env.local", "pkg/notes.txt", "pkg/clean.txt", "--", ":(literal)*.p12"});
  auto report = scan_commit_files(repo, kQuiet);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->tracked, (Paths{"*.p12", ".env", "config/.env.local", "pkg/notes.txt"}));
  auto package = scan_commit_files(repo / "pkg", true, kQuiet);
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_EQ(package->tracked, (Paths{"notes.txt"}));

  fs::create_directories(box.root() / "plain");
  box.write_file("plain/.env", "A=1\n");
  auto plain = scan_commit_files(box.root() / "plain", kQuiet);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->findings.total(), 1u);
  EXPECT_TRUE(plain->tracked.empty());
}

// `kest --dir packages/x ...` in a repository with the tag v8.2.2: every step
// that would init, commit, tag, push or write workflows (scaffold with a
// repository address writes them) names the enclosing
// repository instead of planning a nested `git init`, claiming "no commits
// yet" or "no tag v8.2.2", or writing workflows GitHub never reads.
TEST(GitTree, APackageFolderInsideARepositoryIsRefusedByTheStepsThatWriteGit) {
  test::Sandbox box;
  const auto outer = box.git_project("outer");
  box.write_file("outer/packages/x/package.json", R"({"name":"x","version":"8.2.2"})");
  box.write_file("outer/packages/x/CHANGELOG.md", "# Changelog\n\n## [Unreleased]\n\n## [8.2.2] - 2024-01-01\n\n- x\n");
  git(outer, {"add", "-A"});
  git(outer, {"commit", "--quiet", "-m", "x"});
  git(outer, {"tag", "v8.2.2"});
  const fs::path dir = outer / "packages" / "x";
  const std::string refusal = "`" + dir.string() + "` is inside the git repository at `" +
                              fs::canonical(outer).string() +
                              "`; run kest in that repository's root (packages in sub-folders are not supported)";

  const std::vector<std::vector<std::string>> refused = {
      {"commit", "--dry-run"},         {"commit"},
      {"bump", "--level", "patch"},    {"add-workflows", "--dry-run", "--private", "true"},
      {"create-repo", "--dry-run"},    {"release", "--dry-run"},
      {"publish", "--dry-run"},        {"scaffold", "--repo-url", "https://github.com/acme/x", "--dry-run"},
  };
  for (const auto& step : refused) {
    std::vector<std::string> args = {"--dir", "outer/packages/x"};
    args.insert(args.end(), step.begin(), step.end());
    const auto run = test::run_kest(args, {.cwd = box.root()});
    EXPECT_EQ(run.code, 1) << step[0] << ": " << run.stdout_text;
    EXPECT_EQ(run.json()["error"]["code"], "E_PRECONDITION") << step[0];
    EXPECT_EQ(run.json()["error"]["message"], refusal) << step[0];
  }
  EXPECT_FALSE(fs::exists(dir / ".git"));
  EXPECT_FALSE(fs::exists(dir / ".github"));

  // A package folder yet to be made is refused alike.
  const auto fresh = test::run_kest({"--dir", (outer / "packages" / "y").string(), "scaffold", "--registry", "npm",
                                     "--repo-url", "https://github.com/acme/y", "--dry-run"});
  EXPECT_EQ(fresh.json()["error"]["code"], "E_PRECONDITION") << fresh.stdout_text;
  // A bump to a named version asks git nothing and still works there.
  const auto bump = test::run_kest({"--dir", dir.string(), "bump", "--version", "8.3.0", "--notes", "y", "--dry-run"});
  EXPECT_EQ(bump.code, 0) << bump.stdout_text;
}

TEST(GitTree, CommitFileListInAndOutsideARepository) {
  test::Sandbox box;
  const auto tok = test::fake_github_token();
  for (const std::string name : {"plain", "repo"}) {
    const auto dir = box.root() / name;
    fs::create_directories(dir);
    box.write_file(name + "/.gitignore", "ignored.txt\nbuild/\n");
    box.write_file(name + "/ignored.txt", "t=" + tok + "\n");
    box.write_file(name + "/build/out.txt", "t=" + tok + "\n");
    box.write_file(name + "/has space.txt", "t=" + tok + "\n");
    box.write_file(name + "/.env", "A=1\n");
    box.write_file(name + "/src/ok.txt", "fine\n");
    if (name == "repo") {
      git(dir, {"init", "--quiet"});
      git(dir, {"add", "src/ok.txt"});  // tracked, then deleted: dropped by the regular-file filter
      git(dir, {"commit", "--quiet", "-m", "c"});
      box.write_file(name + "/tracked-gone.txt", "x\n");
      git(dir, {"add", "tracked-gone.txt"});
      fs::remove(dir / "tracked-gone.txt");
    }
    auto report = scan_commit_files(dir, kQuiet);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(scanned_files(*report), (Paths{".env", "has space.txt"})) << name;
    EXPECT_EQ(report->files_scanned, 4u) << name;  // .env, .gitignore, has space.txt, src/ok.txt
    EXPECT_EQ(probe_folders(box.root()), 0u) << name;
  }
}

// The listing is asked for before git is asked whether the folder is a work
// tree; it answers alike: a .git that is a bare repository's leaves a plain
// folder, listed as one, and a work tree whose listing fails (an index git
// cannot read) is refused with that failure, never scanned as a plain folder.
TEST(GitTree, AFailedListingIsAnsweredAsTheWorkTreeQuestionSays) {
  test::Sandbox box;
  const auto tok = test::fake_github_token();
  const auto bare = box.root() / "bare";
  git(box.root(), {"init", "--quiet", "--bare", (bare / ".git").string()});
  box.write_file("bare/.gitignore", "ignored.txt\n");
  box.write_file("bare/ignored.txt", "t=" + tok + "\n");
  box.write_file("bare/notes.txt", "t=" + tok + "\n");
  auto plain = scan_commit_files(bare, kQuiet);
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(scanned_files(*plain), (Paths{"notes.txt"}));
  EXPECT_EQ(probe_folders(box.root()), 0u);

  const auto broken = box.git_project("broken");
  box.write_file("broken/notes.txt", "t=" + tok + "\n");
  box.write_file("broken/.git/index", "not an index\n");
  for (const auto& scan : {scan_commit_files(broken, kQuiet), scan_folder_files(broken, kQuiet)}) {
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().code, ErrorCode::E_COMMAND_FAILED) << scan.error().message;
    EXPECT_NE(scan.error().message.find("ls-files"), std::string::npos) << scan.error().message;
  }
}

TEST(GitTree, ListingSortedWithoutDuplicates) {
  std::string listing("b.txt\0a.txt\0dir\0gone.txt\0\0b.txt\0", 32);
  EXPECT_EQ(git_listed_paths(listing), (Paths{"a.txt", "b.txt", "dir", "gone.txt"}));
  EXPECT_TRUE(git_listed_paths("").empty());
  // As git lists a work tree: untracked names, then tracked ones (a name of
  // a merge conflict once per stage), each run in byte order.
  constexpr char kRuns[] = "new/a\0x\0" "A\0b\0b\0new\0x.txt\0";
  const std::string runs(kRuns, sizeof kRuns - 1);
  EXPECT_EQ(git_listed_paths(runs), (Paths{"A", "b", "new", "new/a", "x", "x.txt"}));
  constexpr char kSorted[] = "a\0b\0c\0";
  const std::string sorted(kSorted, sizeof kSorted - 1);
  EXPECT_EQ(git_listed_paths(sorted), (Paths{"a", "b", "c"}));
}

// The listing is taken before the files are looked at: a tracked file
// deleted since, or named by a submodule's folder, is passed over without a
// trace; anything else that cannot be read is reported.
TEST(GitTree, GoneFilesAndSubmoduleFoldersArePassedOver) {
  test::Sandbox box;
  const fs::path dir = box.root() / "repo";
  box.write_file("repo/a.txt", "k=" + test::fake_github_token() + "\n");
  box.write_file("repo/.env", "A=1\n");
  box.write_file("repo/sub/inner.txt", "x\n");
  git(dir / "sub", {"init", "--quiet"});
  git(dir / "sub", {"add", "-A"});
  git(dir / "sub", {"commit", "--quiet", "-m", "inner"});
  git(dir, {"init", "--quiet"});
  git(dir, {"add", "-A"});
  fs::remove(dir / ".env");
  auto report = scan_commit_files(dir, kQuiet);
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->findings.kept(), (std::vector<Finding>{{"a.txt", 1, "github_token"}}));
  EXPECT_TRUE(report->skipped.empty()) << json_dump_compact(Json(report->skipped));
  EXPECT_EQ(report->files_scanned, 1u);
}

// Names that Windows reads otherwise (a final dot or space, a drive, a
// root, a backslash) are ordinary names here, as on a Linux folder that
// Windows reaches: each listed file is read under its own name.
TEST(GitTree, ListedNamesAreReadExactlyAsListed) {
  test::Sandbox box;
  const fs::path dir = box.root() / "repo";
  const auto tok = test::fake_github_token();
  const Paths names = {".env.", "\\other\\creds.txt", "c:creds.txt", "config.json.", "deploy.env ", "id_rsa."};
  for (const auto& name : names) box.write_file("repo/" + name, "k = " + tok + "\n");
  git(dir, {"init", "--quiet"});
  git(dir, {"add", "-A"});
  auto report = scan_commit_files(dir, kQuiet);
  ASSERT_TRUE(report) << report.error().message;
  std::vector<Finding> expected = {{".env.", 0, "env_file"}};
  for (const auto& name : names) expected.push_back({name, 1, "github_token"});
  EXPECT_EQ(report->findings.kept(), expected);
  EXPECT_EQ(report->files_scanned, names.size());
}

// A listed name that would lead out of the folder is never looked at: it is
// named as not scanned, and the file it would reach is not read in its
// place. A tracked file deleted since is passed over.
TEST(GitTree, ListedNamesThatLeaveTheFolderAreNamedNotRead) {
  test::Sandbox box;
  const fs::path dir = box.root() / "p";
  const auto tok = test::fake_github_token();
  box.write_file("outside.txt", "k = " + tok + "\n");
  box.write_file("p/ok.txt", "fine\n");
  const std::string absolute = (box.root() / "outside.txt").string();
  const auto report = secrets_scan_listed(dir, {"../outside.txt", absolute, "gone.txt", "ok.txt", "sub/../../outside.txt"});
  EXPECT_TRUE(report.findings.empty()) << json_dump_compact(secrets_findings_to_json(report.findings.kept()));
  const std::string reason = "name read as another path on this platform";
  EXPECT_EQ(Json(report.skipped), Json::array({{{"file", "../outside.txt"}, {"reason", reason}},
                                               {{"file", absolute}, {"reason", reason}},
                                               {{"file", "sub/../../outside.txt"}, {"reason", reason}}}));
  EXPECT_EQ(report.files_scanned, 1u);
}

TEST(GitTree, GitMissingFailsOnTheProbeRoadAndCleansUp) {
  test::Sandbox box;
  box.set_env("PATH", box.bin_dir().string());
  box.write_file("p/a.txt", "x");
  auto report = scan_commit_files(box.root() / "p", kQuiet);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().code, ErrorCode::E_TOOL_MISSING);
  EXPECT_EQ(report.error().message, "`git` is not installed or not on PATH");
  EXPECT_EQ(probe_folders(box.root()), 0u);
  EXPECT_FALSE(git_is_work_tree(box.root() / "p", kQuiet).value());
  EXPECT_FALSE(git_has_head(box.root() / "p", kQuiet).value());
}

TEST(GitTree, UndecodableFileNamesRefuseTheScan) {
  test::Sandbox box;
  box.write_file("p/ok.txt", "x\n");
  box.write_file("p/.env.\xFF", "A=1\n");
  auto report = scan_commit_files(box.root() / "p", kQuiet);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().code, ErrorCode::E_PRECONDITION);
  EXPECT_EQ(report.error().message, "cannot scan `.env.\xEF\xBF\xBD`: its file name is not valid UTF-8; rename it");
}


// Names are the bytes git listed: a decoded twin must not stand in for a
// file whose name is not valid UTF-8, in a work tree or outside one.
TEST(GitTree, AFileNameTwinDoesNotHideTheUndecodableFile) {
  test::Sandbox box;
  for (const std::string name : {"repo", "plain"}) {
    const fs::path dir = box.root() / name;
    box.write_file(name + "/cfg\xFF.txt", "k=" + test::fake_github_token() + "\n");
    box.write_file(name + "/cfg\xEF\xBF\xBD.txt", "clean\n");
    if (name == "repo") {
      git(dir, {"init", "--quiet"});
      git(dir, {"add", "-A"});
    }
    auto report = scan_commit_files(dir, kQuiet);
    ASSERT_FALSE(report) << name;
    EXPECT_EQ(report.error().code, ErrorCode::E_PRECONDITION) << name;
    EXPECT_EQ(report.error().message,
              "cannot scan `cfg\xEF\xBF\xBD.txt`: its file name is not valid UTF-8; rename it");
  }
}

// A listed file that cannot be looked at is reported as skipped, never
// passed over: here inside a folder that is a link to itself (which even root
// cannot enter) and, for other users, a folder without permissions.
TEST(GitTree, FilesInFoldersThatCannotBeReadAreSkipped) {
  test::Sandbox box;
  const fs::path dir = box.root() / "repo";
  box.write_file("repo/ok.txt", "x\n");
  box.write_file("repo/loop/a.txt", "x\n");
  box.write_file("repo/closed/b.txt", "x\n");
  git(dir, {"init", "--quiet"});
  git(dir, {"add", "-A"});
  fs::remove_all(dir / "loop");
  fs::create_symlink("loop", dir / "loop");
  fs::permissions(dir / "closed", fs::perms::none);
  auto report = scan_commit_files(dir, kQuiet);
  fs::permissions(dir / "closed", fs::perms::owner_all);
  ASSERT_TRUE(report) << report.error().message;
  std::vector<Json> expected = {Json{{"file", "loop"}, {"reason", "unreadable"}},
                                Json{{"file", "loop/a.txt"}, {"reason", "unreadable"}}};
  if (::geteuid() != 0) expected.insert(expected.begin(), Json{{"file", "closed/b.txt"}, {"reason", "unreadable"}});
  EXPECT_EQ(Json(report->skipped), Json(expected));
  EXPECT_EQ(report->files_scanned, ::geteuid() != 0 ? 1u : 2u);
}

}  // namespace
}  // namespace kest
