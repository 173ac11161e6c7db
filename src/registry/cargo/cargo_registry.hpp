/*
 * Implements the registry interface for Rust crates by building cargo commands, reading Cargo.toml
 * as text and probing the HTTP API. Many members only describe work, returning commands, file
 * texts or addresses; pack_list and the two status probes do theirs at once and take a logger for
 * it. For a publish, the first command of publish_cmds packs into the folder that temp_dirs names,
 * upload_build tells where that archive lies, and the second command uploads. These three derive
 * the folder from the project folder and the version, so they must be given the same values.
 */
#pragma once
// The Rust crate registry, driven through `cargo`. Holds no data: one
// instance serves the whole process.

#include "registry/registry.hpp"

namespace kest {

// Its operations, grouped under the file that defines each group.
class CargoRegistry final : public Registry {
 public:
  // cargo_registry.cpp
  std::string_view keyword() const override;
  std::string_view tool() const override;
  std::string_view manifest_file() const override;

  // cargo_credentials.cpp
  LoginState credential_state() const override;

  // cargo_names.cpp
  std::optional<std::string> validate_name(std::string_view name) const override;
  std::string suggest_name(std::string_view folder_name) const override;

  // cargo_probes.cpp
  Result<bool> name_available(std::string_view name, const Logger& logger) const override;
  // True when the version's document exists, the opposite sense of name_available, which is true
  // when the crate's document is missing.
  Result<bool> version_published(std::string_view name, std::string_view version, const Logger& logger) const override;
  std::string api_url(std::string_view name) const override;

  // cargo_manifest.cpp
  Result<Manifest> read_manifest(const std::filesystem::path& folder) const override;

  // cargo_scaffold.cpp
  std::vector<FileText> scaffold_files(const ScaffoldSettings& settings) const override;
  std::string_view gitignore() const override;
  std::string readme_install(const ScaffoldSettings& settings) const override;
  std::string readme_usage(const ScaffoldSettings& settings) const override;

  // cargo_checks.cpp
  std::vector<ToolProbe> tool_probes() const override;
  std::vector<Check> checks(const std::filesystem::path& folder) const override;

  // cargo_publish.cpp
  std::vector<Cmd> pack_plan(const std::filesystem::path& folder) const override;
  // Runs the single command of pack_plan and fails unless its whole output was captured, since a
  // cut listing would hide files.
  Result<std::vector<std::string>> pack_list(const std::filesystem::path& folder, const Logger& logger) const override;
  // Views static storage, so the span stays valid after the call.
  std::span<const std::string_view> pack_extras() const override;
  std::vector<Cmd> dry_run_cmds(const std::filesystem::path& folder) const override;
  // `label` is the version being published, or empty for the folder that inspect_pack uses.
  std::vector<std::filesystem::path> temp_dirs(const std::filesystem::path& folder,
                                               std::string_view label) const override;
  // Packs with --allow-dirty in every case, while publish_cmds leaves that choice to its caller.
  std::optional<InspectPack> inspect_pack(const std::filesystem::path& folder) const override;
  std::vector<Cmd> publish_cmds(const std::filesystem::path& folder, std::string_view version,
                                bool allow_dirty) const override;
  // The archive name comes from the manifest's name and `version`: crate "foo" at "1.2.0" gives
  // "foo-1.2.0.crate". An unreadable manifest gives "package.crate".
  std::optional<UploadBuild> upload_build(const std::filesystem::path& folder, std::string_view version) const override;
  bool is_rate_limited(std::string_view output) const override;
  std::string version_url(std::string_view name, std::string_view version) const override;

  // cargo_bump.cpp
  Result<std::vector<FileText>> bump_version(const std::filesystem::path& folder, const Manifest& current,
                                             std::string_view new_version) const override;
  // The result does not depend on `package_exists`; it states that the package must already exist.
  TrustedPublisher trusted_publishing(std::string_view package, std::string_view owner, std::string_view repository,
                                      std::string_view workflow_file, bool package_exists) const override;

  // cargo_verify.cpp
  std::vector<Cmd> verify_install_cmds(std::string_view name, std::string_view version,
                                       const std::filesystem::path& root) const override;
  Cmd installed_bin_cmd(const std::filesystem::path& root, std::string_view executable) const override;
  std::vector<Cmd> verify_smoke_cmds(std::string_view name, std::string_view version,
                                     const std::filesystem::path& root) const override;
  std::vector<Cmd> local_install_cmds(const std::filesystem::path& checkout) const override;
  Cmd local_bin_cmd(const std::filesystem::path& checkout, std::string_view executable) const override;

  // cargo_workflows.cpp
  Result<std::string> ci_workflow(const WorkflowSettings& settings) const override;
  Result<std::string> release_workflow(const WorkflowSettings& settings) const override;
};

// The one instance.
const CargoRegistry& cargo_registry();

}  // namespace kest
