// The streaming child: fed and read while it runs, through the shared fake
// program (on Windows too), never blocking when both directions are full,
// killed at its deadline, its failures told in proc_run_checked's words.

#include "proc/stream_child.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>

#include "support/sandbox.hpp"

namespace kest {
namespace {

using namespace std::chrono_literals;

const Logger kQuiet{"test", "stream", std::nullopt};

// An echo: the fake program copies its input to its output as it comes.
Cmd echo_cmd(const test::Sandbox& box, int code = 0) {
  box.install_fake("echoer").otherwise({.stderr_text = "echoing\n", .code = code, .echo_stdin = true});
  return cmd_new("echoer", {});
}

TEST(StreamChild, AnswersAreReadWhileQuestionsAreStillWritten) {
  test::Sandbox box;
  auto child = StreamChild::start(echo_cmd(box), kQuiet);
  ASSERT_TRUE(child) << child.error().message;

  // One question, one answer, before anything else is written.
  child->write("first\n");
  auto line = child->read_until('\n', 100);
  ASSERT_TRUE(line) << line.error().message;
  EXPECT_EQ(*line, std::optional<std::string>("first"));

  // Far more than both pipes hold, queued at once: written while it is read.
  std::string big;
  for (int i = 0; big.size() < 4 * 1024 * 1024; ++i) big += "line " + std::to_string(i) + "\n";
  child->write(big);
  child->write("header 5\nbody!\ntail\n");
  child->close_input();
  std::string back;
  ASSERT_TRUE(child->read_exact(big.size() - 10, back));
  ASSERT_TRUE(child->skip(10));
  EXPECT_EQ(back, big.substr(0, big.size() - 10));
  EXPECT_EQ(*child->read_until('\n', 100), std::optional<std::string>("header 5"));
  back.clear();
  ASSERT_TRUE(child->read_exact(6, back));
  EXPECT_EQ(back, "body!\n");
  EXPECT_EQ(*child->read_until('\n', 100), std::optional<std::string>("tail"));
  // The end of the output between two pieces is its regular end.
  auto end = child->read_until('\n', 100);
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);
  EXPECT_TRUE(child->finish());
}

#ifndef _WIN32
// Fails the writes of a child's input as the given function says while it
// lives.
struct InputFault {
  explicit InputFault(std::function<int()> fault) { child::set_input_fault_for_testing(std::move(fault)); }
  ~InputFault() { child::set_input_fault_for_testing(nullptr); }
};

// Input the system cannot take for want of memory (a loaded machine) is sent
// again, never dropped. Input cut short by any other failure fails the run,
// though the child, whose input merely ended, ends well: an answer from part
// of the question is no answer.
TEST(StreamChild, InputIsSentWholeOrTheRunFails) {
  test::Sandbox box;
  std::string big;
  for (int i = 0; big.size() < 1024 * 1024; ++i) big += "line " + std::to_string(i) + "\n";
  {
    int calls = 0;
    const InputFault fault([&calls] { return ++calls % 3 == 1 ? (calls < 6 ? ENOBUFS : ENOMEM) : 0; });
    auto child = StreamChild::start(echo_cmd(box), kQuiet);
    ASSERT_TRUE(child) << child.error().message;
    child->write(big);
    child->close_input();
    std::string echoed;
    auto read = child->read_exact(big.size(), echoed);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(echoed == big);
    auto finished = child->finish();
    EXPECT_TRUE(finished) << finished.error().message;
    EXPECT_GT(calls, 6);
  }
  int calls = 0;
  const InputFault fault([&calls] { return ++calls == 2 ? EIO : 0; });
  auto child = StreamChild::start(echo_cmd(box), kQuiet);
  ASSERT_TRUE(child) << child.error().message;
  child->write(big);
  child->close_input();
  auto finished = child->finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().code, ErrorCode::E_IO);
  EXPECT_NE(finished.error().message.find("the whole of its input"), std::string::npos) << finished.error().message;
}
#endif

TEST(StreamChild, FailuresAreTheRunsOwn) {
  test::Sandbox box;
  // The output ends before the answer does, and the child exits with 3.
  {
    auto child = StreamChild::start(echo_cmd(box, 3), kQuiet);
    ASSERT_TRUE(child);
    child->write("abc");
    child->close_input();
    std::string got;
    const auto read = child->read_exact(10, got);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, ErrorCode::E_COMMAND_FAILED);
    EXPECT_EQ(read.error().message, "`echoer` exited with Some(3)");
    EXPECT_EQ((*read.error().details)["output"], "echoing");
  }
  // The output ends early, though the child exits with 0.
  {
    auto child = StreamChild::start(echo_cmd(box), kQuiet);
    ASSERT_TRUE(child);
    child->write("no line end");
    child->close_input();
    const auto read = child->read_until('\n', 100);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, ErrorCode::E_COMMAND_FAILED);
    EXPECT_EQ(read.error().message, "unexpected output from `echoer`: its output ended early");
  }
  // A piece longer than the caller allows.
  {
    auto child = StreamChild::start(echo_cmd(box), kQuiet);
    ASSERT_TRUE(child);
    child->write(std::string(300, 'x'));
    const auto read = child->read_until('\n', 100);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "unexpected output from `echoer`: more than 100 bytes without a separator");
  }
  // Not installed.
  const auto missing = StreamChild::start(cmd_new("kest-no-such-program", {}), kQuiet);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::E_TOOL_MISSING);
}

TEST(StreamChild, KilledAtItsDeadline) {
  test::Sandbox box;
  // Waits long before it answers anything.
  box.install_fake("sleeper").otherwise({.sleep_ms = 60000, .echo_stdin = true});
  auto child = StreamChild::start(cmd_with_timeout(cmd_new("sleeper", {}), 300ms), kQuiet);
  ASSERT_TRUE(child);
  child->write("question\n");
  const auto read = child->read_until('\n', 100);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, ErrorCode::E_TIMEOUT);
  EXPECT_EQ(read.error().message, "`sleeper` timed out");
}

}  // namespace
}  // namespace kest
