#pragma once
// The npm registry, driven through `npm` and `node`. Holds no data: one
// instance serves the whole process.

#include "registry/registry.hpp"

namespace kest {

// Its operations, grouped under the file that defines each group.
class NpmRegistry final : public Registry {
 public:
  // npm_registry.cpp
  std::string_view keyword() const override;
  std::string_view tool() const override;
  std::string_view manifest_file() const override;
  std::vector<std::filesystem::path> temp_dirs(const std::filesystem::path& folder,
                                               std::string_view label) const override;

  // npm_credentials.cpp
  LoginState credential_state() const override;

  // npm_names.cpp
  std::optional<std::string> validate_name(std::string_view name) const override;
  std::string suggest_name(std::string_view folder_name) const override;
  Result<bool> name_available(std::string_view name, const Logger& logger) const override;
  Result<bool> version_published(std::string_view name, std::string_view version, const Logger& logger) const override;
  std::string api_url(std::string_view name) const override;
  std::string version_url(std::string_view name, std::string_view version) const override;

  // npm_manifest.cpp
  Result<Manifest> read_manifest(const std::filesystem::path& folder) const override;
  Result<std::vector<FileText>> bump_version(const std::filesystem::path& folder, const Manifest& current,
                                             std::string_view new_version) const override;

  // npm_templates.cpp
  std::vector<FileText> scaffold_files(const ScaffoldSettings& settings) const override;
  std::string_view gitignore() const override;
  std::string readme_install(const ScaffoldSettings& settings) const override;
  std::string readme_usage(const ScaffoldSettings& settings) const override;

  // npm_checks.cpp
  std::vector<ToolProbe> tool_probes() const override;
  std::vector<Check> checks(const std::filesystem::path& folder) const override;

  // npm_pack.cpp
  std::vector<Cmd> pack_plan(const std::filesystem::path& folder) const override;
  Result<std::vector<std::string>> pack_list(const std::filesystem::path& folder, const Logger& logger) const override;
  std::span<const std::string_view> pack_extras() const override;

  // npm_publish.cpp
  bool dry_run_lists_files() const override;
  std::optional<std::vector<std::string>> dry_run_listing(std::string_view output) const override;
  std::vector<Cmd> dry_run_cmds(const std::filesystem::path& folder) const override;
  TrustedPublisher trusted_publishing(std::string_view package, std::string_view owner, std::string_view repository,
                                      std::string_view workflow_file, bool package_exists) const override;
  std::vector<Cmd> publish_cmds(const std::filesystem::path& folder, std::string_view version,
                                bool allow_dirty) const override;
  std::optional<UploadBuild> upload_build(const std::filesystem::path& folder, std::string_view version) const override;
  bool is_rate_limited(std::string_view output) const override;
  bool needs_otp(std::string_view output) const override;
  std::optional<std::string_view> otp_hint() const override;
  std::optional<std::string_view> publish_refusal(std::string_view output) const override;

  // npm_verify.cpp
  std::vector<Cmd> verify_install_cmds(std::string_view name, std::string_view version,
                                       const std::filesystem::path& root) const override;
  Cmd installed_bin_cmd(const std::filesystem::path& root, std::string_view executable) const override;
  std::vector<Cmd> verify_smoke_cmds(std::string_view name, std::string_view version,
                                     const std::filesystem::path& root) const override;
  std::vector<Cmd> local_install_cmds(const std::filesystem::path& checkout) const override;
  Cmd local_bin_cmd(const std::filesystem::path& checkout, std::string_view executable) const override;

  // npm_workflows.cpp
  Result<std::string> ci_workflow(const WorkflowSettings& settings) const override;
  Result<std::string> release_workflow(const WorkflowSettings& settings) const override;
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
