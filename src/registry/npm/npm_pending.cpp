// npm operations that this build does not have yet.

#include "registry/not_built.hpp"
#include "registry/npm/npm_registry.hpp"

namespace kest {

// An optional has no way to say that the operation is not built: an empty one would pass for an
// ordinary answer. So this member and the others here whose return type is not a Result call
// registry_not_built_stop. No return follows the call, so it must not come back: running off the
// end of a function with a return type is undefined behaviour.
std::optional<std::string> NpmRegistry::validate_name(std::string_view) const {
  registry_not_built_stop(*this, "validate_name");
}
std::string NpmRegistry::suggest_name(std::string_view) const { registry_not_built_stop(*this, "suggest_name"); }
// A Result can carry a failure, so the caller gets an error back and the process goes on; neither
// true nor false is made up. The second argument is plain text that the compiler does not check
// against the member's name, so a rename must change both.
Result<bool> NpmRegistry::name_available(std::string_view, const Logger&) const {
  return registry_not_built(*this, "name_available");
}
Result<bool> NpmRegistry::version_published(std::string_view, std::string_view, const Logger&) const {
  return registry_not_built(*this, "version_published");
}
// With this failure, publish_cmds in npm_publish.cpp falls back to the name "package", and
// dry_run_cmds there to an empty version.
Result<Manifest> NpmRegistry::read_manifest(const std::filesystem::path&) const {
  return registry_not_built(*this, "read_manifest");
}
std::vector<FileText> NpmRegistry::scaffold_files(const ScaffoldSettings&) const {
  registry_not_built_stop(*this, "scaffold_files");
}
std::string_view NpmRegistry::gitignore() const { registry_not_built_stop(*this, "gitignore"); }
std::string NpmRegistry::readme_install(const ScaffoldSettings&) const {
  registry_not_built_stop(*this, "readme_install");
}
std::string NpmRegistry::readme_usage(const ScaffoldSettings&) const { registry_not_built_stop(*this, "readme_usage"); }
std::vector<ToolProbe> NpmRegistry::tool_probes() const { registry_not_built_stop(*this, "tool_probes"); }
std::string NpmRegistry::api_url(std::string_view) const { registry_not_built_stop(*this, "api_url"); }
std::vector<Check> NpmRegistry::checks(const std::filesystem::path&) const { registry_not_built_stop(*this, "checks"); }
// An empty vector would read as a plan with nothing to run, so this stops instead.
std::vector<Cmd> NpmRegistry::pack_plan(const std::filesystem::path&) const {
  registry_not_built_stop(*this, "pack_plan");
}
Result<std::vector<std::string>> NpmRegistry::pack_list(const std::filesystem::path&, const Logger&) const {
  return registry_not_built(*this, "pack_list");
}
// A span owns nothing: whatever replaces this must return a view of elements that outlive the
// call.
std::span<const std::string_view> NpmRegistry::pack_extras() const { registry_not_built_stop(*this, "pack_extras"); }
// A program may hold one definition of a member, so a build that links this one cannot also link
// the definition in npm_publish.cpp.
std::vector<Cmd> NpmRegistry::dry_run_cmds(const std::filesystem::path&) const {
  registry_not_built_stop(*this, "dry_run_cmds");
}
Result<std::vector<FileText>> NpmRegistry::bump_version(const std::filesystem::path&, const Manifest&,
                                                        std::string_view) const {
  return registry_not_built(*this, "bump_version");
}
TrustedPublisher NpmRegistry::trusted_publishing(std::string_view, std::string_view, std::string_view, std::string_view,
                                                 bool) const {
  registry_not_built_stop(*this, "trusted_publishing");
}
std::vector<Cmd> NpmRegistry::publish_cmds(const std::filesystem::path&, std::string_view, bool) const {
  registry_not_built_stop(*this, "publish_cmds");
}
// A plain false would tell the caller that the output shows no rate limit, which nothing here has
// looked at.
bool NpmRegistry::is_rate_limited(std::string_view) const { registry_not_built_stop(*this, "is_rate_limited"); }
bool NpmRegistry::needs_otp(std::string_view) const { registry_not_built_stop(*this, "needs_otp"); }
std::optional<std::string_view> NpmRegistry::otp_hint() const { registry_not_built_stop(*this, "otp_hint"); }
std::string NpmRegistry::version_url(std::string_view, std::string_view) const {
  registry_not_built_stop(*this, "version_url");
}
std::vector<Cmd> NpmRegistry::verify_install_cmds(std::string_view, std::string_view,
                                                  const std::filesystem::path&) const {
  registry_not_built_stop(*this, "verify_install_cmds");
}
Cmd NpmRegistry::installed_bin_cmd(const std::filesystem::path&, std::string_view) const {
  registry_not_built_stop(*this, "installed_bin_cmd");
}
std::vector<Cmd> NpmRegistry::verify_smoke_cmds(std::string_view, std::string_view,
                                                const std::filesystem::path&) const {
  registry_not_built_stop(*this, "verify_smoke_cmds");
}
std::vector<Cmd> NpmRegistry::local_install_cmds(const std::filesystem::path&) const {
  registry_not_built_stop(*this, "local_install_cmds");
}
Cmd NpmRegistry::local_bin_cmd(const std::filesystem::path&, std::string_view) const {
  registry_not_built_stop(*this, "local_bin_cmd");
}
// Both workflow operations return a Result, so asking for one fails without ending the process.
Result<std::string> NpmRegistry::ci_workflow(const WorkflowSettings&) const {
  return registry_not_built(*this, "ci_workflow");
}
Result<std::string> NpmRegistry::release_workflow(const WorkflowSettings&) const {
  return registry_not_built(*this, "release_workflow");
}

}  // namespace kest
