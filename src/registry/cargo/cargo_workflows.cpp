// Rust crate registry: the CI and release workflow texts.

#include "registry/cargo/cargo_registry.hpp"
#include "registry/not_built.hpp"

namespace kest {

Result<std::string> CargoRegistry::ci_workflow(const WorkflowSettings&) const {
  return registry_not_built(*this, "ci_workflow");
}
Result<std::string> CargoRegistry::release_workflow(const WorkflowSettings&) const {
  return registry_not_built(*this, "release_workflow");
}

}  // namespace kest
