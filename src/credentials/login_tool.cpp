// The login step's target, from the word the user gave.

#include "credentials/credentials.hpp"
#include "settings.hpp"
#include "redact/redact.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

// Replaces every dot, so "a.b.c" gives "a-b-c".
std::string dot_to_hyphen(std::string_view host) {
  std::string out(host);
  for (char& c : out)
    if (c == '.') c = '-';
  return out;
}

}  // namespace

Result<LoginTool> login_parse_tool(const std::optional<std::string>& tool) {
  if (!tool) return StepError(ErrorCode::E_INPUT, "name the tool to log in to: gh, npm, cargo or pypi");
  // Only letter case is evened out; the match below is on the whole word, so "NPM" is found but "
  // npm" or "npm2" is not.
  const std::string word = ascii_lower(*tool);
  const std::string cargo_host(settings::cargo_registry_host);
  // The pairs own their strings because dot_to_hyphen returns a temporary, which a view would
  // outlive. Several words may share one target, and the first equal name wins.
  const std::pair<std::string, LoginTool> names[] = {
      {"gh", LoginTool::Gh},
      {"github", LoginTool::Gh},
      {"npm", LoginTool::Npm},
      {"cargo", LoginTool::Cargo},
      {cargo_host, LoginTool::Cargo},
      {dot_to_hyphen(cargo_host), LoginTool::Cargo},
      {"pypi", LoginTool::Pypi},
      {"uv", LoginTool::Pypi},
  };
  for (const auto& [name, target] : names)
    if (word == name) return target;
  return StepError(ErrorCode::E_INPUT, "unknown tool `" + redact_ascii_lower(*tool) + "`; supported: gh, npm, cargo, pypi");
}

}  // namespace kest
