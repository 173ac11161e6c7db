// Whether an npm publishing credential is present, offline.

#include "credentials/config_file.hpp"
#include "credentials/credentials.hpp"
#include "platform/env.hpp"
#include "settings.hpp"
#include "text/toml_text.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

// The registry's host (with its port, if any), as .npmrc keys name it.
std::string_view npm_registry_host() {
  std::string_view base = settings::npm_registry_base;
  if (const auto scheme = base.find("://"); scheme != std::string_view::npos) base.remove_prefix(scheme + 3);
  return base.substr(0, base.find('/'));
}

// Only the key is looked at; the token after it is never read.
bool npmrc_has_auth_token(std::string_view text) {
  const std::string key = "//" + std::string(npm_registry_host()) + "/:_authToken";
  for (const auto line : toml_lines(text))
    if (trim_start_view(line).starts_with(key)) return true;
  return false;
}

}  // namespace

LoginState npm_credential_state() {
  if (env_nonempty("NODE_AUTH_TOKEN")) return {.logged_in = true, .source = "env:NODE_AUTH_TOKEN", .note = {}};
  if (env_nonempty("NPM_TOKEN")) return {.logged_in = true, .source = "env:NPM_TOKEN", .note = {}};
  if (auto profile = user_profile_dir()) {
    if (auto text = config_file_text(*profile / ".npmrc"); text && npmrc_has_auth_token(*text))
      return {.logged_in = true, .source = ".npmrc", .note = {}};
  }
  return {.logged_in = false,
          .source = {},
          .note = "no npm credential found; run `npm login` yourself, or publish with trusted publishing from CI"};
}

}  // namespace kest
