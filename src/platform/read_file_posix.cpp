#include "platform/fd_posix.hpp"
#include "platform/path_text.hpp"
#include "platform/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kest {

namespace {

bool is_missing_errno(int err) { return err == ENOENT || err == ENOTDIR; }

ReadStatus kind_status(mode_t mode) { return S_ISDIR(mode) ? ReadStatus::folder : ReadStatus::not_regular; }

}  // namespace

RegularFileReader::RegularFileReader(const std::filesystem::path& root, std::size_t limit)
    : root_(root), limit_(limit) {
  // Names are looked up from the open folder: a shorter walk for every file.
  root_fd_ = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

RegularFileReader::~RegularFileReader() {
  if (root_fd_ >= 0) ::close(root_fd_);
}

ReadStatus RegularFileReader::read(const std::string& rel, std::string_view& content) {
  content = {};
  // The name is looked up from the open root folder as listed; only without
  // one is the joined path built (building it for every file of a scan
  // would cost more than looking the name up).
  std::optional<std::filesystem::path> joined;
  if (root_fd_ >= 0 ? !path_stays_beneath(rel) : !(joined = path_beneath(root_, rel))) return ReadStatus::foreign_name;
  const int dir = root_fd_ >= 0 ? root_fd_ : AT_FDCWD;
  const char* name = joined ? joined->c_str() : rel.c_str();
  // Asked before opening: opening a device can have effects of its own, and
  // so can opening a FIFO (a writer waiting for a reader goes on).
  struct stat st;
  if (::fstatat(dir, name, &st, 0) != 0) return is_missing_errno(errno) ? ReadStatus::missing : ReadStatus::unreadable;
  if (!S_ISREG(st.st_mode)) return kind_status(st.st_mode);
  if (static_cast<std::uint64_t>(st.st_size) > limit_) return ReadStatus::too_large;
  // O_NONBLOCK: should the name have become a FIFO since, opening it must not
  // wait for a writer; the kind is checked again on what was opened.
  const Fd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return is_missing_errno(errno) ? ReadStatus::missing : ReadStatus::unreadable;
  if (::fstat(fd.get(), &st) != 0) return ReadStatus::unreadable;
  if (!S_ISREG(st.st_mode)) return kind_status(st.st_mode);
  const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), limit_));
  // Room for the file and one byte more: a file that grew since is noticed
  // by the same read.
  std::size_t room = size + 1;
  reserve(room, 0);
  std::size_t got = 0;
  while (got <= limit_) {
    if (got == room) {
      room = std::min(limit_ + 1, std::max(2 * room, room + 65536));
      reserve(room, got);
    }
    const std::size_t want = room - got;
    const ssize_t n = ::read(fd.get(), buffer_.get() + got, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadStatus::unreadable;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    // A short read that reaches the size the file had when opened is its
    // end: no further read is needed to find out.
    if (static_cast<std::size_t>(n) < want && got >= size) break;
  }
  if (got > limit_) return ReadStatus::too_large;
  content = std::string_view(buffer_.get(), got);
  return ReadStatus::ok;
}

}  // namespace kest
