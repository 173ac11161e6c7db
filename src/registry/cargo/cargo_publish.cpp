// Rust crate registry: packing, dry-run and real publishing, and what a
// publish's output says.

#include "registry/cargo/cargo_registry.hpp"
#include "registry/not_built.hpp"

namespace kest {

std::vector<Cmd> CargoRegistry::pack_plan(const std::filesystem::path&) const {
  registry_not_built_stop(*this, "pack_plan");
}
Result<std::vector<std::string>> CargoRegistry::pack_list(const std::filesystem::path&, const Logger&) const {
  return registry_not_built(*this, "pack_list");
}
std::span<const std::string_view> CargoRegistry::pack_extras() const { registry_not_built_stop(*this, "pack_extras"); }
std::vector<Cmd> CargoRegistry::dry_run_cmds(const std::filesystem::path&) const {
  registry_not_built_stop(*this, "dry_run_cmds");
}
std::vector<Cmd> CargoRegistry::publish_cmds(const std::filesystem::path&, std::string_view, bool) const {
  registry_not_built_stop(*this, "publish_cmds");
}
bool CargoRegistry::is_rate_limited(std::string_view) const { registry_not_built_stop(*this, "is_rate_limited"); }
std::string CargoRegistry::version_url(std::string_view, std::string_view) const {
  registry_not_built_stop(*this, "version_url");
}

}  // namespace kest
