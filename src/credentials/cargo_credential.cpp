// Whether a Rust crate registry credential is present, offline.

#include <filesystem>

#include "credentials/config_file.hpp"
#include "credentials/credentials.hpp"
#include "platform/env.hpp"
#include "platform/path_text.hpp"
#include "settings.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

// cargo reads the newer name first.
constexpr const char* kCredentialFiles[] = {"credentials.toml", "credentials"};

std::optional<fs::path> cargo_home() {
  if (auto home = env_nonempty("CARGO_HOME")) return path_from_utf8(*home);
  if (auto profile = user_profile_dir()) return *profile / ".cargo";
  return std::nullopt;
}

}  // namespace

LoginState cargo_credential_state() {
  if (env_nonempty("CARGO_REGISTRY_TOKEN"))
    return {.logged_in = true, .source = "env:CARGO_REGISTRY_TOKEN", .note = {}};
  const auto home = cargo_home();
  if (!home) return {.logged_in = false, .source = {}, .note = "cannot locate CARGO_HOME"};
  for (const char* name : kCredentialFiles) {
    if (auto text = config_file_text(*home / name); text && toml_has_key(*text, "registry", "token"))
      return {.logged_in = true, .source = name, .note = {}};
  }
  // A provider keeps the token elsewhere (a keyring, a helper program), where
  // nothing can be read without running it.
  if (auto text = config_file_text(*home / "config.toml");
      text && toml_has_key(*text, "registry", "global-credential-providers"))
    return {.logged_in = false,
            .source = "credential-provider",
            .note = "a cargo credential provider is configured; its login state cannot be read offline"};
  return {.logged_in = false,
          .source = {},
          .note = "no " + std::string(settings::cargo_registry_host) +
                  " credential found; run `cargo login` yourself, or publish via trusted publishing from CI"};
}

}  // namespace kest
