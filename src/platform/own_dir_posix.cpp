/*
 * Judges a folder from one lstat call, links unfollowed.
 */
#include "platform/own_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace kest {

bool is_own_private_dir(const std::filesystem::path& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return false;
  // Mode 0700 passes; 0750 leaves 050 and fails.
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace kest
