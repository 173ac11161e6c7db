// Whether an npm publishing credential is present, offline.

#include "registry/not_built.hpp"
#include "registry/npm/npm_registry.hpp"

namespace kest {

LoginState NpmRegistry::credential_state() const { registry_not_built_stop(*this, "credential_state"); }

}  // namespace kest
