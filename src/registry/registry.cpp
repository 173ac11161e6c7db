/*
 * Chooses the registry that the other steps work with and supplies the base class's defaults for
 * optional operations. A given name is lowercased and matched against the aliases; without one,
 * the folder's manifests decide. The result points to a shared static instance, so callers must
 * not delete it.
 */
#include "registry/registry.hpp"

#include <array>
#include <system_error>

#include "registry/cargo/cargo_registry.hpp"
#include "registry/npm/npm_registry.hpp"
#include "registry/pypi/pypi_registry.hpp"
#include "settings.hpp"
#include "redact/redact.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

// The Rust registry's host name, with its dot replaced by a hyphen or removed.
std::string host_with_dot(std::string_view replacement) {
  std::string out;
  for (const char c : settings::cargo_registry_host) {
    if (c == '.') out += replacement;
    else out.push_back(c);
  }
  return out;
}

// Compares exactly, so the caller must pass lowercase text, as registry_select does.
bool is_cargo_name(std::string_view lower) {
  return lower == "rust" || lower == "cargo" || lower == settings::cargo_registry_host || lower == host_with_dot("-") ||
         lower == host_with_dot("");
}

bool is_npm_name(std::string_view lower) {
  return lower == "js" || lower == "npm" || lower == "node" || lower == "npmjs" || lower == "javascript";
}

bool is_pypi_name(std::string_view lower) {
  return lower == "uv" || lower == "pip" || lower == "pypi" || lower == "python";
}

}  // namespace

// This default and those below mean "no special behaviour"; a registry overrides just the ones it
// needs.
bool Registry::needs_otp(std::string_view) const { return false; }

std::optional<std::string_view> Registry::otp_hint() const { return std::nullopt; }

std::optional<UploadBuild> Registry::upload_build(const fs::path&, std::string_view) const { return std::nullopt; }

std::optional<InspectPack> Registry::inspect_pack(const fs::path&) const { return std::nullopt; }

std::optional<std::string_view> Registry::publish_refusal(std::string_view) const { return std::nullopt; }

bool Registry::dry_run_lists_files() const { return false; }

std::optional<std::vector<std::string>> Registry::dry_run_listing(std::string_view) const { return std::nullopt; }

Result<void> registry_check_name(const Registry& registry, std::string_view name) {
  // validate_name returns the broken rule, so a value here means failure and none means the name
  // is accepted.
  if (auto broken = registry.validate_name(name))
    return StepError(ErrorCode::E_PRECONDITION, "the package name `" + std::string(name) + "` is not valid on " +
                                                    std::string(registry.keyword()) + ": " + *broken);
  return {};
}

Result<const Registry*> registry_select(std::optional<std::string_view> name, const fs::path& folder) {
  // A given name settles the matter: an unknown one is an error and never falls back to the
  // folder's manifests.
  if (name) {
    const std::string lower = ascii_lower(*name);
    if (is_cargo_name(lower)) return &cargo_registry();
    if (is_npm_name(lower)) return &npm_registry();
    if (is_pypi_name(lower)) return &pypi_registry();
    // The message shows the name as redact_ascii_lower returns it, not the raw argument.
    return StepError(ErrorCode::E_INPUT, "unknown registry `" + redact_ascii_lower(*name) + "`; supported: " +
                                             std::string(settings::cargo_registry_host) + ", npm, pypi");
  }
  // The order decides a folder that holds several manifests.
  const std::array<const Registry*, 3> by_manifest = {&cargo_registry(), &npm_registry(), &pypi_registry()};
  // The first match wins, so a folder with both npm's and Python's manifests gives npm.
  for (const Registry* registry : by_manifest) {
    // With an error code the check does not throw on a file system error; that manifest counts as
    // absent and the next is tried.
    std::error_code ec;
    if (fs::is_regular_file(folder / registry->manifest_file(), ec)) return registry;
  }
  // A folder without a manifest is not an error.
  return &cargo_registry();
}

std::vector<fs::path> registry_no_temp_dirs(const fs::path&, std::string_view) { return {}; }

}  // namespace kest
