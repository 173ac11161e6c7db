// Rust crate registry: the commands that verify a published package.

#include "registry/cargo/cargo_registry.hpp"
#include "registry/not_built.hpp"

namespace kest {

std::vector<Cmd> CargoRegistry::verify_install_cmds(std::string_view, std::string_view,
                                                    const std::filesystem::path&) const {
  registry_not_built_stop(*this, "verify_install_cmds");
}
Cmd CargoRegistry::installed_bin_cmd(const std::filesystem::path&, std::string_view) const {
  registry_not_built_stop(*this, "installed_bin_cmd");
}
std::vector<Cmd> CargoRegistry::verify_smoke_cmds(std::string_view, std::string_view,
                                                  const std::filesystem::path&) const {
  registry_not_built_stop(*this, "verify_smoke_cmds");
}
std::vector<Cmd> CargoRegistry::local_install_cmds(const std::filesystem::path&) const {
  registry_not_built_stop(*this, "local_install_cmds");
}
Cmd CargoRegistry::local_bin_cmd(const std::filesystem::path&, std::string_view) const {
  registry_not_built_stop(*this, "local_bin_cmd");
}

}  // namespace kest
