// The version probes and quality checks of an npm project.

#include "registry/npm/npm_cmd.hpp"
#include "registry/npm/npm_platform.hpp"
#include "registry/npm/npm_registry.hpp"

namespace kest {

std::vector<ToolProbe> NpmRegistry::tool_probes() const {
  return {
      {"node", cmd_new("node", {"--version"})},
      {"npm", cmd_new(npm_program(), {"--version"})},
  };
}

std::vector<Check> NpmRegistry::checks(const std::filesystem::path& folder) const {
  // A project without a script simply skips it.
  return {
      {"install", npm_cmd({"install", "--no-audit", "--no-fund"}, folder)},
      {"lint", npm_cmd({"run", "lint", "--if-present"}, folder)},
      {"typecheck", npm_cmd({"run", "typecheck", "--if-present"}, folder)},
      {"build", npm_cmd({"run", "build", "--if-present"}, folder)},
      {"test", npm_cmd({"run", "test", "--if-present"}, folder)},
  };
}

}  // namespace kest
