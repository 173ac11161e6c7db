// Which folder the project's lock is on, and a second taker refused with
// what to do. The runs of the real binary that meet at the lock are in
// bump_test.

#include "project/project_lock.hpp"

#include <gtest/gtest.h>

#include "support/git.hpp"
#include "support/sandbox.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

TEST(ProjectLock, OnTheRepositorysGitFolderElseOnTheProjectFolder) {
  test::Sandbox box;
  const fs::path repo = box.git_project("repo");
  fs::create_directories(repo / "packages" / "one");
  test::git(repo, {"worktree", "add", "--quiet", "../linked"});
  fs::create_directories(box.root() / "plain");
  fs::create_directory_symlink(box.root() / "plain", box.root() / "plain-link");

  const auto lock_of = [](const fs::path& dir) { return project_lock_folder(dir).value_or(fs::path()); };
  const fs::path git_folder = fs::canonical(repo / ".git");
  EXPECT_EQ(lock_of(repo), git_folder);
  // A folder below the root: the repository's, as its commits are.
  EXPECT_EQ(lock_of(repo / "packages" / "one"), git_folder);
  // A linked work tree has a git folder of its own: no waiting for the other.
  EXPECT_EQ(lock_of(box.root() / "linked"), git_folder / "worktrees" / "linked");
  // No repository: the folder itself, by whichever name it is reached.
  EXPECT_EQ(lock_of(box.root() / "plain"), fs::canonical(box.root() / "plain"));
  EXPECT_EQ(lock_of(box.root() / "plain-link"), fs::canonical(box.root() / "plain"));
  EXPECT_FALSE(project_lock_folder(box.root() / "not-yet"));
}

TEST(ProjectLock, ASecondTakerIsToldToWait) {
  test::Sandbox box;
  const fs::path repo = box.git_project("repo");
  auto first = project_lock_take(repo);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(first->held());
  auto second = project_lock_take(repo / ".");
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, ErrorCode::E_PRECONDITION);
  EXPECT_EQ(second.error().message,
            "another kest run is working on this project; wait for it to finish, then run again");
  first->release();
  EXPECT_TRUE(project_lock_take(repo));
  // Nothing of the lock is left anywhere in the repository.
  EXPECT_EQ(box.git(repo, {"status", "--porcelain", "--untracked-files=all", "--ignored"}), "");
  EXPECT_FALSE(fs::exists(repo / ".git" / "kest.lock"));
}

}  // namespace
}  // namespace kest
