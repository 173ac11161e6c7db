// Python package index operations that this build does not have yet.

#include "registry/not_built.hpp"
#include "registry/pypi/pypi_registry.hpp"

namespace kest {

// The plain return type has no room for an error, so the body is a single stop call with no return
// after it. That call must not come back, since running off the end of a function that returns a
// value is undefined behaviour. registry_check_name reaches this method through the base class.
std::optional<std::string> PypiRegistry::validate_name(std::string_view) const {
  registry_not_built_stop(*this, "validate_name");
}
std::string PypiRegistry::suggest_name(std::string_view) const { registry_not_built_stop(*this, "suggest_name"); }
// Result can carry an error as well as a bool, so this operation returns one to its caller instead
// of stopping. The operation's name is a plain string: renaming the method does not change it.
Result<bool> PypiRegistry::name_available(std::string_view, const Logger&) const {
  return registry_not_built(*this, "name_available");
}
Result<bool> PypiRegistry::version_published(std::string_view, std::string_view, const Logger&) const {
  return registry_not_built(*this, "version_published");
}
// Returned as an error, so a caller cannot mistake it for a manifest with empty fields.
Result<Manifest> PypiRegistry::read_manifest(const std::filesystem::path&) const {
  return registry_not_built(*this, "read_manifest");
}
std::vector<FileText> PypiRegistry::scaffold_files(const ScaffoldSettings&) const {
  registry_not_built_stop(*this, "scaffold_files");
}
// An empty view would read as a registry that has no ignore lines, so the call stops instead of
// returning one.
std::string_view PypiRegistry::gitignore() const { registry_not_built_stop(*this, "gitignore"); }
std::string PypiRegistry::readme_install(const ScaffoldSettings&) const {
  registry_not_built_stop(*this, "readme_install");
}
std::string PypiRegistry::readme_usage(const ScaffoldSettings&) const {
  registry_not_built_stop(*this, "readme_usage");
}
// An empty list would mean that there is nothing to probe, which is a different answer from having
// no answer.
std::vector<ToolProbe> PypiRegistry::tool_probes() const { registry_not_built_stop(*this, "tool_probes"); }
std::string PypiRegistry::api_url(std::string_view) const { registry_not_built_stop(*this, "api_url"); }
std::vector<Check> PypiRegistry::checks(const std::filesystem::path&) const {
  registry_not_built_stop(*this, "checks");
}
std::vector<Cmd> PypiRegistry::pack_plan(const std::filesystem::path&) const {
  registry_not_built_stop(*this, "pack_plan");
}
Result<std::vector<std::string>> PypiRegistry::pack_list(const std::filesystem::path&, const Logger&) const {
  return registry_not_built(*this, "pack_list");
}
std::span<const std::string_view> PypiRegistry::pack_extras() const { registry_not_built_stop(*this, "pack_extras"); }
std::vector<Cmd> PypiRegistry::dry_run_cmds(const std::filesystem::path&) const {
  registry_not_built_stop(*this, "dry_run_cmds");
}
// The caller removes the folders named here, so an empty list would say that there is nothing to
// clean up.
std::vector<std::filesystem::path> PypiRegistry::temp_dirs(const std::filesystem::path&, std::string_view) const {
  registry_not_built_stop(*this, "temp_dirs");
}
// The parameters stay unnamed because the body reads none of them; the types alone must match the
// base class for the override.
Result<std::vector<FileText>> PypiRegistry::bump_version(const std::filesystem::path&, const Manifest&,
                                                         std::string_view) const {
  return registry_not_built(*this, "bump_version");
}
TrustedPublisher PypiRegistry::trusted_publishing(std::string_view, std::string_view, std::string_view,
                                                  std::string_view, bool) const {
  registry_not_built_stop(*this, "trusted_publishing");
}
std::vector<Cmd> PypiRegistry::publish_cmds(const std::filesystem::path&, std::string_view, bool) const {
  registry_not_built_stop(*this, "publish_cmds");
}
// Returning false would state that the output reports no rate limit; the stop gives neither
// answer.
bool PypiRegistry::is_rate_limited(std::string_view) const { registry_not_built_stop(*this, "is_rate_limited"); }
std::string PypiRegistry::version_url(std::string_view, std::string_view) const {
  registry_not_built_stop(*this, "version_url");
}
std::vector<Cmd> PypiRegistry::verify_install_cmds(std::string_view, std::string_view,
                                                   const std::filesystem::path&) const {
  registry_not_built_stop(*this, "verify_install_cmds");
}
Cmd PypiRegistry::installed_bin_cmd(const std::filesystem::path&, std::string_view) const {
  registry_not_built_stop(*this, "installed_bin_cmd");
}
std::vector<Cmd> PypiRegistry::verify_smoke_cmds(std::string_view, std::string_view,
                                                 const std::filesystem::path&) const {
  registry_not_built_stop(*this, "verify_smoke_cmds");
}
std::vector<Cmd> PypiRegistry::local_install_cmds(const std::filesystem::path&) const {
  registry_not_built_stop(*this, "local_install_cmds");
}
Cmd PypiRegistry::local_bin_cmd(const std::filesystem::path&, std::string_view) const {
  registry_not_built_stop(*this, "local_bin_cmd");
}
// Both workflow texts come back as a Result, so here too the caller receives an error value and
// decides what to do with it.
Result<std::string> PypiRegistry::ci_workflow(const WorkflowSettings&) const {
  return registry_not_built(*this, "ci_workflow");
}
Result<std::string> PypiRegistry::release_workflow(const WorkflowSettings&) const {
  return registry_not_built(*this, "release_workflow");
}

}  // namespace kest
