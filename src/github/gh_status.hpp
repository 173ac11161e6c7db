#pragma once
// The GitHub accounts that `gh` holds, as `gh auth status` reports them. Only
// account data is asked for: no token is requested, read or kept.

#include <optional>
#include <string>
#include <vector>

#include "log/log.hpp"

namespace kest {

// One account of one host.
struct GhHost {
  std::string state;                        // as gh reports it; "success" when usable
  bool active = false;                      // the active account of its host
  std::string host;
  std::string login;
  std::optional<std::string> token_source;  // where gh takes the token from
  std::vector<std::string> scopes;          // the token's scopes, in gh's order

  friend bool operator==(const GhHost&, const GhHost&) = default;
};

// Every account of every host (hosts in ascending byte order of their names,
// each host's accounts in gh's order). Never fails: when gh cannot be run or
// its output cannot be read, there are no accounts.
std::vector<GhHost> gh_auth_status(const Logger& logger);

}  // namespace kest
