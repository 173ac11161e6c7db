// Whether a Python package index upload credential is present, offline.

#include "registry/not_built.hpp"
#include "registry/pypi/pypi_registry.hpp"

namespace kest {

LoginState PypiRegistry::credential_state() const { registry_not_built_stop(*this, "credential_state"); }

}  // namespace kest
