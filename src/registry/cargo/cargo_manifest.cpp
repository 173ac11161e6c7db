// Rust crate registry: what the tool needs from Cargo.toml, read as text.

#include "registry/cargo/cargo_manifest.hpp"

#include <system_error>

#include "platform/fs.hpp"
#include "registry/cargo/cargo_registry.hpp"
#include "text/toml_text.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

StepError precondition(std::string message) { return StepError(ErrorCode::E_PRECONDITION, std::move(message)); }

// `publish = false` and `publish = []` forbid every registry; a list of
// registries still allows publishing to one of them.
bool publish_allowed(std::string_view text) {
  const auto raw = toml_get(text, "package", "publish");
  if (!raw) return true;
  std::string compact;
  for (const char c : *raw)
    if (c != ' ' && c != '\t') compact.push_back(c);
  return compact != "false" && compact != "[]";
}

bool names_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);  // follows links; false on any error
}

}  // namespace

std::optional<std::string_view> cargo_manifest_version(std::string_view text) {
  const auto raw = toml_get(text, "package", "version");
  return raw ? toml_unquote(*raw) : std::nullopt;
}

Result<Manifest> CargoRegistry::read_manifest(const std::filesystem::path& folder) const {
  const std::filesystem::path path = folder / "Cargo.toml";
  std::string text;
  if (const std::error_code ec = read_file(path, text)) {
    return StepError(ErrorCode::E_NOT_FOUND, "cannot read " + path.string() + ": " + ec.message());
  }
  if (!utf8_valid(text)) {
    return StepError(ErrorCode::E_NOT_FOUND, "cannot read " + path.string() + ": the file is not valid UTF-8");
  }

  const auto package_name = toml_get(text, "package", "name");
  if (toml_get(text, "workspace", "members") && !package_name) {
    return precondition("Cargo workspaces without a root package are not supported yet");
  }
  const auto name = package_name ? toml_unquote(*package_name) : std::nullopt;
  if (!name) return precondition("Cargo.toml has no [package] name");

  // A version taken from the workspace lives in another manifest, which a
  // bump would not edit. A quoted version is never inherited, whatever it says.
  const auto version_raw = toml_get(text, "package", "version");
  const auto version = cargo_manifest_version(text);
  if ((version_raw && !version && contains(*version_raw, "workspace")) ||
      toml_get(text, "package", "version.workspace")) {
    return precondition("workspace-inherited versions are not supported yet");
  }

  Manifest manifest;
  manifest.name = std::string(*name);
  // Without a version of its own the crate cannot be published.
  manifest.version = version ? std::string(*version) : "0.0.0";
  manifest.publishable = version.has_value() && publish_allowed(text);
  manifest.bin = toml_get_string(text, "bin", "name");
  if (!manifest.bin && names_regular_file(folder / "src" / "main.rs")) manifest.bin = manifest.name;
  manifest.repository = toml_get_string(text, "package", "repository");
  manifest.description = toml_get_string(text, "package", "description");
  return manifest;
}

}  // namespace kest
