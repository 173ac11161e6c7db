#pragma once
// A child that is fed and read while it runs: its standard input is written
// in pieces and its standard output read as it arrives, never held whole.
// For question-and-answer programs such as `git cat-file --batch`, whose
// whole output may be far more than memory should hold. Its standard error
// is kept up to a bound (the end of it) for the error text. The child is
// killed at its deadline like every other child, and when it is given up
// while still running. The platform's side is in stream_child_posix.cpp and
// stream_child_win.cpp; the rest (logging, errors, buffered reads) in
// stream_child.cpp.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "log/log.hpp"
#include "output/error.hpp"
#include "proc/child.hpp"
#include "proc/cmd.hpp"
#include "proc/proc.hpp"

namespace kest {

namespace child {

// How much of a streaming child's standard error is kept: its last bytes.
inline constexpr std::size_t kStreamErrorKeep = 65536;

// How long a child whose output has ended is given to exit before it is
// stopped: it is usually a moment from its end, and its own exit code says
// more than the one a kill gives it.
inline constexpr std::chrono::milliseconds kEndedOutputGrace{2000};

// What one read of a streaming child's output gave.
struct StreamRead {
  std::size_t bytes = 0;  // 0 at the end of the output (or on a failure below)
  bool timed_out = false;  // the deadline passed: the child was killed
  std::error_code error;   // the read or wait failed
  bool interrupted = false;  // the run was interrupted: the child was stopped
};

// The platform's streaming child: three pipes and the process, killed with
// everything it started at the deadline, and when destroyed while running;
// stopped when the run is interrupted (a read or the finish then gives up).
class StreamProcess {
 public:
  static std::variant<StreamProcess, ChildFailure> start(const ChildRequest& request, Clock::time_point deadline);
  StreamProcess(StreamProcess&&) noexcept;
  StreamProcess& operator=(StreamProcess&&) noexcept;
  ~StreamProcess();

  // Queues bytes for the child's standard input; they are written whenever
  // the child takes them, also while `read` waits.
  void queue(std::string_view bytes);
  // Closes the input once the queued bytes are written.
  void close_input();
  // Waits until output arrives and copies up to `cap` bytes of it to `buf`.
  StreamRead read(char* buf, std::size_t cap);
  // Closes the input, drops the output that is still coming, and waits for
  // the child's end (killing it now with `kill_now`, else at the deadline).
  // `stdout_bytes` stays empty; `stderr_bytes` holds the kept end.
  std::variant<CapturedRun, ChildFailure> finish(bool kill_now);
  // Whether finish(true) stopped a child that was still running: its exit
  // code is then ours, not the child's.
  bool stopped() const;
  // The system's error that ended the input before all of it was written:
  // the child then answered from part of it. None when the child stopped
  // reading (its output and exit code tell why).
  std::error_code input_error() const;

 private:
  struct Impl;
  explicit StreamProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

#ifndef _WIN32
// Tests only: while set, each write of a child's input first asks `fault`
// for an errno to fail with (0 to write).
void set_input_fault_for_testing(std::function<int()> fault);
#endif

}  // namespace child

class StreamChild {
 public:
  // Starts `cmd` with the non-interactive environment of proc_run; its
  // deadline is the command's time-out from now (600 s when none). The
  // errors of proc_run's start (E_TOOL_MISSING, E_IO).
  static Result<StreamChild> start(const Cmd& cmd, const Logger& logger);
  StreamChild(StreamChild&&) noexcept;
  StreamChild& operator=(StreamChild&&) = delete;
  // A child still running is killed; the run is logged.
  ~StreamChild();

  // Queues bytes for the child's standard input. They go out while the
  // reads below wait, so a child that answers before it reads on never
  // blocks both sides; the caller bounds how far ahead it queues.
  void write(std::string_view bytes);
  void close_input();

  // The output up to the next `delimiter`, without it; none at the end of
  // the output. More than `limit` bytes without one is E_COMMAND_FAILED.
  Result<std::optional<std::string>> read_until(char delimiter, std::size_t limit);
  // Exactly `n` more bytes of output, appended to `out`.
  Result<void> read_exact(std::size_t n, std::string& out);
  // Exactly `n` more bytes of output, dropped as they arrive.
  Result<void> skip(std::size_t n);

  // Ends the run: closes the input, waits for the child and logs "run".
  // E_TIMEOUT or E_COMMAND_FAILED as proc_run_checked gives them.
  Result<void> finish();

  // The run's error for an answer it cannot read: the child is stopped and
  // its standard error's end is in the details.
  StepError unexpected(std::string_view what);

 private:
  StreamChild(Cmd cmd, const Logger& logger, child::StreamProcess process);
  // More output into the buffer: false at the end of the output; a time-out
  // or a failure to read is the error.
  Result<bool> read_more();
  StepError read_failure(const child::StreamRead& got);
  // Stops the child (at once with `kill_now`) and logs the run once.
  Result<CmdOutput> end(bool kill_now);

  Cmd cmd_;
  const Logger* logger_;
  child::StreamProcess process_;
  child::Clock::time_point started_;
  std::string buffer_;  // output read but not taken yet: [pos_, end_)
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

}  // namespace kest
