#pragma once
// Real npm in tests: offline, quiet, and with its cache inside the sandbox,
// so a run neither reaches the network nor touches the machine's own cache.

#include "support/sandbox.hpp"

namespace kest::test {

inline void use_offline_npm(Sandbox& box) {
  box.set_env("npm_config_offline", "true");
  box.set_env("npm_config_audit", "false");
  box.set_env("npm_config_fund", "false");
  box.set_env("npm_config_update_notifier", "false");
  box.set_env("npm_config_cache", (box.root() / "npm-cache").string());
  box.set_env("npm_config_userconfig", (box.root() / "npmrc").string());
}

}  // namespace kest::test
