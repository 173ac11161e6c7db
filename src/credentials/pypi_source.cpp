// Where an upload credential for the Python package index comes from; the
// publish commands choose their upload tool by it.

#include <filesystem>

#include "credentials/credentials.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "project/toml_text.hpp"
#include "settings.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

// The text of a file, or none when it cannot be read as UTF-8 text.
std::optional<std::string> read_text(const fs::path& path) {
  std::string text;
  if (read_file(path, text) || !utf8_valid(text)) return std::nullopt;
  return text;
}

// uv's credential store: APPDATA when set, else its POSIX data folder.
std::optional<fs::path> uv_credentials_file() {
  fs::path base;
  if (auto appdata = env_nonempty("APPDATA")) {
    base = *appdata;
  } else if (auto data = env_nonempty("XDG_DATA_HOME")) {
    base = *data;
  } else if (auto home = env_nonempty("HOME")) {
    base = fs::path(*home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / "uv" / "credentials" / "credentials.toml";
}

// A "service = ..." line that names the upload host.
bool uv_store_names_upload_host(std::string_view text) {
  for (const auto line : toml_lines(text)) {
    const auto value = toml_key_value(trim_start_view(line), "service");
    if (value && value->find(settings::pypi_upload_host) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool toml_has_key(std::string_view text, std::string_view section, std::string_view key) {
  std::optional<std::string_view> current;
  for (const auto raw : toml_lines(text)) {
    const auto line = trim_view(raw);
    if (line.starts_with("[")) {
      current = toml_section_name(line);
      continue;
    }
    if (current == section && toml_key_value(line, key)) return true;
  }
  return false;
}

std::optional<std::string> pypi_credential_source() {
  if (env_nonempty("UV_PUBLISH_TOKEN")) return "env:UV_PUBLISH_TOKEN";
  if (env_nonempty("UV_PUBLISH_PASSWORD")) return "env:UV_PUBLISH_PASSWORD";
  if (auto store = uv_credentials_file()) {
    if (auto text = read_text(*store); text && uv_store_names_upload_host(*text)) return "uv auth login";
  }
  if (env_nonempty("TWINE_PASSWORD")) return "env:TWINE_PASSWORD";
  if (auto profile = user_profile_dir()) {
    if (auto text = read_text(*profile / ".pypirc"); text && toml_has_key(*text, "pypi", "password")) return ".pypirc";
  }
  return std::nullopt;
}

}  // namespace kest
