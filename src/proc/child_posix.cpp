#include "proc/child.hpp"
#include "platform/fd_posix.hpp"
#include "proc/child_watcher_posix.hpp"
#include "proc/spawn_posix.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace kest::child {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

std::function<int()>& wait_fault() {
  static std::function<int()> fault;
  return fault;
}

}  // namespace

ChildFailure io_failure(int err) { return {ChildFailure::Kind::io, std::error_code(err, std::generic_category())}; }

std::optional<int> make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
  p.read = Fd(fds[0]);
  p.write = Fd(fds[1]);
  return std::nullopt;
}

// A relative path names a place under the tool's own current folder, not
// under the child's working folder.
std::string from_tool_folder(std::string_view path) {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::error_code ec;
  const auto here = fs::current_path(ec);
  if (ec) return std::string(path);
  return (here / std::string(path)).string();
}

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Our own PATH search, so that fakes placed first on PATH win and no
// extension rules apply. A name holding "/" is a path. Empty PATH entries are
// skipped: they would silently mean the current folder. A file of that name
// that may not be executed is passed over for a later one, as a shell does;
// when there is none, it is the answer, and its start says why it cannot
// run (the program exists: "not installed" would be untrue).
std::optional<std::string> find_program(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) {
    auto path = from_tool_folder(program);
    if (is_regular_file(path)) return path;  // a missing execute right is reported by the start
    return std::nullopt;
  }
  const char* path_env = std::getenv("PATH");
  if (path_env == nullptr) return std::nullopt;
  std::optional<std::string> not_executable;
  std::string_view rest(path_env);
  for (;;) {
    const auto colon = rest.find(':');
    const auto dir = rest.substr(0, colon);
    if (!dir.empty()) {
      auto candidate = from_tool_folder(dir);
      if (candidate.back() != '/') candidate.push_back('/');
      candidate += program;
      if (is_regular_file(candidate)) {
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (!not_executable) not_executable = std::move(candidate);
      }
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return not_executable;
}

// Texts that cannot reach a child unchanged (an embedded NUL, an environment
// name holding "=") are refused rather than cut short.
bool request_is_passable(const ChildRequest& request) {
  auto clean = [](std::string_view s) { return s.find('\0') == std::string_view::npos; };
  if (!clean(request.program)) return false;
  if (!std::all_of(request.args.begin(), request.args.end(), clean)) return false;
  if (request.cwd && !clean(request.cwd->native())) return false;
  for (const auto& [name, value] : request.env_set)
    if (name.empty() || name.find('=') != std::string::npos || !clean(name) || !clean(value)) return false;
  return true;
}

std::vector<std::string> child_environment(const ChildRequest& request) {
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const auto name = name_of(entry);
    if (std::find(request.env_remove.begin(), request.env_remove.end(), name) != request.env_remove.end()) continue;
    out.emplace_back(entry);
  }
  for (const auto& [name, value] : request.env_set) {
    std::erase_if(out, [&](const std::string& entry) { return name_of(entry) == name; });
    out.push_back(name + "=" + value);
  }
  return out;
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Starts the child. With `own_group` it leads a process group of its own, so
// a kill at the deadline reaches everything it started.
std::variant<pid_t, ChildFailure> spawn_child(const ChildRequest& request, const std::string& path, Stdio stdio,
                                              bool own_group) {
  std::vector<std::string> argv_texts;
  argv_texts.reserve(request.args.size() + 1);
  argv_texts.push_back(request.program);
  argv_texts.insert(argv_texts.end(), request.args.begin(), request.args.end());
  auto env_texts = child_environment(request);
  auto argv = c_strings(argv_texts);
  auto envp = c_strings(env_texts);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = ::posix_spawn_file_actions_init(&actions)) return io_failure(rc);
  if (int rc = ::posix_spawnattr_init(&attr)) {
    ::posix_spawn_file_actions_destroy(&actions);
    return io_failure(rc);
  }
  int rc = 0;
  auto step = [&rc](int r) {
    if (rc == 0) rc = r;
  };
  if (stdio.in < 0) step(::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0));
  else step(::posix_spawn_file_actions_adddup2(&actions, stdio.in, 0));
  step(::posix_spawn_file_actions_adddup2(&actions, stdio.out, 1));
  step(::posix_spawn_file_actions_adddup2(&actions, stdio.err, 2));
  if (request.cwd) step(::posix_spawn_file_actions_addchdir_np(&actions, request.cwd->c_str()));

  // The tool ignores SIGPIPE for itself; a child must get the usual default.
  sigset_t no_signals;
  sigemptyset(&no_signals);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  step(::posix_spawnattr_setsigmask(&attr, &no_signals));
  step(::posix_spawnattr_setsigdefault(&attr, &defaults));
  if (own_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    step(::posix_spawnattr_setpgroup(&attr, 0));
  }
  step(::posix_spawnattr_setflags(&attr, flags));

  pid_t pid = -1;
  const bool prepared = rc == 0;
  if (prepared) {
    // Started first, so that the child is watched from its start on.
    watcher_prepare();
    rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  }
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ChildFailure failure = io_failure(rc);
    // The system refused the program itself (or its working folder).
    if (prepared) failure.program = path;
    return failure;
  }
  watcher_add(pid, own_group);
  return pid;
}

