#include "proc/stream_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <thread>

#include "proc/spawn_posix.hpp"

namespace kest::child {

namespace {

using std::chrono::milliseconds;

void set_non_blocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The pause before input that could not be sent for want of memory is sent
// again.
constexpr int kInputRetryMs = 10;

std::function<int()>& input_fault() {
  static std::function<int()> fault;
  return fault;
}

int poll_ms(Clock::time_point deadline, milliseconds cap) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, cap.count()));
}

}  // namespace

struct StreamProcess::Impl {
  pid_t pid = -1;
  Fd in;   // our end of the child's standard input (a socket: see start)
  Fd out;
  Fd err;
  Clock::time_point deadline;
  std::string queued;  // input not written yet, from `queued_at`
  std::size_t queued_at = 0;
  bool close_after_queue = false;
  bool input_retry = false;  // sending failed for want of kernel memory: tried again shortly
  int input_error = 0;
  std::string err_kept;
  bool waited = false;
  int status = 0;
  bool killed = false;
  bool timed_out = false;  // killed at the deadline
  bool interrupted = false;  // stopped because the run was interrupted

  ~Impl() {
    if (pid > 0 && !waited) {
      ::kill(-pid, SIGKILL);
      reap(pid, status);
    }
  }

  // Writes what the child takes now; a child that stopped reading ends the
  // input (its output and exit code tell what went wrong).
  void write_queued() {
    while (in && queued_at < queued.size()) {
      const int fault = input_fault() ? input_fault()() : 0;
      if (fault != 0) errno = fault;
      const ssize_t n =
          fault != 0 ? -1 : ::send(in.get(), queued.data() + queued_at, queued.size() - queued_at, MSG_NOSIGNAL);
      if (n > 0) {
        queued_at += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      // A loaded machine short of memory for the socket's buffers: the bytes
      // go out shortly, never dropped.
      if (n < 0 && (errno == ENOBUFS || errno == ENOMEM)) {
        input_retry = true;
        return;
      }
      // The child stopped reading: its output and exit code tell why. Any
      // other failure leaves it with part of its input, which the caller must
      // not take an answer from.
      if (n < 0 && errno != EPIPE && errno != ECONNRESET) input_error = errno;
      in.reset();
    }
    if (queued_at == queued.size()) {
      queued.clear();
      queued_at = 0;
      if (close_after_queue) in.reset();
    }
  }

  // Reads what standard error holds now and keeps its end.
  void read_err() {
    char chunk[16 * 1024];
    for (;;) {
      const ssize_t n = ::read(err.get(), chunk, sizeof chunk);
      if (n > 0) {
        err_kept.append(chunk, static_cast<std::size_t>(n));
        if (err_kept.size() > 2 * kStreamErrorKeep) err_kept.erase(0, err_kept.size() - kStreamErrorKeep);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) err.reset();
      return;
    }
  }

  // Waits up to `timeout_ms` for output, for room in the input, for the end
  // of a stream, or with `wake_on_signal` for a signal; then writes and
  // reads what it can. False when poll() itself failed (errno set).
  bool pump(int timeout_ms, bool want_out, bool wake_on_signal = false) {
    pollfd pfds[4];
    nfds_t n = 0;
    int err_at = -1, in_at = -1;
    // A signal wakes the wait; the caller looks at it.
    if (wake_on_signal && interrupt_wake_fd() >= 0) pfds[n++] = {interrupt_wake_fd(), POLLIN, 0};
    // Output is read by the caller once poll() says it is there.
    if (want_out && out) pfds[n++] = {out.get(), POLLIN, 0};
    if (err) {
      err_at = static_cast<int>(n);
      pfds[n++] = {err.get(), POLLIN, 0};
    }
    if (in && queued_at < queued.size()) {
      // A socket short of memory still polls writable: it is tried again
      // after a pause instead.
      if (input_retry) {
        timeout_ms = std::min(timeout_ms, kInputRetryMs);
      } else {
        in_at = static_cast<int>(n);
        pfds[n++] = {in.get(), POLLOUT, 0};
      }
    }
    if (n == 0) {
      std::this_thread::sleep_for(milliseconds(timeout_ms));
      return true;
    }
    if (::poll(pfds, n, timeout_ms) < 0) return errno == EINTR;
    if (input_retry || (in_at >= 0 && pfds[in_at].revents != 0)) {
      input_retry = false;
      write_queued();
    }
    if (err_at >= 0 && pfds[err_at].revents != 0) read_err();
    return true;
  }

  void kill_group() {
    if (killed) return;
    // The group outlives a leader already waited for: what it started goes too.
    ::kill(-pid, SIGKILL);
    killed = true;
  }

  void kill_at_deadline() {
    if (!killed) timed_out = true;
    kill_group();
  }

  // Reads and drops what standard output holds now, so that a child
  // writing on does not block on a full pipe while it is waited for.
  void drop_output() {
    char sink[64 * 1024];
    while (out) {
      const ssize_t n = ::read(out.get(), sink, sizeof sink);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) out.reset();
      break;
    }
  }

