#include "proc/child_watcher_posix.hpp"

#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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
  int fd = -1;       // kest's end of the socket
  pid_t pid = -1;    // the watcher
  pid_t owner = -1;  // the process that started it: a forked copy is not it
};

// Set in the watcher's environment (to the grace, in milliseconds) by the
// kest that starts it.
constexpr const char* kWatcherVariable = "KEST_CHILD_WATCHER";

Watcher& watcher() {
  static Watcher w;
  return w;
}

long long now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// Drops the targets of which no process is left: such an id may be handed
// out again.
void drop_ended(pid_t* watched, int& count) {
  for (int i = 0; i < count;) {
    if (::kill(watched[i], 0) != 0 && errno == ESRCH) watched[i] = watched[--count];
    else ++i;
  }
}

// The watcher's whole life, in a process of its own that kest started from
// its own program file: a fresh image, so that it shares no memory with kest
// (a forked copy would make kest copy each page it writes to from then on).
// It was started in a session of its own, holding only its end of the
// socket (`fd`), with every signal blocked. A target is a process group
// (negative) or a single process.
[[noreturn]] void watch(int fd, long long grace_ms) {
  // Signals meant for kest (sent to its group or session) do not end it: it
  // ends with kest.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &ignore, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::prctl(PR_SET_NAME, "kest watcher");

  pid_t watched[kMaxWatched];
  int count = 0;
  for (;;) {
    Message m{};
    const ssize_t n = ::recv(fd, &m, sizeof m, 0);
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
  // kest's own program file, started again as the watcher. posix_spawn
  // returns once it has left kest's session and closed all but its end of
  // the socket: a kill of kest's group cannot reach it, and no reader of
  // kest's output, or of a child's, waits for it.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attr);
  int rc = ::posix_spawn_file_actions_adddup2(&actions, sv[1], 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 1);
  if (rc == 0) rc = ::posix_spawn_file_actions_addchdir_np(&actions, "/");
  // Every signal blocked until the watcher has set its own handling.
  sigset_t all;
  sigfillset(&all);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&attr, &all);
  if (rc == 0) rc = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  char variable[64];
  std::snprintf(variable, sizeof variable, "%s=%lld", kWatcherVariable,
                static_cast<long long>(interrupt_grace().count()));
  char name[] = "kest watcher";
  char* argv[] = {name, nullptr};
  char* envp[] = {variable, nullptr};
  pid_t pid = -1;
  if (rc == 0) rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv, envp);
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(sv[1]);
  if (rc != 0) {
    ::close(sv[0]);
    return;
  }
  watcher() = Watcher{sv[0], pid, ::getpid()};
}

// Turns the process into the watcher when kest started it as one: before
// anything else of the program runs. The variable alone does not: fd 0 must
// be the socket kest gives it. A run that merely inherited the variable is
// an ordinary run, and passes it on to no child.
__attribute__((constructor(101))) void become_watcher_if_started_as_one() {
  const char* grace = ::getenv(kWatcherVariable);
  if (grace == nullptr) return;
  int type = 0;
  socklen_t length = sizeof type;
  const bool socket = ::getsockopt(0, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_SEQPACKET;
  char* end = nullptr;
  const long long grace_ms = std::strtoll(grace, &end, 10);
  const bool number = end != grace && *end == '\0' && grace_ms >= 0;
  ::unsetenv(kWatcherVariable);
  if (socket && number) watch(0, grace_ms);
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
