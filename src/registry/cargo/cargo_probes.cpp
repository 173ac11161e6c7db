// Rust crate registry: whether a crate or one of its versions is on the
// registry, asked by the HTTP status of its API document.

#include "registry/cargo/cargo_names.hpp"
#include "registry/cargo/cargo_registry.hpp"
#include "registry/probe.hpp"

namespace kest {

std::string CargoRegistry::api_url(std::string_view name) const { return cargo_crate_url(name); }

Result<bool> CargoRegistry::name_available(std::string_view name, const Logger& logger) const {
  KEST_TRY_LET(exists, registry_document_exists(cargo_crate_url(name), logger));
  return !*exists;
}

Result<bool> CargoRegistry::version_published(std::string_view name, std::string_view version,
                                              const Logger& logger) const {
  return registry_document_exists(cargo_crate_version_url(name, version), logger);
}

}  // namespace kest
