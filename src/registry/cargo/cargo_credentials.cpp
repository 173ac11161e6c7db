// Whether a Rust crate registry credential is present, offline.

#include "registry/cargo/cargo_registry.hpp"
#include "registry/not_built.hpp"

namespace kest {

LoginState CargoRegistry::credential_state() const { registry_not_built_stop(*this, "credential_state"); }

}  // namespace kest