namespace {

// Whether the child has ended, leaving it unreaped; -1 with errno on
// failure.
int ended(pid_t pid, bool block) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) == 0)
      return info.si_pid == pid ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

// Takes the ended child's status. The watcher forgets it first, while its
// id, and its group's, are still its own.
bool take_status(pid_t pid, int& status) {
  watcher_forget(pid);
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

// Waits for the child to end; false when it cannot be waited for.
bool reap(pid_t pid, int& status) { return ended(pid, true) == 1 && take_status(pid, status); }

// Whether the child has ended, without blocking; -1 with errno on failure.
int try_wait(pid_t pid, int& status) {
  if (auto& fault = wait_fault()) {
    if (int err = fault()) {
      errno = err;
      return -1;
    }
  }
  const int r = ended(pid, false);
  if (r != 1) return r;
  return take_status(pid, status) ? 1 : -1;
}

// A normal exit gives its status; a death by a signal we did not send gives
// 128 + the signal number, so the code stays present and non-zero.
int exit_code_of(int status, bool killed_by_us) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    if (killed_by_us && WTERMSIG(status) == SIGKILL) return 1;
    return 128 + WTERMSIG(status);
  }
  return 1;
}

namespace {

int poll_timeout_ms(Clock::duration left) {
  const auto ms = std::chrono::ceil<milliseconds>(left).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, kPollInterval.count()));
}

// Both output pipes of a captured run and what has been read from them.
class OutputPipes {
 public:
  OutputPipes(Fd out, Fd err, std::size_t kept) : captures_{OutputCapture(kept), OutputCapture(kept)} {
    fds_[0] = std::move(out);
    fds_[1] = std::move(err);
    for (auto& fd : fds_) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  }

  bool any_open() const { return fds_[0] || fds_[1]; }

  // Waits up to `timeout_ms` for output, for the pipes to close, or for
  // `exit_fd` (when valid) to report the child's end or `wake_fd` (when
  // valid) a signal, and reads what is there. False when poll() itself
  // failed (errno is set).
  bool pump(int timeout_ms, int exit_fd = -1, int wake_fd = -1) {
    pollfd pfds[4];
    int which[4];
    nfds_t n = 0;
    for (int i = 0; i < 2; ++i) {
      if (!fds_[i]) continue;
      pfds[n] = {fds_[i].get(), POLLIN, 0};
      which[n++] = i;
    }
    for (int fd : {exit_fd, wake_fd}) {
      if (fd < 0) continue;
      pfds[n] = {fd, POLLIN, 0};
      which[n++] = -1;
    }
    const int ready = ::poll(pfds, n, timeout_ms);
    if (ready < 0) return errno == EINTR;
    for (nfds_t k = 0; k < n; ++k)
      if (which[k] >= 0 && pfds[k].revents != 0 && !read_available(which[k])) fds_[which[k]].reset();
    return true;
  }

  void close_all() {
    for (auto& fd : fds_) fd.reset();
  }

  CapturedStream take(int i) { return captures_[i].take(); }

