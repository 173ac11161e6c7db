// Rust crate registry: version bumps and trusted publishing.

#include "registry/cargo/cargo_registry.hpp"
#include "registry/not_built.hpp"

namespace kest {

Result<std::vector<FileText>> CargoRegistry::bump_version(const std::filesystem::path&, const Manifest&,
                                                          std::string_view) const {
  return registry_not_built(*this, "bump_version");
}
TrustedPublisher CargoRegistry::trusted_publishing(std::string_view, std::string_view, std::string_view,
                                                   std::string_view, bool) const {
  registry_not_built_stop(*this, "trusted_publishing");
}

}  // namespace kest
