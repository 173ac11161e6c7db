#include "proc/stream_child.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "platform/private_acl_win.hpp"
#include "platform/wide_win.hpp"
#include "proc/spawn_win.hpp"

namespace kest::child {

namespace {

using std::chrono::milliseconds;

constexpr DWORD kPipeBytes = 64 * 1024;

DWORD wait_ms(Clock::time_point end, milliseconds cap) {
  const auto left = std::chrono::ceil<milliseconds>(end - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, cap.count()));
}

// One pipe between this process and the child, used here with overlapped
// I/O from the one thread that also watches the child; the child gets the
// other end, inheritable and synchronous. Reads fill the pipe's own buffer;
// writes send the bytes handed to `write`.
class OverlappedPipe {
 public:
  OverlappedPipe() = default;
  OverlappedPipe(const OverlappedPipe&) = delete;
  OverlappedPipe& operator=(const OverlappedPipe&) = delete;
  ~OverlappedPipe() { close(); }

  // `inbound`: the child writes and this process reads.
  std::error_code open(bool inbound, Handle& child_end) {
    static std::atomic<unsigned> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\kest-stream-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter++) + L"-" + std::to_wstring(::GetTickCount64());
    const DWORD access = (inbound ? PIPE_ACCESS_INBOUND : PIPE_ACCESS_OUTBOUND) | FILE_FLAG_OVERLAPPED |
                         FILE_FLAG_FIRST_PIPE_INSTANCE;
    HANDLE ours = ::CreateNamedPipeW(name.c_str(), access,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                     kPipeBytes, kPipeBytes, 0, private_security_attributes());
    if (ours == INVALID_HANDLE_VALUE) return last_win_error();
    pipe_ = Handle(ours);
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE theirs = ::CreateFileW(name.c_str(), inbound ? GENERIC_WRITE : GENERIC_READ, 0, &inheritable,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (theirs == INVALID_HANDLE_VALUE) return last_win_error();
    child_end = Handle(theirs);
    event_ = Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event_) return last_win_error();
    buffer_.resize(kPipeBytes);
    return {};
  }

  bool is_open() const { return static_cast<bool>(pipe_); }
  bool pending() const { return pending_; }
  HANDLE event() const { return event_.get(); }
  std::error_code error() const { return error_; }

  // Reading: the bytes that arrived and are not taken yet.
  std::string_view available() const { return std::string_view(buffer_.data() + taken_, filled_ - taken_); }
  void take(std::size_t n) { taken_ += n; }

  // Starts a read when nothing is pending and everything read was taken;
  // a read that completes at once fills the buffer now.
  void start_read() {
    if (!pipe_ || pending_ || taken_ < filled_) return;
    taken_ = filled_ = 0;
    ::ResetEvent(event_.get());
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
    if (::ReadFile(pipe_.get(), buffer_.data(), kPipeBytes, nullptr, &overlapped_)) {
      settle(true);
      return;
    }
    if (::GetLastError() == ERROR_IO_PENDING) {
      pending_ = true;
      return;
    }
    end();  // the end of the stream, or an error: what was read is kept
  }

  // Writing: starts sending `bytes` (at most the pipe's size) when nothing
  // is pending; gives how many were taken for sending.
  std::size_t start_write(std::string_view bytes) {
    if (!pipe_ || pending_ || bytes.empty()) return 0;
    const std::size_t n = std::min<std::size_t>(bytes.size(), kPipeBytes);
    std::memcpy(buffer_.data(), bytes.data(), n);
    ::ResetEvent(event_.get());
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
    if (::WriteFile(pipe_.get(), buffer_.data(), static_cast<DWORD>(n), nullptr, &overlapped_)) {
      settle(false);
      return n;
    }
    if (::GetLastError() == ERROR_IO_PENDING) {
      pending_ = true;
      return n;
    }
    end();  // the child no longer reads: its output tells the rest
    return n;
  }

  // Takes the result of a pending operation that has completed.
  void complete(bool reading) {
    if (!pending_) return;
    DWORD got = 0;
    if (!::GetOverlappedResult(pipe_.get(), &overlapped_, &got, FALSE)) {
      if (::GetLastError() == ERROR_IO_INCOMPLETE) return;
      pending_ = false;
      end();
      return;
    }
    pending_ = false;
    if (reading) filled_ = got;
  }

  // Cancels a pending operation and waits for the system to let go of the
  // buffer, then closes the pipe.
  void close() {
    if (pending_) {
      ::CancelIoEx(pipe_.get(), &overlapped_);
      DWORD got = 0;
      ::GetOverlappedResult(pipe_.get(), &overlapped_, &got, TRUE);
      pending_ = false;
    }
    pipe_.reset();
  }

 private:
  void settle(bool reading) {
    DWORD got = 0;
    if (!::GetOverlappedResult(pipe_.get(), &overlapped_, &got, FALSE)) {
      end();
      return;
    }
    if (reading) filled_ = got;
  }

