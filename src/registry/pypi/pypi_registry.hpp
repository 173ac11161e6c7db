#pragma once
// The Python package index, driven through `uv` (and `twine` run through
// `uv`). Holds no data: one instance serves the whole process.

#include "registry/registry.hpp"

namespace kest {

class PypiRegistry final : public Registry {
 public:
  KEST_REGISTRY_OPERATIONS
};

// The one instance.
const PypiRegistry& pypi_registry();

}  // namespace kest
