#include "proc/child_watcher_posix.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "proc/child.hpp"

namespace kest::child {

namespace {

// What kest tells the watcher, one message per datagram (in order, so that
// at kest's end every message it sent is read before the end is seen).
struct Message {
  std::int32_t op;
  std::int32_t pid;
};
enum : std::int32_t { kAddGroup = 1, kAddProcess = 2, kForget = 3 };

// Far more children than a run has at once.
constexpr int kMaxWatched = 1024;

// How often the watcher looks whether what it stopped has ended.
constexpr int kEndPollMs = 10;

struct Watcher {
  int fd = -1;         // kest's end of the socket
  pid_t pid = -1;      // the watcher
  pid_t owner = -1;    // the process that started it: a forked copy is not it
  bool unheard = false;  // it has yet to say that it holds nothing of ours
};

Watcher& watcher() {
  static Watcher w;
  return w;
}

long long now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void close_from(int from) {
  if (::close_range(static_cast<unsigned>(from), ~0U, 0) == 0) return;
  rlimit lim{};
  const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY ? lim.rlim_cur : 65536;
  for (rlim_t fd = static_cast<rlim_t>(from); fd < top; ++fd) ::close(static_cast<int>(fd));
}

// Drops the targets of which no process is left: such an id may be handed
// out again.
void drop_ended(pid_t* watched, int& count) {
  for (int i = 0; i < count;) {
    if (::kill(watched[i], 0) != 0 && errno == ESRCH) watched[i] = watched[--count];
    else ++i;
  }
}

// The watcher's whole life, in a copy of a process that may have had other
// threads: from the fork on, only calls that are safe there (no allocation,
// no lock). A target is a process group (negative) or a single process.
[[noreturn]] void watch(int fd, long long grace_ms) {
  // A process group of its own, as kest makes it too (whichever comes
  // first): a kill of kest's group, or the terminal's signals to it, do
  // not reach the watcher.
  ::setpgid(0, 0);
  // Nothing of kest's stays open here: a reader waiting for the end of
  // kest's output, or of a child's, must not wait for the watcher.
  if (fd != 0) ::dup2(fd, 0);
  close_from(1);
  [[maybe_unused]] const int ignored = ::chdir("/");
  // Signals meant for kest (sent to its group before the watcher left it)
  // do not end it: it ends with kest.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &ignore, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::prctl(PR_SET_NAME, "kest watcher");
  const char ready = 1;
  if (::send(0, &ready, 1, MSG_NOSIGNAL) != 1) ::_exit(0);

  pid_t watched[kMaxWatched];
  int count = 0;
  for (;;) {
    Message m{};
    const ssize_t n = ::recv(0, &m, sizeof m, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // kest has ended
    if (n != static_cast<ssize_t>(sizeof m)) continue;
    if (m.op == kForget) {
      for (int i = 0; i < count; ++i) {
        if (watched[i] != m.pid && watched[i] != -m.pid) continue;
        watched[i] = watched[--count];
        break;
      }
    } else if (count < kMaxWatched) {
      watched[count++] = m.op == kAddGroup ? -m.pid : m.pid;
    }
  }

  // kest ended with children running: they are asked to end, given the
  // grace, then killed.
  for (int i = 0; i < count; ++i) ::kill(watched[i], SIGTERM);
  const long long end = now_ms() + grace_ms;
  for (;;) {
    drop_ended(watched, count);
    if (count == 0) ::_exit(0);
    const long long left = end - now_ms();
    if (left <= 0) break;
    ::poll(nullptr, 0, static_cast<int>(left < kEndPollMs ? left : kEndPollMs));
  }
  for (int i = 0; i < count; ++i) ::kill(watched[i], SIGKILL);
  ::_exit(0);
}

void drop_watcher() {
  Watcher& w = watcher();
  if (w.fd >= 0) ::close(w.fd);
  // Reaped when it has ended; a copy of kest never reaps its parent's.
  int status;
  if (w.pid > 0 && w.owner == ::getpid()) ::waitpid(w.pid, &status, WNOHANG);
  w = Watcher{};
}

void start_watcher() {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return;
  const long long grace_ms = interrupt_grace().count();
  // No signal is handled in the copy before it has set its own handling.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::fork();
  if (pid == 0) watch(sv[1], grace_ms);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(sv[1]);
  if (pid < 0) {
    ::close(sv[0]);
    return;
  }
  // Out of kest's group before any child starts, whenever the copy gets to
  // run: a new process can wait a millisecond for a processor, and kest
  // does not wait for it here.
  ::setpgid(pid, pid);
  watcher() = Watcher{sv[0], pid, ::getpid(), true};
}

void tell(std::int32_t op, pid_t pid) {
  Watcher& w = watcher();
  if (w.fd < 0 || w.owner != ::getpid()) return;
  const int saved = errno;
  const Message m{op, static_cast<std::int32_t>(pid)};
  ssize_t n;
  do n = ::send(w.fd, &m, sizeof m, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  // The watcher is gone (killed by someone): the run goes on without it.
  if (n != static_cast<ssize_t>(sizeof m)) drop_watcher();
  errno = saved;
}

}  // namespace

void watcher_prepare() {
  Watcher& w = watcher();
  if (w.fd >= 0 && w.owner == ::getpid()) return;
  // A copy of kest made by fork holds its parent's end: closed here, so
  // that the parent's end is seen to close with the parent.
  if (w.fd >= 0) drop_watcher();
  const int saved = errno;
  start_watcher();
  errno = saved;
}

void watcher_settle() {
  Watcher& w = watcher();
  if (w.fd < 0 || w.owner != ::getpid() || !w.unheard) return;
  const int saved = errno;
  char ready = 0;
  ssize_t n;
  do n = ::recv(w.fd, &ready, 1, 0);
  while (n < 0 && errno == EINTR);
  w.unheard = false;
  // It never spoke (killed before): the run goes on without it.
  if (n != 1) drop_watcher();
  errno = saved;
}

void watcher_add(pid_t pid, bool group) { tell(group ? kAddGroup : kAddProcess, pid); }

void watcher_forget(pid_t pid) { tell(kForget, pid); }

pid_t watcher_pid_for_testing() {
  const Watcher& w = watcher();
  return w.fd >= 0 ? w.pid : -1;
}

void watcher_end_for_testing() {
  Watcher& w = watcher();
  if (w.fd < 0) return;
  ::close(w.fd);
  int status;
  ::waitpid(w.pid, &status, 0);
  w = Watcher{};
}

}  // namespace kest::child
