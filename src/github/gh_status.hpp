#pragma once
// The GitHub accounts that `gh` holds, as `gh auth status` reports them. Only
// account data is asked for: no token is requested, read or kept.

#include <optional>
#include <string>
#include <vector>

#include "log/log.hpp"
#include "output/error.hpp"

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
// each host's accounts in gh's order). When gh is not installed, or its
// output cannot be read, there are no accounts; a gh that is there but
// cannot start (or that a signal stopped) gives the runner's error: no
// answer, which is not "no account".
Result<std::vector<GhHost>> gh_accounts(const Logger& logger);

// gh_accounts, never failing: no accounts where it has no answer either,
// for a caller that has reported gh's own problem already.
std::vector<GhHost> gh_auth_status(const Logger& logger);

}  // namespace kest
