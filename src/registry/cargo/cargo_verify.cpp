// Rust crate registry: the commands that check a release from the outside:
// install the published executable, use the published library as a
// dependency, or build a fresh clone.

#include <chrono>

#include "registry/cargo/cargo_platform.hpp"
#include "registry/cargo/cargo_registry.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

// An install or build compiles the crate and all its dependencies.
constexpr std::chrono::seconds kVerifyTimeout{1800};

Cmd cargo_verify_cmd(std::vector<std::string> args, const fs::path& folder) {
  return cmd_with_timeout(cmd_with_cwd(cmd_new("cargo", std::move(args)), folder), kVerifyTimeout);
}

// A path handed to cargo as an argument keeps its bytes: a replaced
// character would name another folder than the working folder.
std::string path_arg(const fs::path& path) { return path.string(); }

}  // namespace

std::vector<Cmd> CargoRegistry::verify_install_cmds(std::string_view name, std::string_view version,
                                                    const fs::path& root) const {
  return {cargo_verify_cmd(
      {"install", std::string(name), "--version", "=" + std::string(version), "--root", path_arg(root)}, root)};
}

Cmd CargoRegistry::installed_bin_cmd(const fs::path& root, std::string_view executable) const {
  return cmd_new(path_arg(root / "bin" / cargo_executable_file(executable)), {});
}

std::vector<Cmd> CargoRegistry::verify_smoke_cmds(std::string_view name, std::string_view version,
                                                  const fs::path& root) const {
  return {
      cargo_verify_cmd({"init", "--vcs", "none", "--name", "kest-verify-probe"}, root),
      cargo_verify_cmd({"add", std::string(name) + "@=" + std::string(version)}, root),
      cargo_verify_cmd({"build"}, root),
  };
}

std::vector<Cmd> CargoRegistry::local_install_cmds(const fs::path& checkout) const {
  return {cargo_verify_cmd({"build", "--release"}, checkout)};
}

Cmd CargoRegistry::local_bin_cmd(const fs::path& checkout, std::string_view executable) const {
  return cmd_new(path_arg(checkout / "target" / "release" / cargo_executable_file(executable)), {});
}

}  // namespace kest
