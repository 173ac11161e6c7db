// Whether a Rust crate registry credential is present, offline.

#include "credentials/credentials.hpp"
#include "registry/cargo/cargo_registry.hpp"

namespace kest {

LoginState CargoRegistry::credential_state() const { return cargo_credential_state(); }

}  // namespace kest
