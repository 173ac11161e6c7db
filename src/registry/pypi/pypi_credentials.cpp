// Whether a Python package index upload credential is present, offline.

#include "credentials/credentials.hpp"
#include "registry/pypi/pypi_registry.hpp"

namespace kest {

LoginState PypiRegistry::credential_state() const { return pypi_credential_state(); }

}  // namespace kest
