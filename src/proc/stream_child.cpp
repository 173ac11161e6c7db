#include "proc/stream_child.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "proc/interrupt.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

using child::Clock;
using std::chrono::milliseconds;

constexpr milliseconds kDefaultTimeout = std::chrono::seconds(600);
constexpr milliseconds kLongestTimeout = std::chrono::hours(24 * 365 * 50);

// Output is taken from the child in pieces of this size; a request for more
// is read straight into the caller's text.
constexpr std::size_t kChunk = 64 * 1024;

}  // namespace

StreamChild::StreamChild(Cmd cmd, const Logger& logger, child::StreamProcess process)
    : cmd_(std::move(cmd)), logger_(&logger), process_(std::move(process)), started_(Clock::now()) {}

StreamChild::StreamChild(StreamChild&& other) noexcept
    : cmd_(std::move(other.cmd_)),
      logger_(other.logger_),
      process_(std::move(other.process_)),
      started_(other.started_),
      buffer_(std::move(other.buffer_)),
      pos_(other.pos_),
      end_(other.end_),
      ended_(std::exchange(other.ended_, true)) {}

StreamChild::~StreamChild() {
  if (!ended_) (void)end(true);
}

Result<StreamChild> StreamChild::start(const Cmd& cmd, const Logger& logger) {
  if (auto refused = proc_refuse_when_interrupted(cmd, logger)) return std::move(*refused);
  child::ChildRequest request;
  request.program = cmd.program;
  request.args = cmd.args;
  request.cwd = cmd.cwd;
  request.found = proc_found_program(cmd.program, logger);
  for (const auto& [name, value] : NON_INTERACTIVE_ENV) request.env_set.emplace_back(name, value);
  request.env_set.insert(request.env_set.end(), cmd.env.begin(), cmd.env.end());
  const auto timeout = std::min(cmd.timeout.value_or(kDefaultTimeout), kLongestTimeout);

  auto started = child::StreamProcess::start(request, Clock::now() + timeout);
  if (auto* failure = std::get_if<child::ChildFailure>(&started)) {
    if (failure->kind == child::ChildFailure::Kind::not_found) return proc_tool_missing(cmd, logger);
    return proc_cannot_start(cmd, failure->error, failure->program, logger);
  }
  return StreamChild(cmd, logger, std::move(std::get<child::StreamProcess>(started)));
}

void StreamChild::write(std::string_view bytes) { process_.queue(bytes); }

void StreamChild::close_input() { process_.close_input(); }

Result<bool> StreamChild::read_more() {
  // What was taken already goes first, so the buffer holds one piece and a
  // partial line at most, and is allocated once.
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
  }
  if (buffer_.size() < end_ + kChunk) buffer_.resize(end_ + kChunk);
  const child::StreamRead got = process_.read(buffer_.data() + end_, buffer_.size() - end_);
  end_ += got.bytes;
  if (got.bytes > 0) return true;
  if (got.timed_out || got.error || got.interrupted) return read_failure(got);
  return false;
}

StepError StreamChild::read_failure(const child::StreamRead& got) {
  if (got.error && !got.timed_out && !got.interrupted) {
    (void)end(true);
    return error_from_io(got.error);
  }
  // Killed at the deadline, stopped for a signal (the run's end says so),
  // or its output ended before the answer did.
  return unexpected("its output ended early");
}

Result<std::optional<std::string>> StreamChild::read_until(char delimiter, std::size_t limit) {
  std::size_t searched = pos_;
  for (;;) {
    const void* nl = std::memchr(buffer_.data() + searched, delimiter, end_ - searched);
    if (nl != nullptr) {
      const auto at = static_cast<std::size_t>(static_cast<const char*>(nl) - buffer_.data());
      std::string line = buffer_.substr(pos_, at - pos_);
      pos_ = at + 1;
      return std::optional<std::string>(std::move(line));
    }
    const std::size_t pending = end_ - pos_;
    if (pending > limit) return unexpected("more than " + std::to_string(limit) + " bytes without a separator");
    KEST_TRY_LET(more, read_more());
    if (!*more) {
      // The end of the output between two pieces is its regular end.
      if (pending == 0) return std::optional<std::string>();
      return unexpected("its output ended early");
    }
    searched = pending;  // read_more moved the pending bytes to the start
  }
}

Result<void> StreamChild::read_exact(std::size_t n, std::string& out) {
  const std::size_t buffered = std::min(n, end_ - pos_);
  out.append(buffer_, pos_, buffered);
  pos_ += buffered;
  n -= buffered;
  while (n > 0) {
    // Read straight into the caller's text: a large answer is not copied twice.
    const std::size_t have = out.size();
    out.resize(have + n);
    const child::StreamRead got = process_.read(out.data() + have, n);
    out.resize(have + got.bytes);
    if (got.bytes == 0) {
      if (got.timed_out || got.error || got.interrupted) return read_failure(got);
      return unexpected("its output ended early");
    }
    n -= got.bytes;
  }
  return {};
}

Result<void> StreamChild::skip(std::size_t n) {
  for (;;) {
    const std::size_t buffered = std::min(n, end_ - pos_);
    pos_ += buffered;
    n -= buffered;
    if (n == 0) return {};
    KEST_TRY_LET(more, read_more());
    if (!*more) return unexpected("its output ended early");
  }
}

Result<void> StreamChild::finish() {
  KEST_TRY_LET(output, end(false));
  if (auto failure = proc_failure(cmd_, *output)) return std::move(*failure);
  if (const auto error = process_.input_error())
    return StepError(ErrorCode::E_IO, "could not send `" + proc_display_command(cmd_) +
                                          "` the whole of its input: " + utf8_lossy(error.message()));
  return {};
}

StepError StreamChild::unexpected(std::string_view what) {
  KEST_TRY_LET(output, end(true));
  // A run that ended badly on its own (or at its deadline) says so in its
  // own words; one stopped here for its output is told by that output.
  if (!process_.stopped()) {
    if (auto failure = proc_failure(cmd_, *output)) return std::move(*failure);
  }
  return StepError(ErrorCode::E_COMMAND_FAILED,
                   "unexpected output from `" + proc_display_command(cmd_) + "`: " + std::string(what),
                   Json{{"output", proc_output_tail(*output, 40)}});
}

Result<CmdOutput> StreamChild::end(bool kill_now) {
  if (ended_) return StepError(ErrorCode::E_IO, "`" + proc_display_command(cmd_) + "` has already ended");
  ended_ = true;
  buffer_ = std::string();
  pos_ = end_ = 0;
  auto ran = process_.finish(kill_now);
  if (auto* failure = std::get_if<child::ChildFailure>(&ran)) return error_from_io(failure->error);
  auto& run = std::get<child::CapturedRun>(ran);
  CmdOutput output;
  output.stderr_text = utf8_lossy(run.stderr_bytes);
  output.code = run.code;
  output.timed_out = run.timed_out;
  Json details = {{"cmd", proc_display_command(cmd_)},
                  {"cwd", cmd_.cwd ? Json(utf8_lossy(cmd_.cwd->string())) : Json(nullptr)},
                  {"exit", output.code ? Json(*output.code) : Json(nullptr)},
                  {"ms", std::chrono::duration_cast<milliseconds>(Clock::now() - started_).count()},
                  {"timed_out", output.timed_out}};
  if (run.interrupted) details["interrupted"] = interrupt_signal().value_or("a signal");
  logger_event(*logger_, "run", std::move(details));
  if (run.interrupted) return proc_interrupted(cmd_, &output);
  return output;
}

}  // namespace kest