  void end() {
    const DWORD code = ::GetLastError();
    if (code != ERROR_BROKEN_PIPE && code != ERROR_NO_DATA && code != ERROR_HANDLE_EOF && code != ERROR_SUCCESS)
      error_ = win_error(code);
    pipe_.reset();
  }

  Handle pipe_;
  Handle event_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  std::vector<char> buffer_;
  std::size_t filled_ = 0;
  std::size_t taken_ = 0;
  std::error_code error_;
};

}  // namespace

struct StreamProcess::Impl {
  Handle process;
  Handle job;
  bool in_job = false;
  OverlappedPipe in, out, err;
  Clock::time_point deadline;
  std::string queued;  // input not handed to the pipe yet
  bool close_after_queue = false;
  std::string err_kept;
  bool waited = false;
  bool killed = false;
  bool timed_out = false;
  bool interrupted = false;  // stopped because the run was interrupted

  ~Impl() {
    if (process && !waited) {
      kill();
      ::WaitForSingleObject(process.get(), INFINITE);
    }
    in.close();
    out.close();
    err.close();
  }

  void kill() {
    if (killed) return;
    // The job outlives a child that has ended: what it started goes too.
    if (!in_job || !::TerminateJobObject(job.get(), 1)) ::TerminateProcess(process.get(), 1);
    killed = true;
  }

  void kill_at_deadline() {
    if (!killed) timed_out = true;
    kill();
  }

  // The run was interrupted: a child without a console of ours cannot be
  // asked to end, so it is killed at once, with what it started.
  void stop_for_interrupt() {
    if (waited) return;
    kill();
    ::WaitForSingleObject(process.get(), INFINITE);
    waited = true;
    interrupted = true;
  }

  // Stops a child that still runs; one that has ended keeps its own code,
  // and one whose output has ended is given kEndedOutputGrace to end
  // (standard error read meanwhile).
  void stop() {
    if (waited || killed) return;
    if (interrupt_count() > 0) {
      stop_for_interrupt();
      return;
    }
    const auto grace_end = Clock::now() + (out.is_open() ? milliseconds(0) : kEndedOutputGrace);
    std::error_code error;
    while (::WaitForSingleObject(process.get(), 0) != WAIT_OBJECT_0) {
      if (Clock::now() >= grace_end || !pump(wait_ms(grace_end, kPollInterval), true, error)) {
        kill();
        return;
      }
    }
  }

  // Hands queued input to the pipe while it takes it.
  void write_queued() {
    while (in.is_open() && !in.pending() && !queued.empty()) {
      const std::size_t n = in.start_write(queued);
      queued.erase(0, n);
    }
    if (!in.is_open()) queued.clear();
    if (queued.empty() && !in.pending() && close_after_queue) in.close();
  }

  // Keeps the end of what standard error brought, and reads on.
  void read_err() {
    for (;;) {
      err.start_read();
      const std::string_view got = err.available();
      if (got.empty()) return;
      err_kept.append(got);
      err.take(got.size());
      if (err_kept.size() > 2 * kStreamErrorKeep) err_kept.erase(0, err_kept.size() - kStreamErrorKeep);
    }
  }

  // Waits until one of the pending operations completes, the child ends
  // (with `watch_process`), a signal comes (with `wake_on_signal`) or
  // `timeout` passes, then takes in the results.
  bool pump(DWORD timeout, bool watch_process, std::error_code& error, bool wake_on_signal = false) {
    HANDLE handles[5];
    DWORD n = 0;
    for (OverlappedPipe* pipe : {&out, &err, &in})
      if (pipe->pending()) handles[n++] = pipe->event();
    if (watch_process) handles[n++] = process.get();
    if (wake_on_signal && interrupt_wake_event() != nullptr) handles[n++] = interrupt_wake_event();
    if (n == 0) {
      ::Sleep(timeout);
      return true;
    }
    if (::WaitForMultipleObjects(n, handles, FALSE, timeout) == WAIT_FAILED) {
      error = last_win_error();
      return false;
    }
    out.complete(true);
    err.complete(true);
    in.complete(false);
    read_err();
    write_queued();
    return true;
  }
};

StreamProcess::StreamProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
StreamProcess::StreamProcess(StreamProcess&&) noexcept = default;
StreamProcess& StreamProcess::operator=(StreamProcess&&) noexcept = default;
StreamProcess::~StreamProcess() = default;

