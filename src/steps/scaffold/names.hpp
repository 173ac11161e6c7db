#pragma once
// Names for a project that may have no manifest yet.

#include <filesystem>
#include <string>
#include <string_view>

#include "registry/registry.hpp"
#include "util/json.hpp"
#include "values/value_lists.hpp"

namespace kest {

// The folder's last name component (invalid UTF-8 replaced); "project" when
// it has none.
std::string folder_name(const std::filesystem::path& folder);

// The registry's suggested package name for the folder's name.
std::string default_package_name(const Registry& registry, const std::filesystem::path& folder);

// The repository name a package name suggests: the name itself, or for a
// scoped npm name ("@scope/tool") the part after the slash, since a
// repository name cannot hold "@" or "/".
std::string repo_name_for_package(std::string_view package_name);

// "repo", "package" or "both".
Json target_to_json(Target target);

}  // namespace kest
