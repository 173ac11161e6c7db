// Rust crate registry: version bumps and trusted publishing.

#include <system_error>

#include "platform/fs.hpp"
#include "registry/bump_read_back.hpp"
#include "registry/cargo/cargo_manifest.hpp"
#include "registry/cargo/cargo_registry.hpp"
#include "text/toml_text.hpp"
#include "settings.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

// This package's entry in Cargo.lock, exactly as cargo writes it.
std::string lock_entry(std::string_view name, std::string_view version) {
  return "name = \"" + std::string(name) + "\"\nversion = \"" + std::string(version) + "\"\n";
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

// The lock file with this package's entry moved to the new version, or none
// when the file is missing, unreadable or does not list the package at its
// current version: cargo rewrites a stale lock file on its next run.
std::optional<std::string> bumped_lock(const std::filesystem::path& folder, const Manifest& current,
                                       std::string_view new_version) {
  std::string lock;
  if (read_file(folder / "Cargo.lock", lock) || !utf8_valid(lock)) return std::nullopt;
  const bool crlf = contains(lock, "\r\n");
  std::string text = replace_all(lock, "\r\n", "\n");
  const std::string old_block = lock_entry(current.name, current.version);
  const std::size_t at = text.find(old_block);
  if (at == std::string::npos) return std::nullopt;
  text.replace(at, old_block.size(), lock_entry(current.name, new_version));
  if (crlf) text = replace_all(text, "\n", "\r\n");
  return text;
}

}  // namespace

Result<std::vector<FileText>> CargoRegistry::bump_version(const std::filesystem::path& folder, const Manifest& current,
                                                          std::string_view new_version) const {
  std::string manifest;
  const std::filesystem::path path = folder / "Cargo.toml";
  std::error_code ec = read_file(path, manifest);
  if (!ec && !utf8_valid(manifest)) ec = std::make_error_code(std::errc::illegal_byte_sequence);
  if (ec) return StepError(ErrorCode::E_IO, "cannot read " + utf8_lossy(path.string()) + ": " + ec.message());
  auto edited = toml_set_version(manifest, "package", new_version);
  if (!edited) {
    return StepError(ErrorCode::E_PRECONDITION, "Cargo.toml has no plain `version = \"...\"` line in [package]");
  }
  if (auto refused = bump_read_back("Cargo.toml", cargo_manifest_version(*edited), new_version)) return *refused;
  std::vector<FileText> files = {{"Cargo.toml", std::move(*edited)}};
  if (auto lock = bumped_lock(folder, current, new_version)) files.push_back({"Cargo.lock", std::move(*lock)});
  return files;
}

TrustedPublisher CargoRegistry::trusted_publishing(std::string_view package, std::string_view owner,
                                                   std::string_view repository, std::string_view workflow_file,
                                                   bool) const {
  // The page and the values are the same whether or not the crate exists:
  // the registry only takes a trusted publisher for a crate it already has.
  TrustedPublisher publisher;
  publisher.settings_url = "https://" + std::string(settings::cargo_registry_host) + "/crates/" +
                           std::string(package) + "/settings";
  publisher.values = {
      {"Publisher", "GitHub"},
      {"Repository owner", std::string(owner)},
      {"Repository name", std::string(repository)},
      {"Workflow filename", std::string(workflow_file)},
      {"Environment name", "(leave empty)"},
  };
  publisher.instructions = "Sign in to " + std::string(settings::cargo_registry_host) +
                           ", open the crate's Settings page, choose \"Add\" under Trusted Publishing, enter the "
                           "values exactly, then click Save.";
  publisher.needs_existing_package = true;
  return publisher;
}

}  // namespace kest
