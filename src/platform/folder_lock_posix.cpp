#include "platform/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_posix.hpp"

namespace kest {

void FolderLock::release() noexcept {
  // Closing the only descriptor of the open folder ends its lock.
  if (native_ != kNone) ::close(static_cast<int>(native_));
  native_ = kNone;
}

std::error_code folder_lock_try(const std::filesystem::path& folder, FolderLock& lock) {
  // O_CLOEXEC: no child holds the lock on.
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return {errno, std::generic_category()};
  // A lock of the open folder, not of the process: a second open in this
  // process is refused like any other holder.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;
    if (e == EWOULDBLOCK) return std::make_error_code(std::errc::resource_unavailable_try_again);
    // NFS takes flock as a byte-range lock, which a folder opened for
    // reading cannot hold.
    if (e == EBADF || e == ENOLCK || e == EINVAL || e == EOPNOTSUPP)
      return std::make_error_code(std::errc::operation_not_supported);
    return {e, std::generic_category()};
  }
  lock.release();
  lock.native_ = fd.release();
  return {};
}

}  // namespace kest
