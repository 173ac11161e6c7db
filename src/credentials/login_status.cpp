// Whether the login step's tool is already logged in, and where from.

#include "credentials/credentials.hpp"
#include "github/gh_status.hpp"

namespace kest {

namespace {

// The first account that is both active and in state "success" decides. An empty list, which
// gh_accounts also gives when gh is not installed, means logged out and not an error.
Result<LoginState> gh_login_state(const Logger& logger) {
  KEST_TRY_LET(accounts, gh_accounts(logger));
  for (const GhHost& account : *accounts)
    if (account.active && account.state == "success")
      return LoginState{.logged_in = true, .source = "gh: " + account.login, .note = {}};
  return LoginState{};
}

// Drops the hint but keeps `source`, which can be set even when `logged_in` is false.
LoginState without_note(LoginState state) {
  state.note.reset();
  return state;
}

}  // namespace

Result<LoginState> login_status(LoginTool tool, const Logger& logger) {
  switch (tool) {
    case LoginTool::Gh:
      return gh_login_state(logger);
    case LoginTool::Npm:
      return without_note(npm_credential_state());
    case LoginTool::Cargo:
      return without_note(cargo_credential_state());
    case LoginTool::Pypi: {
      auto source = pypi_credential_source();
      // Braced initializers run left to right, so `source` is tested before it is moved from.
      return LoginState{.logged_in = source.has_value(), .source = std::move(source), .note = {}};
    }
  }
  return LoginState{};
}

}  // namespace kest
