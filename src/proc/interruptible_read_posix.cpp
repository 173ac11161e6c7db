#include "proc/interruptible_read.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fd_posix.hpp"
#include "proc/spawn_posix.hpp"

namespace kest {

namespace {

std::error_code system_error(int err) { return std::error_code(err, std::generic_category()); }

// Reads `fd` to its end or to `limit` bytes. Each read waits first in
// poll() for bytes, the end or a signal, so that a descriptor shared with
// others (the standard input) keeps its blocking mode and is still never
// waited for in read().
void read_all(int fd, std::size_t limit, InterruptibleRead& out) {
  char buf[65536];
  while (out.bytes.size() < limit) {
    if (child::interrupt_count() > 0) {
      out.interrupted = true;
      return;
    }
    pollfd pfds[2] = {{fd, POLLIN, 0}, {child::interrupt_wake_fd(), POLLIN, 0}};
    if (::poll(pfds, pfds[1].fd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      out.error = system_error(errno);
      return;
    }
    if (pfds[0].revents == 0) continue;  // the signal's wake: seen above
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.bytes.size()));
    if (n > 0) {
      out.bytes.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    out.error = system_error(errno);
    return;
  }
}

}  // namespace

InterruptibleRead interruptible_read_path(const std::filesystem::path& path, std::size_t limit) {
  InterruptibleRead out;
  // Opened without waiting: opening a FIFO waits for a writer otherwise,
  // out of a signal's reach. Until a writer comes, poll() shows the FIFO
  // neither readable nor ended, so the reads below wait for it instead.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    out.error = system_error(errno);
    return out;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    out.error = std::make_error_code(std::errc::is_a_directory);
    return out;
  }
  read_all(fd.get(), limit, out);
  return out;
}

InterruptibleRead interruptible_read_stream(std::FILE* in, std::size_t limit) {
  InterruptibleRead out;
  read_all(::fileno(in), limit, out);
  return out;
}

}  // namespace kest
