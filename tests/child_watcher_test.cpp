// kest killed without a word (SIGKILL to its whole process group, as an
// agent's tool runner does at its time-out) leaves nothing it started
// running: the watcher stops each child's group, SIGTERM first, so that git
// removes its lock. It stands apart from kest, holds nothing of kest's, and
// never signals a group kest has let go of.

#include "proc/child_watcher_posix.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "proc/child.hpp"
#include "proc/proc.hpp"
#include "proc/stream_child.hpp"
#include "support/npm_offline.hpp"
#include "support/process_ids.hpp"
#include "support/run_kest.hpp"
#include "support/sandbox.hpp"
#include "support/sh.hpp"
#include "support/test_platform.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::sh;

// Long enough for the grace and a loaded machine; only a run whose
// processes are not stopped waits it out.
constexpr auto kGone = 30s;

// A shell line that writes process ids (`ids`, e.g. "$$ $!") to the file
// `file` names (e.g. "$1") in one step, then runs `rest`.
std::string record_then(const std::string& file, const std::string& ids, const std::string& rest) {
  return "echo " + ids + " > \"" + file + ".tmp\" && mv \"" + file + ".tmp\" \"" + file + "\"; " + rest;
}

TEST(ChildWatcher, StandsApartAndHoldsNothingOfKests) {
  test::Sandbox box;
  auto out = proc_run(cmd_new("true", {}), logger_new("checks"));
  ASSERT_TRUE(out) << out.error().message;
  const pid_t watcher = child::watcher_pid_for_testing();
  ASSERT_GT(watcher, 0);
  // A session of its own: a kill of kest's process group, or its terminal's
  // signals, do not reach it.
  EXPECT_EQ(::getsid(watcher), watcher);
  EXPECT_NE(::getpgid(watcher), ::getpgrp());
  // One descriptor, its end of the socket: a reader waiting for the end of
  // kest's output, or of a child's, never waits for it.
  std::vector<std::string> fds;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(watcher) + "/fd"))
    fds.push_back(fs::read_symlink(entry.path()).string());
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_TRUE(fds[0].starts_with("socket:")) << fds[0];
}

// The watcher is kest's own program started with a variable set and its
// input the socket: a run that merely inherits the variable (its input a
// file, a pipe, a terminal) is an ordinary run that answers.
TEST(ChildWatcher, AnInheritedWatcherVariableLeavesAnOrdinaryRun) {
  test::Sandbox box;
  const auto dir = box.git_project("p");
  for (const auto& input : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const auto run = test::run_kest({"--dir", dir.string(), "scan-secrets"},
                                    {.stdin_text = input, .wrapper = {"env", "KEST_CHILD_WATCHER=5"}});
    EXPECT_EQ(run.code, 0) << run.stdout_text << run.stderr_text;
    EXPECT_EQ(run.json()["data"]["clean"], true);
  }
}

// kest's end with a child running: its whole group goes, also what ignores
// SIGTERM (killed after the grace). A group whose leader kest has already
// reaped is let go: its id may be another process's by then, so what the
// child left behind in it is not signalled.
TEST(ChildWatcher, AtKestsEndStopsTheRunningGroupsAndNoOther) {
  test::Sandbox box;
  test::KillOnExit leftovers;
  // A watcher of its own, with a short grace.
  child::watcher_end_for_testing();
  child::set_interrupt_grace_for_testing(200ms);
  const Logger logger = logger_new("scan-secrets");

  const auto left_behind = box.root() / "left-behind";
  auto ended = proc_run(sh("sleep 300 > /dev/null 2>&1 & " + record_then("$1", "$!", ""), {left_behind.string()}), logger);
  ASSERT_TRUE(ended && ended->succeeded());
  const auto survivor = test::process_ids_in(left_behind);
  ASSERT_EQ(survivor.size(), 1u);
  leftovers.add(survivor[0]);

  const auto running = box.root() / "running";
  auto child = StreamChild::start(
      sh("trap '' TERM; sleep 300 & " + record_then("$1", "$$ $!", "exec cat"), {running.string()}), logger);
  ASSERT_TRUE(child) << child.error().message;
  while (!fs::exists(running)) std::this_thread::sleep_for(10ms);

  child::watcher_end_for_testing();  // as at kest's end
  child::set_interrupt_grace_for_testing(std::nullopt);
  EXPECT_TRUE(test::recorded_processes_end(running, kGone, leftovers));
  EXPECT_TRUE(test::process_still_runs(survivor[0]));
}

// The real npm runs the test script, whose shell waits for a sleep; kest
// and its whole process group are killed meanwhile.
TEST(ChildWatcher, AKilledRunsChildAndGrandchildEndWithinTheGrace) {
  test::Sandbox box;
  test::use_offline_npm(box);
  test::KillOnExit leftovers;
  const auto ids = box.root() / "ids";
  box.set_env("KEST_TEST_IDS", ids.string());
  box.write_file("pkg/package.json",
                 R"({"name": "demo-pkg", "version": "1.0.0", "private": true, "scripts": {"test": "sh script.sh \"$KEST_TEST_IDS\""}})");
  box.write_file("pkg/script.sh", "sleep 300 &\n" + record_then("$1", "$$ $!", "wait\n"));

  const auto run = test::run_kest_signalled({"checks"}, [&] { return fs::exists(ids); }, SIGKILL,
                                            {.cwd = box.root() / "pkg"});
  EXPECT_EQ(run.stdout_text, "");  // killed: no answer
  EXPECT_TRUE(test::recorded_processes_end(ids, kGone, leftovers));
}

// `git add` is held by a clean filter while it holds the index's lock, and
// kest is killed: asked to end first, git removes its lock, so that the
// next run commits.
TEST(ChildWatcher, AKilledCommitLeavesNoLockBehind) {
  test::Sandbox box;
  test::KillOnExit leftovers;
  box.write_file("gitconfig", "[user]\n\tname = Kest Tester\n\temail = tester@example.com\n");
  const auto dir = box.git_project("p");
  box.write_file("p/package.json", R"({"name": "demo", "version": "1.0.0", "private": true})" "\n");
  box.write_file("p/.gitattributes", "held.txt filter=hold\n");
  box.write_file("p/held.txt", "held\n");
  const auto ids = box.root() / "ids";
  const auto hold = box.write_file("hold", "");
  box.set_env("KEST_TEST_IDS", ids.string());
  box.set_env("KEST_TEST_HOLD", hold.string());
  // git runs the filter through the shell: $PPID is `git add`.
  box.git(dir, {"config", "filter.hold.clean",
                "if [ -e \"$KEST_TEST_HOLD\" ]; then " +
                    record_then("$KEST_TEST_IDS", "$$ $PPID", "exec sleep 300; fi; exec cat")});
  const auto lock = dir / ".git" / "index.lock";

  const auto killed = test::run_kest_signalled(
      {"commit", "--message", "held"}, [&] { return fs::exists(ids) && fs::exists(lock); }, SIGKILL, {.cwd = dir});
  EXPECT_EQ(killed.stdout_text, "");
  ASSERT_TRUE(test::recorded_processes_end(ids, kGone, leftovers));
  EXPECT_FALSE(fs::exists(lock));

  fs::remove(hold);
  const auto again = test::run_kest({"commit", "--message", "held"}, {.cwd = dir});
  EXPECT_EQ(again.code, 0) << again.stdout_text;
  EXPECT_EQ(box.git(dir, {"show", "HEAD:held.txt"}), "held\n");
}

}  // namespace
}  // namespace kest
