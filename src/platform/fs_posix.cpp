/*
 * Creates, replaces, reads and appends to files with POSIX calls, handing failures back as error
 * codes. Content goes out through one loop that finishes short writes, and the close after it is
 * checked as well, since a file system may report a failed write only there. A replacement runs in
 * order: stage_replace writes a sibling file, then either commit_replace renames it over the
 * target or discard_replace unlinks it; replace_file runs the whole sequence. The only state kept
 * between calls is the counter that names those siblings.
 */
#include "platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fd_posix.hpp"

namespace kest {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// A write may take fewer bytes than asked, so pointer and count advance by what it took: of 10
// bytes with 4 written, the next call gets the last 6. EINTR means a signal came before any byte
// went out, so the call is repeated. Empty content makes no call and succeeds.
std::error_code write_all(int fd, std::string_view content) {
  const char* p = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::error_code create_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0) return last_error();
  return {};
}

std::error_code create_private_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? std::error_code{} : std::make_error_code(std::errc::not_a_directory);
  }
  const auto parent = dir.parent_path();
  // Parents come first, because mkdir makes only the last name of a path. The recursion ends at a
  // folder that exists, at an empty parent (a relative path) or at the root, which is its own
  // parent.
  if (!parent.empty() && parent != dir) {
    if (auto ec = create_private_dirs(parent)) return ec;
  }
  // EEXIST is no failure: another process may have made the folder since the stat, and for `a/b/`
  // the parent is `a/b`, so the call above has already made it.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
  return {};
}

std::error_code write_file_exclusive(const std::filesystem::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return last_error();
  std::error_code ec = write_all(fd, content);
  if (::close(fd) != 0 && !ec) ec = last_error();
  return ec;
}

namespace {

using Stage = CreateBeneathFailure::Stage;

CreateBeneathFailure failure(Stage stage, int err, std::string folder = {}) {
  return CreateBeneathFailure{stage, std::error_code(err, std::generic_category()), std::move(folder)};
}

bool is_link_at(int dir, const char* name) {
  struct stat st;
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The folder `name` inside `dir`, made when missing; a link is refused
// (ELOOP) rather than followed.
int enter_folder(int dir, const char* name) {
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, name, flags);
  if (fd < 0 && errno == ENOENT) {
    // EEXIST means someone else made the name first. The second open uses the same flags, so a
    // link put there is still refused.
    if (::mkdirat(dir, name, 0777) != 0 && errno != EEXIST) return -1;
    fd = ::openat(dir, name, flags);
  }
  // With O_DIRECTORY set as well, a system may report a refused link as ENOTDIR; looking at the
  // name again gives callers the one code, ELOOP.
  if (fd < 0 && errno != ELOOP && is_link_at(dir, name)) errno = ELOOP;
  return fd;
}

}  // namespace

std::optional<CreateBeneathFailure> create_file_beneath(const std::filesystem::path& root, std::string_view rel,
                                                        std::string_view content) {
  std::vector<std::string> names;
  // Empty names are dropped, so `a//b/` gives `a` and `b`.
  for (std::size_t from = 0; from <= rel.size();) {
    std::size_t to = rel.find('/', from);
    if (to == std::string_view::npos) to = rel.size();
    if (to > from) names.emplace_back(rel.substr(from, to - from));
    from = to + 1;
  }
  // Only plain names lead beneath the root.
  if (names.empty() || rel.front() == '/') return failure(Stage::Open, EINVAL);
  for (const auto& name : names)
    if (name == "." || name == "..") return failure(Stage::Open, EINVAL);

  // Links in `root` itself are followed; the refusal starts with the first name below it.
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return failure(Stage::Folder, errno, ".");
  std::string walked;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    walked += walked.empty() ? names[i] : "/" + names[i];
    Fd next(enter_folder(dir.get(), names[i].c_str()));
    if (!next) return failure(Stage::Folder, errno, walked);
    // Each name is looked up from the open folder rather than by its path, so swapping a folder
    // already entered for a link cannot divert the walk. The assignment closes the previous
    // descriptor.
    dir = std::move(next);
  }
  const char* last = names.back().c_str();
  // O_EXCL never follows a link: even a dangling one counts as existing.
  const int fd = ::openat(dir.get(), last, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return failure(Stage::Open, errno);
  std::error_code ec = write_all(fd, content);
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) {
    // A half-written file left behind would pass for the user's own.
    ::unlinkat(dir.get(), last, 0);
    return CreateBeneathFailure{Stage::Write, ec, {}};
  }
  return std::nullopt;
}

