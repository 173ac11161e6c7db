// Rust crate registry: names, status probes, the manifest, new-project texts,
// tool probes and quality checks.

#include "registry/cargo/cargo_registry.hpp"
#include "registry/not_built.hpp"

namespace kest {

// This and several members below are also defined in cargo_names.cpp, cargo_probes.cpp,
// cargo_manifest.cpp and cargo_checks.cpp; a program may link only one definition of each.
std::optional<std::string> CargoRegistry::validate_name(std::string_view) const {
  // No return follows, so the call must not come back: running off the end of a function that has
  // a result is undefined.
  registry_not_built_stop(*this, "validate_name");
}
std::string CargoRegistry::suggest_name(std::string_view) const { registry_not_built_stop(*this, "suggest_name"); }
// A Result can carry an error, so the members with that type hand one back where the others stop.
Result<bool> CargoRegistry::name_available(std::string_view, const Logger&) const {
  return registry_not_built(*this, "name_available");
}
Result<bool> CargoRegistry::version_published(std::string_view, std::string_view, const Logger&) const {
  return registry_not_built(*this, "version_published");
}
Result<Manifest> CargoRegistry::read_manifest(const std::filesystem::path&) const {
  return registry_not_built(*this, "read_manifest");
}
// A plain vector has no place for an error, and an empty one would read as a project without
// files.
std::vector<FileText> CargoRegistry::scaffold_files(const ScaffoldSettings&) const {
  registry_not_built_stop(*this, "scaffold_files");
}
std::string_view CargoRegistry::gitignore() const { registry_not_built_stop(*this, "gitignore"); }
std::string CargoRegistry::readme_install(const ScaffoldSettings&) const {
  registry_not_built_stop(*this, "readme_install");
}
std::string CargoRegistry::readme_usage(const ScaffoldSettings&) const {
  registry_not_built_stop(*this, "readme_usage");
}
std::vector<ToolProbe> CargoRegistry::tool_probes() const { registry_not_built_stop(*this, "tool_probes"); }
std::string CargoRegistry::api_url(std::string_view) const { registry_not_built_stop(*this, "api_url"); }
std::vector<Check> CargoRegistry::checks(const std::filesystem::path&) const {
  registry_not_built_stop(*this, "checks");
}

}  // namespace kest
