// Rust crate registry: the tool probe and the quality checks.

#include <chrono>

#include "registry/cargo/cargo_registry.hpp"

namespace kest {

namespace {

// A check may compile the whole crate and its dependencies from scratch.
constexpr std::chrono::seconds CHECK_TIMEOUT{1800};

Check check(std::string name, std::vector<std::string> args, const std::filesystem::path& folder) {
  return {std::move(name), cmd_with_timeout(cmd_with_cwd(cmd_new("cargo", std::move(args)), folder), CHECK_TIMEOUT)};
}

}  // namespace

std::vector<ToolProbe> CargoRegistry::tool_probes() const { return {{"cargo", cmd_new("cargo", {"--version"})}}; }

std::vector<Check> CargoRegistry::checks(const std::filesystem::path& folder) const {
  return {
      check("lint", {"clippy", "--all-targets", "--", "-D", "warnings"}, folder),
      check("build", {"build", "--all-targets"}, folder),
      check("test", {"test"}, folder),
  };
}

}  // namespace kest