 private:
  // Reads what the pipe holds now, at most a few MiB so that the deadline is
  // still checked while a child floods us. False at the end of the stream or
  // on a read error (what was read is kept).
  bool read_available(int i) {
    char chunk[64 * 1024];
    for (int rounds = 0; rounds < 64; ++rounds) {
      const ssize_t n = ::read(fds_[i].get(), chunk, sizeof chunk);
      if (n > 0) {
        captures_[i].append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;
  }

  Fd fds_[2];
  OutputCapture captures_[2];
};

// Linux takes one argument or environment string of at most 32 pages.
constexpr std::size_t kArgumentBytes = 32 * 4096;
// Room the kernel needs beside the strings (the program's path, its
// auxiliary vector), kept free so that a command that passes the check
// also starts.
constexpr std::size_t kArgumentsSlack = 4096;

}  // namespace

bool stop_interrupted(pid_t pid, bool group, int& status, bool& killed, const std::function<void(int)>& wait) {
  const pid_t target = group ? -pid : pid;
  ::kill(target, SIGTERM);
  const unsigned seen = interrupt_count();
  const auto grace_end = Clock::now() + interrupt_grace();
  bool has_ended = false;
  for (;;) {
    // An ended child is left unreaped: its id, which is also its group's,
    // cannot go to another process before the kill below.
    const int r = ended(pid, false);
    if (r == 1) {
      has_ended = true;
      break;
    }
    if (r < 0) break;
    const auto now = Clock::now();
    if (now >= grace_end || interrupt_count() != seen) break;
    wait(poll_timeout_ms(grace_end - now));
  }
  // Also after the child's own end: what it started and left behind goes.
  ::kill(target, SIGKILL);
  if (!reap(pid, status)) return false;
  killed = !has_ended;
  return true;
}

std::optional<std::filesystem::path> locate_program(const std::string& program) {
  auto path = find_program(program);
  if (!path) return std::nullopt;
  return std::filesystem::path(std::move(*path));
}

std::optional<std::string> command_too_long(const ChildRequest& request) {
  auto env_texts = child_environment(request);
  std::size_t total = (request.args.size() + env_texts.size() + 3) * sizeof(char*) + request.program.size() + 1;
  auto one = [&](const std::string& text) {
    total += text.size() + 1;
    return text.size() + 1 <= kArgumentBytes;
  };
  bool each_fits = one(request.program);
  for (const auto& arg : request.args) each_fits = one(arg) && each_fits;
  for (const auto& entry : env_texts) each_fits = one(entry) && each_fits;
  if (!each_fits) return "one argument holds at most " + std::to_string(kArgumentBytes - 1) + " bytes";
  const long arg_max = ::sysconf(_SC_ARG_MAX);
  const std::size_t limit = arg_max > 0 ? static_cast<std::size_t>(arg_max) : 131072;
  if (total + kArgumentsSlack > limit)
    return "the arguments and the environment together hold at most " + std::to_string(limit - kArgumentsSlack) +
           " bytes";
  return std::nullopt;
}

std::variant<CapturedRun, ChildFailure> run_captured(const ChildRequest& request, Clock::time_point deadline) {
  if (!request_is_passable(request)) return io_failure(EINVAL);
  const auto path = request.found ? std::optional<std::string>(request.found->string()) : find_program(request.program);
  if (!path) return ChildFailure{ChildFailure::Kind::not_found, {}};

  Pipe out, err;
  if (auto e = make_pipe(out)) return io_failure(*e);
  if (auto e = make_pipe(err)) return io_failure(*e);
  auto spawned = spawn_child(request, *path, Stdio{-1, out.write.get(), err.write.get()}, true);
  out.write.reset();
  err.write.reset();
  if (auto* failure = std::get_if<ChildFailure>(&spawned)) return *failure;
  const pid_t pid = std::get<pid_t>(spawned);
  OutputPipes pipes(std::move(out.read), std::move(err.read), request.output_kept);

  // Any failure from here on must not leave the child (or what it started)
  // running behind us.
  auto abandon = [&](int error) -> ChildFailure {
    ::kill(-pid, SIGKILL);
    int ignored;
    reap(pid, ignored);
    pipes.close_all();
    ChildFailure failure = io_failure(error);
    failure.started = true;
    return failure;
  };

  // Where the kernel offers one, a descriptor that becomes readable when the
  // child ends lets the loop sleep in poll() and still wake at once.
  const Fd exit_fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  int status = 0;
  bool killed = false;
  bool interrupted = false;
  auto backoff = std::chrono::microseconds(100);
  for (;;) {
    // Checked before any sleep: a child that ends at once pays no interval.
    const int ended = try_wait(pid, status);
    if (ended < 0) return abandon(errno);
    if (ended > 0) break;
    if (interrupt_count() > request.signals_before) {
      // The output written meanwhile is still read: it may say how far the
      // child got.
      if (!stop_interrupted(pid, true, status, killed,
                            [&](int ms) { pipes.pump(ms, exit_fd.get(), interrupt_wake_fd()); }))
        return abandon(errno);
      interrupted = true;
      break;
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      ::kill(-pid, SIGKILL);
      if (!reap(pid, status)) return abandon(errno);
      killed = true;
      break;
    }
    const int timeout_ms = poll_timeout_ms(deadline - now);
    if (pipes.any_open() || exit_fd) {
      // Wakes when output arrives, when the pipes close, when the child
      // ends or when a signal comes.
      if (!pipes.pump(timeout_ms, exit_fd.get(), interrupt_wake_fd())) return abandon(errno);
      backoff = std::chrono::microseconds(100);
    } else {
      // The pipes are closed but the child has not been seen to end yet: it
      // usually is a moment away, so look again soon, then less often.
      std::this_thread::sleep_for(std::min<Clock::duration>(backoff, milliseconds(timeout_ms)));
      backoff = std::min<std::chrono::microseconds>(backoff * 2, kPollInterval);
    }
  }

  // Output still in the pipes is read; a grandchild that keeps them open
  // (started in the background, or out of the killed group) holds the run
  // only for a short, fixed time.
  const auto drain_end = Clock::now() + kDrainGrace;
  while (pipes.any_open()) {
    const auto now = Clock::now();
    if (now >= drain_end) break;
    if (!pipes.pump(poll_timeout_ms(drain_end - now))) break;
  }
  pipes.close_all();

  CapturedRun run;
  auto out_kept = pipes.take(0);
  auto err_kept = pipes.take(1);
  run.stdout_bytes = std::move(out_kept.bytes);
  run.stdout_cut = out_kept.cut;
  run.stderr_bytes = std::move(err_kept.bytes);
  run.stderr_cut = err_kept.cut;
  run.code = exit_code_of(status, killed);
  run.timed_out = killed && !interrupted;
  run.interrupted = interrupted;
  return run;
}

std::variant<TerminalRun, ChildFailure> run_on_terminal(const ChildRequest& request, Clock::time_point deadline,
                                                        milliseconds poll) {
  if (!request_is_passable(request)) return io_failure(EINVAL);
  const auto path = request.found ? std::optional<std::string>(request.found->string()) : find_program(request.program);
  if (!path) return ChildFailure{ChildFailure::Kind::not_found, {}};

  // The child talks to the person at the terminal, never into the tool's
  // standard output, which may be a pipe read by an agent.
  Fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty) return ChildFailure{ChildFailure::Kind::no_terminal, std::error_code(errno, std::generic_category())};
  // It stays in the tool's process group, which owns the terminal's
  // foreground, so that it may read from it.
  auto spawned = spawn_child(request, *path, Stdio{tty.get(), tty.get(), tty.get()}, false);
  tty.reset();
  if (auto* failure = std::get_if<ChildFailure>(&spawned)) return *failure;
  const pid_t pid = std::get<pid_t>(spawned);