std::error_code replace_file(const std::filesystem::path& path, std::string_view content) {
  StagedReplace staged;
  if (auto ec = stage_replace(path, content, staged)) return ec;
  if (auto ec = commit_replace(staged)) {
    discard_replace(staged);
    return ec;
  }
  return {};
}

std::error_code stage_replace(const std::filesystem::path& path, std::string_view content, StagedReplace& staged) {
  // A link is replaced at its target, so the link itself stays. A link whose
  // target is missing is refused rather than turned into a plain file.
  std::filesystem::path target = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  } else {
    const int err = errno;
    struct stat link;
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return {err, std::generic_category()};
  }
  struct stat st;
  mode_t mode = 0644;
  // The mask keeps set-user-ID, set-group-ID and sticky along with the permission bits; 0644 stays
  // when the target cannot be asked about, as when it is new.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
  // A sibling left behind by an earlier crash must not block the write.
  std::string tmp;
  int fd = -1;
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    // The temporary file sits beside the target because rename cannot cross file systems. A taken
    // name only moves on to the next counter value.
    tmp = target.string() + ".kest-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    fd = ::open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return last_error();
  }
  if (fd < 0) return std::make_error_code(std::errc::file_exists);
  std::error_code ec = write_all(fd, content);
  // The file is private (0600) while it is being written. Unlike the mode given to open, fchmod is
  // not narrowed by the umask, so the bits come out exactly.
  if (!ec && ::fchmod(fd, mode) != 0) ec = last_error();
  // Flushed before any rename, so the target's name is not moved onto content still waiting to be
  // written.
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (ec) {
    ::unlink(tmp.c_str());
    return ec;
  }
  staged = {std::move(target), std::move(tmp)};
  return {};
}

std::error_code commit_replace(const StagedReplace& staged) {
  if (::rename(staged.temp.c_str(), staged.target.c_str()) != 0) return last_error();
  // The rename itself is made durable with the folder.
  const auto folder = staged.target.parent_path().empty() ? std::filesystem::path(".") : staged.target.parent_path();
  // Failures here are ignored: the rename has already happened, and an error would report a
  // replaced file as unchanged.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

void discard_replace(const StagedReplace& staged) noexcept {
  if (!staged.temp.empty()) ::unlink(staged.temp.c_str());
}

std::error_code read_file(const std::filesystem::path& path, std::string& out, std::size_t limit) {
  out.clear();
  // Asked before opening: opening a FIFO waits for a writer, and opening a
  // device can have effects of its own.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (!S_ISREG(st.st_mode)) return file_not_regular_error();
  if (static_cast<std::uint64_t>(st.st_size) > limit) return file_too_large_error(limit);
  // O_NONBLOCK: should the name have become a FIFO since, opening it must not
  // wait; the kind is checked again on what was opened.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return last_error();
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return file_not_regular_error();
  // Sized to the file, with one byte more to see it grow past the limit.
  const std::size_t size = static_cast<std::size_t>(st.st_size);
  if (size > limit) return file_too_large_error(limit);
  out.resize(size + 1);
  std::size_t got = 0;
  // A read of 0 bytes ends the file, not the size asked earlier. With a limit of 100 and a file of
  // 10 bytes the buffer starts at 11; should 11 arrive, it grows to 101, and a 101st byte proves
  // the file too large.
  for (;;) {
    if (got == out.size()) {
      if (got > limit) break;
      out.resize(std::min(limit + 1, std::max<std::size_t>(got * 2, 65536)));
    }
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto ec = last_error();
      out.clear();
      return ec;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > limit) {
    out.clear();
    return file_too_large_error(limit);
  }
  out.resize(got);
  return {};
}

std::error_code read_named_file(const std::filesystem::path& path, std::string& out, std::size_t limit) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return last_error();
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::make_error_code(std::errc::is_a_directory);
  }
  std::error_code ec;
  char buf[65536];
  // Reaching the limit is not an error; the rest stays unread. When a read fails midway, `out`
  // keeps the bytes already received.
  while (out.size() < limit) {
    const std::size_t want = std::min(sizeof buf, limit - out.size());
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = last_error();
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ec;
}

std::error_code append_file(const std::filesystem::path& path, std::string_view content) {
  // O_APPEND places each write at the end as it is at that moment, also when others append. The
  // mode 0600 counts only when the file is made here.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return last_error();
  std::error_code ec = write_all(fd, content);
  if (::close(fd) != 0 && !ec) ec = last_error();
  return ec;
}

}  // namespace kest
