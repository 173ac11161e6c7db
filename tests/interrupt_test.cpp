// A run that the user stops: the signal reaches this test process itself
// (the child sends it to its parent, as the terminal would send Ctrl-C to
// kest), the running child is stopped with everything it started, no child
// starts afterwards, and the step's answer says what happened.

#include "proc/interrupt.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "proc/child.hpp"
#include "proc/proc.hpp"
#include "proc/stream_child.hpp"
#include "steps/gate_apply.hpp"
#include "support/sandbox.hpp"
#include "support/sh.hpp"
#include "support/test_platform.hpp"
#include "support/text_lines.hpp"

namespace kest {
namespace {

using namespace std::chrono_literals;
using test::sh;

// Every test watches for the signals, as the step road does, and leaves
// the process as it found it.
class Interrupt : public ::testing::Test {
 protected:
  void SetUp() override { interrupt_watch(); }
  void TearDown() override { interrupt_reset_for_testing(); }
};

TEST_F(Interrupt, EachSignalStopsTheChildsGroupAndNoChildStartsAfter) {
  for (const char* name : {"INT", "TERM", "HUP"}) {
    SCOPED_TRACE(name);
    interrupt_reset_for_testing();
    interrupt_watch();
    test::Sandbox box;
    const Logger logger = logger_new("checks");
    const auto pid_file = box.root() / "pid";
    // The background sleep holds the pipes; it goes with the group.
    const Cmd cmd = sh("echo started; sleep 300 & echo $! > \"$1\"; kill -s $2 $PPID; wait", {pid_file.string(), name});
    auto out = proc_run(cmd, logger);
    const std::string signal = std::string("SIG") + name;
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().code, ErrorCode::E_COMMAND_FAILED);
    EXPECT_EQ(out.error().message,
              "`" + proc_display_command(cmd) + "` was stopped: kest was interrupted by " + signal);
    EXPECT_EQ(*out.error().details, (Json{{"interrupted", signal}, {"output", "started"}}));
    EXPECT_FALSE(test::process_still_runs(std::atol(test::read_file(pid_file).c_str())));

    // Nothing starts after it, by either runner.
    const Cmd next = cmd_new("true", {});
    auto refused = proc_run(next, logger);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "`true` was not started: kest was interrupted by " + signal);
    EXPECT_EQ(*refused.error().details, (Json{{"interrupted", signal}}));
    auto stream = StreamChild::start(next, logger);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().message, refused.error().message);

    const auto runs = test::log_events(box, "run");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0]["interrupted"], signal);
    EXPECT_EQ(runs[0]["timed_out"], false);
    EXPECT_EQ(runs[1], (Json{{"cmd", "true"}, {"error", "not started"}, {"interrupted", signal}}));
    EXPECT_EQ(runs[2], runs[1]);
  }
}

// The child is asked first: a child that cleans up on SIGTERM does so, and
// what it wrote then is in the answer. (The grace is an hour, so that a
// loaded machine cannot end it before the child's clean-up; the child ends
// itself long before.)
TEST_F(Interrupt, TheChildIsAskedToEndBeforeItIsKilled) {
  test::Sandbox box;
  child::set_interrupt_grace_for_testing(std::chrono::hours(1));
  auto out = proc_run(sh("trap 'echo cleaned up; exit 3' TERM; kill -s INT $PPID; while :; do sleep 1; done"),
                      logger_new("checks"));
  ASSERT_FALSE(out);
  // (The shell may also report the sleep it lost to the signal.)
  EXPECT_NE((*out.error().details)["output"].get<std::string>().find("cleaned up"), std::string::npos);
  EXPECT_EQ(test::log_events(box, "run").at(0)["exit"], 3);
}

