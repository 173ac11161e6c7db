// Whether an npm publishing credential is present, offline.

#include "credentials/credentials.hpp"
#include "registry/npm/npm_registry.hpp"

namespace kest {

LoginState NpmRegistry::credential_state() const { return npm_credential_state(); }

}  // namespace kest