  // The run was interrupted: the child's group is stopped (asked, given the
  // grace, killed) and the child reaped. The errno value when it cannot be
  // waited for.
  std::optional<int> stop_for_interrupt() {
    if (waited) return std::nullopt;
    bool by_kill = false;
    const bool reaped = stop_interrupted(pid, true, status, by_kill, [this](int ms) {
      drop_output();
      pump(ms, true, true);
    });
    const int error = errno;
    waited = true;
    interrupted = true;
    killed = killed || by_kill;
    if (!reaped) return error;
    return std::nullopt;
  }

  // Stops a child that still runs; one that has ended keeps its own code,
  // and one whose output has ended is given kEndedOutputGrace to end.
  void stop() {
    if (waited || killed) return;
    if (interrupt_count() > 0) {
      (void)stop_for_interrupt();
      return;
    }
    const auto grace_end = Clock::now() + (out ? milliseconds(0) : kEndedOutputGrace);
    for (;;) {
      if (try_wait(pid, status) == 1) {
        waited = true;
        return;
      }
      const auto now = Clock::now();
      if (now >= grace_end) break;
      // Standard error is read meanwhile, so that a child ending with a long
      // message is not held up by a full pipe.
      const auto left = std::chrono::duration_cast<milliseconds>(grace_end - now).count() + 1;
      if (!pump(static_cast<int>(std::min<long long>(left, kPollInterval.count())), false)) break;
    }
    kill_group();
  }
};

StreamProcess::StreamProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StreamProcess::StreamProcess(StreamProcess&&) noexcept = default;
StreamProcess& StreamProcess::operator=(StreamProcess&&) noexcept = default;
StreamProcess::~StreamProcess() = default;

std::variant<StreamProcess, ChildFailure> StreamProcess::start(const ChildRequest& request,
                                                               Clock::time_point deadline) {
  if (!request_is_passable(request)) return io_failure(EINVAL);
  const auto path = request.found ? std::optional<std::string>(request.found->string()) : find_program(request.program);
  if (!path) return ChildFailure{ChildFailure::Kind::not_found, {}};

  // The input is a socket pair rather than a pipe: a child that stops
  // reading then fails our write with EPIPE instead of a SIGPIPE, which a
  // caller that has not ignored it would die of.
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return io_failure(errno);
  Fd in_ours(sv[0]), in_child(sv[1]);
  ::shutdown(in_ours.get(), SHUT_RD);
  ::shutdown(in_child.get(), SHUT_WR);
  Pipe out, err;
  if (auto e = make_pipe(out)) return io_failure(*e);
  if (auto e = make_pipe(err)) return io_failure(*e);
  auto spawned = spawn_child(request, *path, Stdio{in_child.get(), out.write.get(), err.write.get()}, true);
  in_child.reset();
  out.write.reset();
  err.write.reset();
  if (auto* failure = std::get_if<ChildFailure>(&spawned)) return *failure;

  auto impl = std::make_unique<Impl>();
  impl->pid = std::get<pid_t>(spawned);
  impl->in = std::move(in_ours);
  impl->out = std::move(out.read);
  impl->err = std::move(err.read);
  impl->deadline = deadline;
  for (const Fd* fd : {&impl->in, &impl->out, &impl->err}) set_non_blocking(fd->get());
  return StreamProcess(std::move(impl));
}

