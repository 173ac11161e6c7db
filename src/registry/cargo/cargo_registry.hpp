#pragma once
// The Rust crate registry, driven through `cargo`. Holds no data: one
// instance serves the whole process.

#include "registry/registry.hpp"

namespace kest {

class CargoRegistry final : public Registry {
 public:
  KEST_REGISTRY_OPERATIONS
};

// The one instance.
const CargoRegistry& cargo_registry();

}  // namespace kest
