#pragma once
// The command-line tools that install-tool can install, and the names a
// person may use for them.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "output/error.hpp"

namespace kest {

struct ToolCatalogueEntry {
  std::string_view name;
  std::string_view command;
  std::string_view winget_id;
  std::string_view homebrew_formula;
  std::string_view download_page;
};

extern const std::array<ToolCatalogueEntry, 4> TOOL_CATALOGUE;

// The entry named by `tool` (ASCII case ignored, aliases accepted); E_INPUT
// when none is given or the name is not in the catalogue.
Result<ToolCatalogueEntry> tool_catalogue_lookup(const std::optional<std::string>& tool);

}  // namespace kest
