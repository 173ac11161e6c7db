#pragma once
// The npm registry, driven through `npm` and `node`. Holds no data: one
// instance serves the whole process.

#include "registry/registry.hpp"

namespace kest {

class NpmRegistry final : public Registry {
 public:
  KEST_REGISTRY_OPERATIONS
  std::optional<UploadBuild> upload_build(const std::filesystem::path& folder, std::string_view version) const override;
  bool needs_otp(std::string_view output) const override;
  std::optional<std::string_view> otp_hint() const override;
};

// The one instance.
const NpmRegistry& npm_registry();

}  // namespace kest
