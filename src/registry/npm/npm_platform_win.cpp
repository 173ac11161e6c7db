#include "registry/npm/npm_platform.hpp"

#include <algorithm>

namespace kest {

// npm is a batch file on Windows, which the process runner starts through the
// command interpreter.
std::string_view npm_program() { return "npm.cmd"; }

std::string npm_bin_launcher(std::string_view bin) { return std::string(bin) + ".cmd"; }

std::string npm_pack_listing_path(std::string_view listed) {
  std::string path(listed);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace kest
