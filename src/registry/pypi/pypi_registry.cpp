/*
 * Builds the process's one PypiRegistry on the first call and answers with the fixed names that
 * selection and messages use.
 */
#include "registry/pypi/pypi_registry.hpp"

namespace kest {

const PypiRegistry& pypi_registry() {
  static const PypiRegistry instance;
  return instance;
}

std::string_view PypiRegistry::keyword() const { return "pypi"; }
std::string_view PypiRegistry::tool() const { return "uv"; }
std::string_view PypiRegistry::manifest_file() const { return "pyproject.toml"; }

}  // namespace kest
