/*
 * Provides the shared registry object and its fixed names.
 */
#include "registry/cargo/cargo_registry.hpp"

#include "settings.hpp"

namespace kest {

const CargoRegistry& cargo_registry() {
  // Built on the first call, once even when several threads arrive together.
  static const CargoRegistry instance;
  return instance;
}

std::string_view CargoRegistry::keyword() const { return settings::cargo_registry_host; }
std::string_view CargoRegistry::tool() const { return "cargo"; }
std::string_view CargoRegistry::manifest_file() const { return "Cargo.toml"; }

}  // namespace kest