void StreamProcess::queue(std::string_view bytes) {
  Impl& p = *impl_;
  if (!p.in) return;
  p.queued.append(bytes);
  p.write_queued();
}

void StreamProcess::close_input() {
  Impl& p = *impl_;
  p.close_after_queue = true;
  p.write_queued();
}

bool StreamProcess::stopped() const { return impl_->killed && !impl_->timed_out; }

void set_input_fault_for_testing(std::function<int()> fault) { input_fault() = std::move(fault); }

std::error_code StreamProcess::input_error() const {
  return impl_->input_error != 0 ? std::error_code(impl_->input_error, std::generic_category()) : std::error_code();
}

StreamRead StreamProcess::read(char* buf, std::size_t cap) {
  Impl& p = *impl_;
  const std::size_t want = std::min<std::size_t>(cap, std::numeric_limits<ssize_t>::max());
  for (;;) {
    if (!p.out) return {};
    const ssize_t n = ::read(p.out.get(), buf, want);
    if (n > 0) return {static_cast<std::size_t>(n), false, {}};
    if (n == 0) {
      p.out.reset();
      return {};
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      const int error = errno;
      p.out.reset();
      return {0, false, std::error_code(error, std::generic_category())};
    }
    if (interrupt_count() > 0) {
      if (auto error = p.stop_for_interrupt()) return {0, false, std::error_code(*error, std::generic_category())};
      return {0, false, {}, true};
    }
    if (Clock::now() >= p.deadline) {
      p.kill_at_deadline();
      return {0, true, {}};
    }
    // The wait is bounded only by the deadline: output, room for input, the
    // end of a stream or a signal wakes it.
    if (!p.pump(poll_ms(p.deadline, milliseconds(std::numeric_limits<int>::max())), true, true))
      return {0, false, std::error_code(errno, std::generic_category())};
  }
}

std::variant<CapturedRun, ChildFailure> StreamProcess::finish(bool kill_now) {
  Impl& p = *impl_;
  p.in.reset();
  p.queued.clear();
  p.queued_at = 0;
  if (kill_now) p.stop();

  // Output still coming is read and dropped until the child ends, so that
  // it never blocks on a full pipe; at the deadline it is killed.
  auto backoff = std::chrono::microseconds(100);
  while (!p.waited) {
    const int ended = try_wait(p.pid, p.status);
    if (ended < 0) {
      const int error = errno;
      p.kill_group();
      reap(p.pid, p.status);
      p.waited = true;
      return io_failure(error);
    }
    if (ended > 0) break;
    if (interrupt_count() > 0) {
      if (auto error = p.stop_for_interrupt()) return io_failure(*error);
      break;
    }
    if (Clock::now() >= p.deadline) {
      p.kill_at_deadline();
      if (!reap(p.pid, p.status)) return io_failure(errno);
      break;
    }
    p.drop_output();
    if (p.out || p.err) {
      if (!p.pump(poll_ms(p.deadline, kPollInterval), true, true)) {
        const int error = errno;
        p.kill_group();
        reap(p.pid, p.status);
        p.waited = true;
        return io_failure(error);
      }
    } else {
      // Both streams are closed but the child has not been seen to end: it
      // usually is a moment away.
      std::this_thread::sleep_for(std::min<Clock::duration>(backoff, kPollInterval));
      backoff = std::min<std::chrono::microseconds>(backoff * 2, kPollInterval);
    }
  }
  p.waited = true;

  // What standard error still holds is read, for a short, fixed time only:
  // a grandchild may keep it open.
  const auto drain_end = Clock::now() + kDrainGrace;
  while (p.err && Clock::now() < drain_end) {
    if (!p.pump(poll_ms(drain_end, kDrainGrace), false)) break;
  }
  p.out.reset();
  p.err.reset();

  CapturedRun run;
  if (p.err_kept.size() > kStreamErrorKeep) p.err_kept.erase(0, p.err_kept.size() - kStreamErrorKeep);
  run.stderr_bytes = std::move(p.err_kept);
  run.code = exit_code_of(p.status, p.killed);
  run.timed_out = p.timed_out;
  run.interrupted = p.interrupted;
  return run;
}

}  // namespace kest::child
