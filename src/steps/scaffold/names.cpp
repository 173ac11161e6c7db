/*
 * Derives default names from the project folder, and a repository name from a package name.
 */
#include "steps/scaffold/names.hpp"

#include "registry/npm/npm_names.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

std::string folder_name(const fs::path& folder) {
  fs::path path = folder;
  // "name/" has an empty last component; the name before the separator counts.
  while (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  // "/work/tool/" has become "/work/tool" by now and gives "tool"; "/" has no name to give and
  // ends as "project".
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return "project";
  return utf8_lossy(name.string());
}

std::string default_package_name(const Registry& registry, const fs::path& folder) {
  return registry.suggest_name(folder_name(folder));
}

std::string repo_name_for_package(std::string_view package_name) {
  // Both marks are needed: "@tool" without a slash comes back whole.
  if (package_name.starts_with('@') && package_name.find('/') != std::string_view::npos)
    return std::string(npm_unscoped_name(package_name));
  return std::string(package_name);
}

Json target_to_json(Target target) { return Json(std::string(value_name(target))); }

}  // namespace kest