std::variant<StreamProcess, ChildFailure> StreamProcess::start(const ChildRequest& request,
                                                               Clock::time_point deadline) {
  if (!request_is_passable(request)) return io_failure(std::errc::invalid_argument);
  const auto program = request.found ? request.found : find_program(request.program);
  if (!program) return ChildFailure{ChildFailure::Kind::not_found, {}};

  auto impl = std::make_unique<Impl>();
  Handle in_read, out_write, err_write;
  if (auto ec = impl->in.open(false, in_read)) return io_failure(ec);
  if (auto ec = impl->out.open(true, out_write)) return io_failure(ec);
  if (auto ec = impl->err.open(true, err_write)) return io_failure(ec);
  // The job holds the child and everything it starts, so that a kill at the
  // deadline or for a signal reaches them all, and so does the tool's end.
  impl->job = make_child_job();
  if (!impl->job) return last_failure();

  STARTUPINFOW base{};
  base.dwFlags = STARTF_USESTDHANDLES;
  base.hStdInput = in_read.get();
  base.hStdOutput = out_write.get();
  base.hStdError = err_write.get();
  auto created =
      create_process(request, *program, CREATE_NO_WINDOW, {in_read.get(), out_write.get(), err_write.get()}, base);
  in_read.reset();
  out_write.reset();
  err_write.reset();
  if (auto* failure = std::get_if<ChildFailure>(&created)) return *failure;
  auto& child = std::get<Started>(created);
  impl->in_job = ::AssignProcessToJobObject(impl->job.get(), child.process.get());
  impl->process = std::move(child.process);
  if (::ResumeThread(child.thread.get()) == static_cast<DWORD>(-1)) {
    const auto error = last_win_error();
    impl->kill();
    ::WaitForSingleObject(impl->process.get(), INFINITE);
    impl->waited = true;
    return io_failure(error);
  }
  impl->deadline = deadline;
  impl->out.start_read();
  impl->err.start_read();
  return StreamProcess(std::move(impl));
}

void StreamProcess::queue(std::string_view bytes) {
  Impl& p = *impl_;
  if (!p.in.is_open()) return;
  p.queued.append(bytes);
  p.write_queued();
}

void StreamProcess::close_input() {
  Impl& p = *impl_;
  p.close_after_queue = true;
  p.write_queued();
}

bool StreamProcess::stopped() const { return impl_->killed && !impl_->timed_out; }

StreamRead StreamProcess::read(char* buf, std::size_t cap) {
  Impl& p = *impl_;
  for (;;) {
    p.out.start_read();
    const std::string_view got = p.out.available();
    if (!got.empty()) {
      const std::size_t n = std::min(cap, got.size());
      std::memcpy(buf, got.data(), n);
      p.out.take(n);
      return {n, false, {}};
    }
    if (!p.out.is_open()) return {0, false, p.out.error()};
    if (interrupt_count() > 0) {
      p.stop_for_interrupt();
      return {0, false, {}, true};
    }
    if (Clock::now() >= p.deadline) {
      p.kill_at_deadline();
      return {0, true, {}};
    }
    std::error_code error;
    if (!p.pump(wait_ms(p.deadline, milliseconds(std::numeric_limits<DWORD>::max() - 1)), false, error, true))
      return {0, false, error};
  }
}

std::error_code StreamProcess::input_error() const { return impl_->in.error(); }

std::variant<CapturedRun, ChildFailure> StreamProcess::finish(bool kill_now) {
  Impl& p = *impl_;
  p.queued.clear();
  p.in.close();
  if (kill_now) p.stop();

  // Output still coming is read and dropped until the child ends, so that
  // it never blocks on a full pipe; at the deadline it is killed.
  std::error_code error;
  for (;;) {
    const int ended = try_wait(p.process.get(), error);
    if (ended < 0) {
      p.kill();
      ::WaitForSingleObject(p.process.get(), INFINITE);
      p.waited = true;
      return io_failure(error);
    }
    if (ended > 0) break;
    if (interrupt_count() > 0) {
      p.stop_for_interrupt();
      break;
    }
    if (Clock::now() >= p.deadline) {
      p.kill_at_deadline();
      ::WaitForSingleObject(p.process.get(), INFINITE);
      break;
    }
    for (p.out.start_read(); !p.out.available().empty(); p.out.start_read()) p.out.take(p.out.available().size());
    if (!p.pump(wait_ms(p.deadline, kPollInterval), true, error, true)) {
      p.kill();
      ::WaitForSingleObject(p.process.get(), INFINITE);
      p.waited = true;
      return io_failure(error);
    }
  }
  p.waited = true;

  // What standard error still holds is read, for a short, fixed time only:
  // a grandchild that left the job may keep it open.
  const auto drain_end = Clock::now() + kDrainGrace;
  while (p.err.is_open() && Clock::now() < drain_end) {
    if (!p.pump(wait_ms(drain_end, kDrainGrace), false, error)) break;
  }
  p.out.close();
  p.err.close();

  CapturedRun run;
  if (p.err_kept.size() > kStreamErrorKeep) p.err_kept.erase(0, p.err_kept.size() - kStreamErrorKeep);
  run.stderr_bytes = std::move(p.err_kept);
  run.code = exit_code_of(p.process.get());
  run.timed_out = p.timed_out;
  run.interrupted = p.interrupted;
  return run;
}

}  // namespace kest::child
