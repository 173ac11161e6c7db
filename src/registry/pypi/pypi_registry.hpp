#pragma once
// The Python package index, driven through `uv` (and `twine` run through
// `uv`). Holds no data: one instance serves the whole process.

#include "registry/registry.hpp"

namespace kest {

class PypiRegistry final : public Registry {
 public:
  KEST_REGISTRY_OPERATIONS
  std::optional<UploadBuild> upload_build(const std::filesystem::path& folder, std::string_view version) const override;
};

// The one instance.
const PypiRegistry& pypi_registry();

}  // namespace kest
