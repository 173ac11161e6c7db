#include "platform/process_info.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace kest {

std::vector<std::string> process_arguments(int argc, char** argv) { return {argv, argv + argc}; }

long current_process_id() { return static_cast<long>(::getpid()); }

bool process_is_running(long pid) {
  if (pid <= 0) return false;
  // Signal 0 checks only; a process of another user refuses it but exists.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void ignore_broken_pipe() { ::signal(SIGPIPE, SIG_IGN); }

void use_one_heap_for_all_threads() { ::mallopt(M_ARENA_MAX, 1); }

void hold_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    // open() takes the lowest free number, which is this one.
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) ::close(held);
  }
}

}  // namespace kest
