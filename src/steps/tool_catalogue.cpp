/*
 * Resolves the name a person types for a tool to a row of a fixed table: it is lower-cased,
 * replaced if it is an alias, then compared with the rows' names. A missing or unknown name gives
 * an E_INPUT error that lists the supported names.
 */
#include "steps/tool_catalogue.hpp"

#include <utility>

#include "settings.hpp"
#include "util/utf8.hpp"

namespace kest {

const std::array<ToolCatalogueEntry, 4> TOOL_CATALOGUE = {{
    {"gh", "gh", "GitHub.cli", "gh", settings::gh_download_page},
    {"git", "git", "Git.Git", "git", settings::git_download_page},
    {"node", "node", "OpenJS.NodeJS.LTS", "node", settings::node_download_page},
    {"uv", "uv", "astral-sh.uv", "uv", settings::uv_download_page},
}};

namespace {

// Keys must be lower case, since the lookup lowers the name first: `NodeJS` becomes `nodejs`, then
// `node`. A target must be the `name` of a catalogue row, or the alias ends in the unknown-tool
// error.
constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
    {"npm", "node"},
    {"nodejs", "node"},
    {"github", "gh"},
    {"github-cli", "gh"},
};

std::string supported_names() {
  std::string out;
  for (const auto& entry : TOOL_CATALOGUE) {
    if (!out.empty()) out += ", ";
    out += entry.name;
  }
  return out;
}

}  // namespace

Result<ToolCatalogueEntry> tool_catalogue_lookup(const std::optional<std::string>& tool) {
  if (!tool) return StepError(ErrorCode::E_INPUT, "name the tool to install: " + supported_names());
  std::string name = ascii_lower(*tool);
  for (const auto& [alias, target] : kAliases)
    if (name == alias) name = target;
  for (const auto& entry : TOOL_CATALOGUE)
    if (entry.name == name) return entry;
  return StepError(ErrorCode::E_INPUT, "unknown tool `" + *tool + "`; supported: " + supported_names());
}

}  // namespace kest
