#include "registry/npm/npm_registry.hpp"

#include "registry/npm/npm_cmd.hpp"

namespace kest {

const NpmRegistry& npm_registry() {
  static const NpmRegistry instance;
  return instance;
}

std::string_view NpmRegistry::keyword() const { return "npm"; }
std::string_view NpmRegistry::tool() const { return "npm"; }
std::string_view NpmRegistry::manifest_file() const { return "package.json"; }

std::vector<std::filesystem::path> NpmRegistry::temp_dirs(const std::filesystem::path& folder,
                                                          std::string_view label) const {
  // Only a publish builds into a folder of its own; the inspection's pack
  // and dry run write nothing.
  if (label.empty()) return registry_no_temp_dirs(folder, label);
  return {npm_build_dir(folder, label)};
}

}  // namespace kest
