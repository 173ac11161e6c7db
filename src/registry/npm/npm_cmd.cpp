/*
 * Describes npm runs as command values: the program name comes from the platform header, and the
 * project folder and the shared time-out are layered on top.
 */
#include "registry/npm/npm_cmd.hpp"

#include "registry/npm/npm_platform.hpp"
#include "registry/registry_dirs.hpp"

namespace kest {

Cmd npm_cmd(std::vector<std::string> args, const std::filesystem::path& folder) {
  return cmd_with_timeout(cmd_with_cwd(cmd_new(npm_program(), std::move(args)), folder), kNpmTimeout);
}

std::string npm_path_arg(const std::filesystem::path& path) { return path.string(); }

std::filesystem::path npm_build_dir(const std::filesystem::path& folder, std::string_view version) {
  return registry_temp_dir("npm", folder, version);
}

}  // namespace kest
