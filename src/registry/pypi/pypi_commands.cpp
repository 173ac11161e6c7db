// Every command that the steps run for the Python package index: the version
// probe, the quality checks, the package listing shown in plans, the dry run
// and the publish, the installs that verify a release and the local install.
// They are only built here.

#include "registry/pypi/pypi_commands.hpp"

#include <chrono>

#include "credentials/credentials.hpp"
#include "registry/pypi/pypi_index.hpp"
#include "registry/pypi/pypi_names.hpp"
#include "registry/pypi/pypi_paths.hpp"
#include "registry/pypi/pypi_registry.hpp"
#include "registry/rate_limit.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

// Checks, builds, uploads, environment creations and installs.
constexpr std::chrono::seconds kLongRun{1800};

// Upload credentials that `twine` reads; every other source is uv's own.
constexpr std::string_view kTwineSources[] = {".pypirc", "env:TWINE_PASSWORD"};

// Folders that the lint check does not compile.
constexpr std::string_view kLintExclude = R"((\.venv|build|dist))";

Cmd uv(std::vector<std::string> args, const fs::path& cwd) {
  return cmd_with_timeout(cmd_with_cwd(cmd_new("uv", std::move(args)), cwd), kLongRun);
}

// The files that a build wrote into `folder`, as the upload tools take them.
std::string upload_glob(const fs::path& folder) { return utf8_lossy(folder.generic_string()) + "/*"; }

bool uploads_with_twine() {
  const auto source = pypi_credential_source();
  if (!source) return false;
  for (const auto name : kTwineSources)
    if (*source == name) return true;
  return false;
}

// Python code that fails the smoke test with a clear message: a module name
// that is not a Python identifier path never becomes part of an import
// statement. The name reaches the interpreter only as an argument.
constexpr std::string_view kRefuseModule =
    "import sys; sys.exit('cannot import module `' + sys.argv[1] + '`: not a valid Python module name')";

}  // namespace

Cmd pypi_sdist_build_cmd(const fs::path& dir, const std::string& out) {
  return uv({"build", "--sdist", "--out-dir", out}, dir);
}

Cmd pypi_sdist_list_cmd(const std::string& archive) { return cmd_new("tar", {"-tzf", archive}); }

std::vector<ToolProbe> PypiRegistry::tool_probes() const { return {{"uv", cmd_new("uv", {"--version"})}}; }

std::vector<Check> PypiRegistry::checks(const fs::path& folder) const {
  return {
      {"lint", uv({"run", "python", "-m", "compileall", "-q", "-x", std::string(kLintExclude), "."}, folder)},
      {"build", uv({"build"}, folder)},
      {"test", uv({"run", "python", "-m", "unittest", "discover", "-s", "tests", "-t", "."}, folder)},
  };
}

std::vector<Cmd> PypiRegistry::pack_plan(const fs::path& folder) const {
  return {pypi_sdist_build_cmd(folder, "<temp>"), pypi_sdist_list_cmd("<temp>/<sdist>.tar.gz")};
}

std::span<const std::string_view> PypiRegistry::pack_extras() const {
  static constexpr std::string_view kExtras[] = {"PKG-INFO"};
  return kExtras;
}

std::vector<Cmd> PypiRegistry::dry_run_cmds(const fs::path& folder) const {
  const fs::path out = pypi_temp_dir(folder, "dry-run");
  return {
      uv({"build", "--out-dir", pypi_path_text(out)}, folder),
      uv({"publish", "--dry-run", "--trusted-publishing", "never", upload_glob(out)}, folder),
  };
}

std::vector<fs::path> PypiRegistry::temp_dirs(const fs::path& folder, std::string_view label) const {
  return {pypi_temp_dir(folder, "dry-run"), pypi_temp_dir(folder, label)};
}

std::vector<Cmd> PypiRegistry::publish_cmds(const fs::path& folder, std::string_view version, bool) const {
  const fs::path out = pypi_temp_dir(folder, version);
  std::vector<Cmd> cmds = {uv({"build", "--out-dir", pypi_path_text(out)}, folder)};
  if (uploads_with_twine()) {
    cmds.push_back(uv({"tool", "run", "twine", "upload", "--non-interactive", upload_glob(out)}, folder));
  } else {
    cmds.push_back(uv({"publish", "--check-url", pypi_index_url("/simple/"), upload_glob(out)}, folder));
  }
  return cmds;
}

std::optional<UploadBuild> PypiRegistry::upload_build(const fs::path& folder, std::string_view version) const {
  // The build writes the source distribution and the wheel; the upload
  // takes every file of the folder.
  return UploadBuild{1, pypi_temp_dir(folder, version), std::nullopt, 0};
}

bool PypiRegistry::is_rate_limited(std::string_view output) const { return output_reports_rate_limit(output); }

std::vector<Cmd> PypiRegistry::verify_install_cmds(std::string_view name, std::string_view version,
                                                   const fs::path& root) const {
  const std::string venv = pypi_path_text(root / "venv");
  return {
      uv({"venv", venv}, root),
      cmd_with_virtual_env(uv({"pip", "install", std::string(name) + "==" + std::string(version)}, root), venv),
  };
}

Cmd PypiRegistry::installed_bin_cmd(const fs::path& root, std::string_view executable) const {
  return cmd_new(pypi_path_text(pypi_venv_exe(root / "venv", executable)), {});
}

std::vector<Cmd> PypiRegistry::verify_smoke_cmds(std::string_view name, std::string_view version,
                                                 const fs::path& root) const {
  std::vector<Cmd> cmds = verify_install_cmds(name, version, root);
  const std::string python = pypi_path_text(pypi_venv_exe(root / "venv", "python"));
  const std::string module = pypi_module_name(name);
  if (pypi_module_path_valid(module)) {
    cmds.push_back(
        cmd_with_cwd(cmd_new(python, {"-c", "import " + module + "; print('imported " + module + "')"}), root));
  } else {
    cmds.push_back(cmd_with_cwd(cmd_new(python, {"-c", std::string(kRefuseModule), module}), root));
  }
  return cmds;
}

std::vector<Cmd> PypiRegistry::local_install_cmds(const fs::path& checkout) const {
  const std::string venv = pypi_path_text(checkout / ".kest-venv");
  return {
      uv({"venv", venv}, checkout),
      cmd_with_virtual_env(uv({"pip", "install", "."}, checkout), venv),
  };
}

Cmd PypiRegistry::local_bin_cmd(const fs::path& checkout, std::string_view executable) const {
  return cmd_new(pypi_path_text(pypi_venv_exe(checkout / ".kest-venv", executable)), {});
}

}  // namespace kest