// A child that does not end when asked is killed at the second signal, not
// after the grace (an hour here: the test would not end otherwise).
TEST_F(Interrupt, ASecondSignalWhileStoppingKillsAtOnce) {
  test::Sandbox box;
  child::set_interrupt_grace_for_testing(std::chrono::hours(1));
  // On SIGTERM the child sends the second signal and goes on.
  auto out = proc_run(sh("trap 'kill -s INT $PPID' TERM; kill -s INT $PPID; while :; do sleep 1; done"),
                      logger_new("checks"));
  ASSERT_FALSE(out);
  EXPECT_TRUE(interrupt_is(out.error()));
  EXPECT_EQ(test::log_events(box, "run").at(0)["exit"], 1);  // killed by kest
}

TEST_F(Interrupt, AStreamingChildIsStoppedWhileItIsRead) {
  test::Sandbox box;
  const Cmd cmd = sh("echo partial; kill -s INT $PPID; exec cat");
  const Logger logger = logger_new("scan-secrets");
  auto child = StreamChild::start(cmd, logger);
  ASSERT_TRUE(child) << child.error().message;
  auto first = child->read_until('\n', 100);
  ASSERT_TRUE(first) << first.error().message;
  auto next = child->read_until('\n', 100);
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().message, "`" + proc_display_command(cmd) + "` was stopped: kest was interrupted by SIGINT");
  EXPECT_EQ(test::log_events(box, "run").at(0)["interrupted"], "SIGINT");
}

// A signal while the plan is made: nothing of the plan is carried out.
TEST_F(Interrupt, ASignalBeforeExecutionStopsTheStep) {
  test::Sandbox box;
  const StepContext ctx{box.root(), logger_new("bump"), false, false};
  ::raise(SIGTERM);
  bool executed = false;
  auto outcome = gate_apply("bump", Plan{}, ctx, [&](Plan) -> Result<Json> {
    executed = true;
    return Json::object();
  });
  EXPECT_FALSE(executed);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message,
            "kest was interrupted by SIGTERM before it carried out the plan; nothing of it was done");
  EXPECT_TRUE(test::log_events(box, "execute").empty());
}

// What the runner answers after the step: the step's own answer of an
// interruption stays; anything else that rests on a stopped child (or on no
// child at all) becomes the interruption's answer.
TEST_F(Interrupt, TheRunsAnswerAfterASignal) {
  const StepOutcome success = StepSuccess{Json::object(), false};
  EXPECT_FALSE(interrupt_replaces(success));

  ::raise(SIGINT);
  auto replaced = interrupt_replaces(success);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->message, "kest was interrupted by SIGINT; the step stopped without undoing what it had done");
  EXPECT_EQ(replaced->details, (Json{{"interrupted", "SIGINT"}}));

  // A child stopped on the way: the answer names it, whatever the step made
  // of its failure.
  interrupt_note_stopped("git ls-remote origin");
  for (const StepOutcome& outcome :
       {success, StepOutcome(StepError(ErrorCode::E_PRECONDITION, "origin has no such branch"))}) {
    auto answer = interrupt_replaces(outcome);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, ErrorCode::E_COMMAND_FAILED);
    EXPECT_EQ(answer->message, "`git ls-remote origin` was stopped: kest was interrupted by SIGINT");
  }
  // Stopped while the plan was made: the plan's refusal names it.
  EXPECT_EQ(interrupt_before_execution()->message, "`git ls-remote origin` was stopped: kest was interrupted by "
                                                   "SIGINT before it carried out the plan; nothing of it was done");
  // A command refused after it is not what was interrupted: the answer
  // names the stopped one, and keeps what the step said of itself.
  const Json refused_details = {{"completed", Json::array({"git tag v1"})}, {"interrupted", "SIGINT"}};
  auto named = interrupt_replaces(StepError(
      ErrorCode::E_COMMAND_FAILED, "`git push` was not started: kest was interrupted by SIGINT", refused_details));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->message, "`git ls-remote origin` was stopped: kest was interrupted by SIGINT");
  EXPECT_EQ(named->details, refused_details);
  const StepOutcome own = StepError(ErrorCode::E_COMMAND_FAILED,
                                    "`git push` was stopped: kest was interrupted by SIGINT",
                                    Json{{"completed", Json::array()}, {"interrupted", "SIGINT"}});
  EXPECT_FALSE(interrupt_replaces(own));
}

}  // namespace
}  // namespace kest
