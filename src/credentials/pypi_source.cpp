// Where an upload credential for the Python package index comes from; the
// publish commands choose their upload tool by it.

#include <filesystem>

#include "credentials/config_file.hpp"
#include "credentials/credentials.hpp"
#include "platform/env.hpp"
#include "platform/path_text.hpp"
#include "settings.hpp"
#include "text/toml_text.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

// uv's credential store: APPDATA when set, else its POSIX data folder.
std::optional<fs::path> uv_credentials_file() {
  fs::path base;
  if (auto appdata = env_nonempty("APPDATA")) {
    base = path_from_utf8(*appdata);
  } else if (auto data = env_nonempty("XDG_DATA_HOME")) {
    base = path_from_utf8(*data);
  } else if (auto home = env_nonempty("HOME")) {
    base = path_from_utf8(*home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / "uv" / "credentials" / "credentials.toml";
}

// A "service = ..." line that names the upload host (in its value, not in a
// comment after it).
bool uv_store_names_upload_host(std::string_view text) {
  TomlLineReader reader(text);
  while (const auto line = reader.next()) {
    const auto value = toml_key_value(line->code, "service");
    if (value && value->find(settings::pypi_upload_host) != std::string_view::npos) return true;
  }
  return false;
}

// .pypirc is an INI file, where "password: ..." is as good as
// "password = ...": the upload tool that reads it takes either.
bool pypirc_has_password(std::string_view text) { return config_has_key(text, "pypi", "password", "=:"); }

}  // namespace

std::optional<std::string> pypi_credential_source() {
  if (env_nonempty("UV_PUBLISH_TOKEN")) return "env:UV_PUBLISH_TOKEN";
  if (env_nonempty("UV_PUBLISH_PASSWORD")) return "env:UV_PUBLISH_PASSWORD";
  if (auto store = uv_credentials_file()) {
    if (auto text = config_file_text(*store); text && uv_store_names_upload_host(*text)) return "uv auth login";
  }
  if (env_nonempty("TWINE_PASSWORD")) return "env:TWINE_PASSWORD";
  if (auto profile = user_profile_dir()) {
    if (auto text = config_file_text(*profile / ".pypirc"); text && pypirc_has_password(*text)) return ".pypirc";
  }
  return std::nullopt;
}

LoginState pypi_credential_state() {
  if (auto source = pypi_credential_source()) return {.logged_in = true, .source = std::move(source), .note = {}};
  return {.logged_in = false,
          .source = {},
          .note = "no local PyPI credential; `kest login pypi` stores one with `uv auth login`, but trusted "
                  "publishing from CI is recommended and works even before the first release (pending publisher)"};
}

}  // namespace kest
