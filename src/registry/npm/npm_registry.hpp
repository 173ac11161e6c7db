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
  std::optional<std::string_view> publish_refusal(std::string_view output) const override;
};

// The one instance.
const NpmRegistry& npm_registry();

// The dist-tag npm is asked to publish a version under: none for a release
// (npm's own `latest`, with its refusal of a version below the highest one
// published), else the pre-release's first identifier, or "next" when npm
// would refuse that identifier as a tag (numeric, or read as a version range)
// or when it is `latest`, which a pre-release must never take.
std::optional<std::string> npm_dist_tag(std::string_view version);

}  // namespace kest
