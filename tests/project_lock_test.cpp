// Which folder the project's lock is on, a second taker refused with what to
// do, and two runs of the real binary that meet at the lock while the first
// makes the folder a repository. Other runs that meet at the lock are in
// bump_test.

#include "project/project_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/git.hpp"
#include "support/local_npm_registry.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

const std::string kBusy = "another kest run is working on this project; wait for it to finish, then run again";

TEST(ProjectLock, OnTheWorkTreesRootElseOnTheProjectFolder) {
  test::Sandbox box;
  const fs::path repo = box.git_project("repo");
  fs::create_directories(repo / "packages" / "one");
  test::git(repo, {"worktree", "add", "--quiet", "../linked"});
  fs::create_directories(box.root() / "plain");
  fs::create_directory_symlink(box.root() / "plain", box.root() / "plain-link");
  fs::create_directory_symlink(repo / "packages", box.root() / "packages-link");

  const auto lock_of = [](const fs::path& dir) { return project_lock_folder(dir).value_or(fs::path()); };
  const fs::path top = fs::canonical(repo);
  EXPECT_EQ(lock_of(repo), top);
  // A folder below the root: the repository's, as its commits are, also
  // when reached through a link from outside it.
  EXPECT_EQ(lock_of(repo / "packages" / "one"), top);
  EXPECT_EQ(lock_of(box.root() / "packages-link" / "one"), top);
  // A linked work tree has an index and a HEAD of its own: no waiting for the other.
  EXPECT_EQ(lock_of(box.root() / "linked"), fs::canonical(box.root() / "linked"));
  // No repository: the folder itself, by whichever name it is reached.
  EXPECT_EQ(lock_of(box.root() / "plain"), fs::canonical(box.root() / "plain"));
  EXPECT_EQ(lock_of(box.root() / "plain-link"), fs::canonical(box.root() / "plain"));
  EXPECT_FALSE(project_lock_folder(box.root() / "not-yet"));
  box.write_file("file", "");
  EXPECT_FALSE(project_lock_folder(box.root() / "file"));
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
  EXPECT_EQ(second.error().message, kBusy);
  fs::create_directories(repo / "packages" / "one");
  EXPECT_FALSE(project_lock_take(repo / "packages" / "one"));
  first->release();
  EXPECT_TRUE(project_lock_take(repo));
  // Nothing of the lock is left anywhere in the repository.
  EXPECT_EQ(box.git(repo, {"status", "--porcelain", "--untracked-files=all", "--ignored"}), "");
  EXPECT_FALSE(fs::exists(repo / ".git" / "kest.lock"));
}

// A first commit's `git init` does not move the lock: a run that starts
// while the first still works, now in a repository, is refused and writes
// nothing. The fake git holds the first run just after the real `git init`
// until the test lets it go.
TEST(ProjectLock, ARunDuringAFirstCommitsGitInitIsRefused) {
  test::Sandbox box;
  box.write_file("gitconfig", "[user]\n\tname = Kest Tester\n\temail = tester@example.com\n");
  const fs::path dir = box.root() / "p";
  box.write_file("p/README.md", "# p\n");
  const fs::path go = box.root() / "go";
  const std::string real_git = test::real_program(box, "git").string();
  ASSERT_FALSE(real_git.empty());
  // Runs the real git, says so in "$0-held", then waits for the file $0 (or
  // for the sandbox to go, so that it never outlives the test).
  const std::string git_then_hold =
      "g=$1; shift; \"$g\" \"$@\" || exit; : > \"$0-held\"; "
      "while [ ! -e \"$0\" ] && [ -d \"${0%/*}\" ]; do sleep 0.05; done";
  auto fake_git = box.install_fake("git");
  fake_git.otherwise(test::fake_passthrough("git"));
  fake_git.on({"init", "-b", "main"}, {.run = {"sh", "-c", git_then_hold, go.string(), real_git, "{args}"}});

  std::atomic<bool> first_done = false;
  test::KestRun first;
  std::thread holder([&] {
    first = test::run_kest({"commit"}, {.cwd = dir});
    first_done = true;
  });
  const fs::path held = box.root() / "go-held";
  while (!first_done && !fs::exists(held)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool was_held = fs::exists(held);
  const auto second = test::run_kest({"scaffold", "--registry", "npm", "--name", "demo"}, {.cwd = dir});
  box.write_file("go", "");
  holder.join();

  ASSERT_TRUE(was_held) << first.stdout_text;
  ASSERT_TRUE(fs::is_directory(dir / ".git"));
  EXPECT_EQ(second.code, 1) << second.stdout_text;
  EXPECT_EQ(second.json()["error"], (Json{{"code", "E_PRECONDITION"}, {"message", kBusy}}));
  EXPECT_FALSE(fs::exists(dir / "package.json"));
  ASSERT_EQ(first.code, 0) << first.stdout_text;
  EXPECT_EQ(first.json()["data"]["committed"], true);
  EXPECT_EQ(box.git(dir, {"status", "--porcelain", "--untracked-files=all"}), "");
}

}  // namespace
}  // namespace kest
