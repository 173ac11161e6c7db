// The commands that check a release from the outside: install the published
// version, load it as a dependency, or build a source checkout, and start
// the executable obtained.

#include "registry/npm/npm_cmd.hpp"
#include "registry/npm/npm_manifest.hpp"
#include "registry/npm/npm_platform.hpp"
#include "registry/npm/npm_registry.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kSmokeTimeout{120};

std::string package_spec(std::string_view name, std::string_view version) {
  return std::string(name) + "@" + std::string(version);
}

// The text inside a single-quoted JavaScript string: the name is data there,
// so a quote or line break in it cannot end the string and become code.
std::string js_single_quoted_body(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The script that a package's "bin" names for `bin`, else the scaffold's
// own layout.
std::string bin_script(const fs::path& checkout, std::string_view bin) {
  const auto package = npm_read_package_json(checkout);
  if (package && package->is_object()) {
    const auto member = package->find("bin");
    if (member != package->end()) {
      if (member->is_string()) return member->get<std::string>();
      if (member->is_object()) {
        const auto script = member->find(std::string(bin));
        if (script != member->end() && script->is_string()) return script->get<std::string>();
      }
    }
  }
  return "bin/" + std::string(bin) + ".js";
}

}  // namespace

std::vector<Cmd> NpmRegistry::verify_install_cmds(std::string_view name, std::string_view version,
                                                  const fs::path& root) const {
  return {npm_cmd({"install", "--prefix", npm_path_arg(root), "--no-audit", "--no-fund", "--no-save",
                   package_spec(name, version)},
                  root)};
}

Cmd NpmRegistry::installed_bin_cmd(const fs::path& root, std::string_view executable) const {
  return cmd_new(npm_path_arg(root / "node_modules" / ".bin" / npm_bin_launcher(executable)), {});
}

std::vector<Cmd> NpmRegistry::verify_smoke_cmds(std::string_view name, std::string_view version,
                                                const fs::path& root) const {
  const std::string quoted = js_single_quoted_body(name);
  const std::string import_line = "import('" + quoted + "').then(() => console.log('loaded " + quoted + "'))";
  return {
      npm_cmd({"init", "-y"}, root),
      npm_cmd({"install", "--no-audit", "--no-fund", package_spec(name, version)}, root),
      cmd_with_timeout(cmd_with_cwd(cmd_new("node", {"-e", import_line}), root), kSmokeTimeout),
  };
}

std::vector<Cmd> NpmRegistry::local_install_cmds(const fs::path& checkout) const {
  return {
      npm_cmd({"install", "--no-audit", "--no-fund"}, checkout),
      npm_cmd({"run", "build", "--if-present"}, checkout),
  };
}

Cmd NpmRegistry::local_bin_cmd(const fs::path& checkout, std::string_view executable) const {
  return cmd_new("node", {npm_path_arg(checkout / bin_script(checkout, executable))});
}

}  // namespace kest
