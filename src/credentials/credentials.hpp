#pragma once
// Offline detection of registry credentials and login state. Only the
// presence of a credential counts: a variable that is set and not empty, a
// configuration file that holds a key name. Token values are never read into
// a result, a log line or an error.

#include <optional>
#include <string>
#include <string_view>

#include "credentials/login_state.hpp"
#include "log/log.hpp"
#include "output/error.hpp"

namespace kest {

// The target of the login step.
enum class LoginTool { Gh, Npm, Cargo, Pypi };

// E_INPUT when absent or unknown; the text is compared in ASCII lower case.
Result<LoginTool> login_parse_tool(const std::optional<std::string>& tool);

// Whether the tool is logged in and where that comes from; never a note.
// gh_accounts' error when gh is there but gives no answer.
Result<LoginState> login_status(LoginTool tool, const Logger& logger);

// The registries' credential_state operations.
LoginState npm_credential_state();
LoginState cargo_credential_state();
LoginState pypi_credential_state();

// Where a Python package index upload credential comes from ("env:...",
// "uv auth login", ".pypirc"), or none.
std::optional<std::string> pypi_credential_source();

// A line-based test, not a TOML parser: does a key line of `section` begin
// with `key`, optional white space and "="? Lines are read by
// TomlLineReader (comments cut, lines inside multi-line strings skipped);
// every header occurrence counts.
bool toml_has_key(std::string_view text, std::string_view section, std::string_view key);

}  // namespace kest
