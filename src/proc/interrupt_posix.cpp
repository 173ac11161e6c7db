#include "proc/interrupt.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>

#include "proc/spawn_posix.hpp"

namespace kest {

namespace {

// The handler runs between any two instructions of any thread: it touches
// only these lock-free values and write(2).
std::atomic<int> first_signal{0};
std::atomic<unsigned> signal_count{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free);

// A pipe that becomes readable when a signal comes, so that a wait in
// poll() wakes at once (the self-pipe way).
int wake_read = -1;
int wake_write = -1;

constexpr int kWatched[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[std::size(kWatched)];
bool installed[std::size(kWatched)] = {};

void on_signal(int sig) {
  const int saved = errno;
  int none = 0;
  first_signal.compare_exchange_strong(none, sig);
  signal_count.fetch_add(1);
  if (wake_write >= 0) {
    const char byte = 1;
    // A full pipe already wakes its reader.
    [[maybe_unused]] const ssize_t ignored = ::write(wake_write, &byte, 1);
  }
  errno = saved;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

}  // namespace

void interrupt_watch() {
  if (wake_read >= 0) return;
  int fds[2];
  // Without the pipe a wait could sleep through a signal: the system's
  // default stays.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  wake_read = fds[0];
  wake_write = fds[1];
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kWatched); ++i) {
    if (::sigaction(kWatched[i], nullptr, &previous[i]) != 0) continue;
    // A signal the process was started ignoring stays ignored: whoever
    // started it asked for that.
    if (previous[i].sa_handler == SIG_IGN) continue;
    installed[i] = ::sigaction(kWatched[i], &action, nullptr) == 0;
  }
}

std::optional<std::string> interrupt_signal() {
  const int sig = first_signal.load();
  if (sig == 0) return std::nullopt;
  return std::string(signal_name(sig));
}

bool interrupt_wait_for(std::chrono::milliseconds duration) {
  const auto end = child::Clock::now() + duration;
  for (;;) {
    if (child::interrupt_count() > 0) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - child::Clock::now()).count();
    if (left <= 0) return false;
    const int timeout = static_cast<int>(std::min<long long>(left, 1000 * 60));
    if (wake_read < 0) {
      ::poll(nullptr, 0, timeout);
      continue;
    }
    pollfd wake{wake_read, POLLIN, 0};
    ::poll(&wake, 1, timeout);
  }
}

namespace child {

void interrupt_unwatch() {
  for (std::size_t i = 0; i < std::size(kWatched); ++i) {
    if (installed[i]) ::sigaction(kWatched[i], &previous[i], nullptr);
    installed[i] = false;
  }
  if (wake_read >= 0) {
    ::close(wake_read);
    ::close(wake_write);
  }
  wake_read = wake_write = -1;
  first_signal.store(0);
  signal_count.store(0);
}

int interrupt_wake_fd() { return wake_read; }

unsigned interrupt_count() {
  // Emptied first: a signal that comes after this still leaves a byte, and
  // the count read below already holds every signal whose byte was taken.
  if (wake_read >= 0) {
    char sink[64];
    while (::read(wake_read, sink, sizeof sink) > 0) {
    }
  }
  return signal_count.load();
}

}  // namespace child

}  // namespace kest
