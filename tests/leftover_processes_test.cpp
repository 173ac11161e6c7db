// The check after every test finds what a test started by the mark it
// inherited, also once its parent has ended and it was handed to another.

#include "support/leftover_processes.hpp"

#include <signal.h>

#include <gtest/gtest.h>

#include "proc/proc.hpp"
#include "support/sandbox.hpp"
#include "support/sh.hpp"
#include "support/test_platform.hpp"

namespace kest {
namespace {

TEST(LeftoverProcesses, AnOrphanedGrandchildIsFoundByItsMark) {
  test::Sandbox box;  // which clears the environment of kest's own names
  EXPECT_EQ(test::marked_processes().size(), 0u);
  // The shell ends at once; the sleep it started runs on without it.
  auto out = proc_run(test::sh("sleep 300 > /dev/null 2>&1 & echo $!"), Logger{"test", "test", std::nullopt});
  ASSERT_TRUE(out && out->succeeded());
  const long pid = std::stol(out->stdout_text);
  const auto found = test::marked_processes();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].pid, pid);
  EXPECT_EQ(found[0].command, "sleep 300");
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  EXPECT_FALSE(test::process_still_runs(pid));
  EXPECT_EQ(test::marked_processes().size(), 0u);
}

}  // namespace
}  // namespace kest