  const auto interval = std::max(poll, milliseconds(1));
  // Waits up to `ms`, waking when a signal comes.
  auto sleep = [](int ms) {
    pollfd wake{interrupt_wake_fd(), POLLIN, 0};
    ::poll(&wake, wake.fd >= 0 ? 1 : 0, ms);
  };
  for (;;) {
    int status = 0;
    const int ended = try_wait(pid, status);
    if (ended < 0) return io_failure(errno);
    // Ctrl-C at the terminal reaches the child too (it shares the tool's
    // process group): one that ended with it was interrupted as well.
    if (ended > 0) return TerminalRun{exit_code_of(status, false), interrupt_count() > 0};
    if (interrupt_count() > 0) {
      // A signal sent to the tool alone did not reach it, and one that did
      // may be one it ignores. Only the child itself can be stopped: its
      // group is the tool's.
      bool killed = false;
      if (!stop_interrupted(pid, false, status, killed, sleep)) return io_failure(errno);
      return TerminalRun{exit_code_of(status, killed), true};
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      // Left running: it belongs to the person now, also after kest's end.
      watcher_forget(pid);
      return TerminalRun{};
    }
    const auto wait = std::chrono::ceil<milliseconds>(std::min<Clock::duration>(interval, deadline - now));
    sleep(static_cast<int>(wait.count()));
  }
}

Cmd open_url_command(std::string_view url) { return cmd_new("xdg-open", {std::string(url)}); }

void set_wait_fault_for_testing(std::function<int()> fault) { wait_fault() = std::move(fault); }

}  // namespace kest::child
