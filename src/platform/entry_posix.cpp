/*
 * Answers what stands at a name through lstat, stat and realpath, turning mode bits or errno into
 * an EntryKind; it opens nothing itself and keeps no state.
 */
#include "platform/entry.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace kest {

namespace {

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::file;
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISLNK(mode)) return EntryKind::link;
  return EntryKind::other;
}

// Reads errno, so it must run directly after the call that failed. ENOTDIR counts as missing too:
// where `a` is a plain file, nothing can exist at `a/b`.
EntryKind failed() { return errno == ENOENT || errno == ENOTDIR ? EntryKind::missing : EntryKind::other; }

}  // namespace

EntryKind entry_kind(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return failed();
  return kind_of(st.st_mode);
}

EntryFollowed entry_followed(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {failed(), 0};
  const EntryKind kind = kind_of(st.st_mode);
  return {kind, kind == EntryKind::file ? static_cast<std::uint64_t>(st.st_size) : 0};
}

std::error_code path_resolved(const std::filesystem::path& path, std::filesystem::path& out) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return {errno, std::generic_category()};
  out = real;
  std::free(real);
  return {};
}

}  // namespace kest
