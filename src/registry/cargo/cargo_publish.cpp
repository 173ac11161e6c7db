// Rust crate registry: packing, dry-run and real publishing, and what a
// publish's output says.

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "proc/proc.hpp"
#include "registry/cargo/cargo_pack.hpp"
#include "registry/cargo/cargo_registry.hpp"
#include "registry/rate_limit.hpp"
#include "registry/registry_dirs.hpp"
#include "settings.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

// Packing and publishing may compile the whole crate and its dependencies.
constexpr std::chrono::seconds kPackTimeout{1800};

Cmd cargo_cmd(std::vector<std::string> args, const fs::path& folder) {
  return cmd_with_timeout(cmd_with_cwd(cmd_new("cargo", std::move(args)), folder), kPackTimeout);
}

// A path handed to cargo as an argument keeps its bytes: a replaced
// character would name another folder.
std::string path_arg(const fs::path& path) { return path.string(); }

// The private folder a pack for `label` (the version, or "" for the
// inspection) writes into, as cargo's target folder: cargo puts the archive
// into its "package" folder, beside a working copy of its own.
fs::path pack_dir(const fs::path& folder, std::string_view label) {
  return registry_temp_dir("cargo", folder, label.empty() ? "inspect" : label);
}

// The package as `cargo publish` packs it, without the build that checks it
// (the registry dry run builds it). Packing is deterministic: the same
// sources give the same bytes (fixed times and owners, files in order).
Cmd pack_cmd(const fs::path& folder, const fs::path& dir, bool allow_dirty) {
  std::vector<std::string> args = {"package", "--no-verify", "--target-dir", path_arg(dir)};
  if (allow_dirty) args.push_back("--allow-dirty");
  return cargo_cmd(std::move(args), folder);
}

// cargo's name for the archive of the project's crate at `version` (the
// manifest's own when empty). A manifest that cannot be read names no archive
// that cargo writes, and the scan then stops the step.
std::string crate_file(const CargoRegistry& cargo, const fs::path& folder, std::string_view version) {
  auto manifest = cargo.read_manifest(folder);
  if (!manifest) return "package.crate";
  return manifest->name + "-" + (version.empty() ? manifest->version : std::string(version)) + ".crate";
}

}  // namespace

std::vector<Cmd> CargoRegistry::pack_plan(const std::filesystem::path& folder) const {
  return {cargo_cmd({"package", "--list", "--allow-dirty"}, folder)};
}

std::vector<std::string> cargo_pack_listing(std::string_view output) {
  std::vector<std::string> paths;
  while (!output.empty()) {
    const std::size_t nl = output.find('\n');
    std::string line(trim_view(output.substr(0, nl)));
    if (!line.empty()) {
      // Only where "\" separates folders; on POSIX it is part of a file
      // name, and a rewritten name would be missed by the secret scan.
      if constexpr (std::filesystem::path::preferred_separator == '\\')
        std::replace(line.begin(), line.end(), '\\', '/');
      paths.push_back(std::move(line));
    }
    if (nl == std::string_view::npos) break;
    output.remove_prefix(nl + 1);
  }
  return paths;
}

Result<std::vector<std::string>> CargoRegistry::pack_list(const std::filesystem::path& folder,
                                                          const Logger& logger) const {
  const Cmd pack = pack_plan(folder).front();
  KEST_TRY_LET(run, proc_run_checked(pack, logger));
  KEST_TRY(proc_require_whole_stdout(pack, *run));
  // In cargo's own order: the listing is shown as cargo printed it.
  return cargo_pack_listing(run->stdout_text);
}

std::span<const std::string_view> CargoRegistry::pack_extras() const {
  static constexpr std::string_view kExtras[] = {"Cargo.toml.orig", ".cargo_vcs_info.json", "Cargo.lock"};
  return kExtras;
}

std::vector<Cmd> CargoRegistry::dry_run_cmds(const std::filesystem::path& folder) const {
  return {cargo_cmd({"publish", "--dry-run", "--allow-dirty"}, folder)};
}

std::vector<fs::path> CargoRegistry::temp_dirs(const fs::path& folder, std::string_view label) const {
  return {pack_dir(folder, label)};
}

std::optional<InspectPack> CargoRegistry::inspect_pack(const fs::path& folder) const {
  const fs::path dir = pack_dir(folder, "");
  return InspectPack{{pack_cmd(folder, dir, true)}, dir / "package", crate_file(*this, folder, "")};
}

// The crate is packed into the tool's own folder and scanned there; `cargo
// publish` then packs the same sources again, into the same bytes, and
// uploads them (it cannot be handed an archive).
std::vector<Cmd> CargoRegistry::publish_cmds(const fs::path& folder, std::string_view version,
                                             bool allow_dirty) const {
  std::vector<std::string> args = {"publish"};
  if (allow_dirty) args.push_back("--allow-dirty");
  return {pack_cmd(folder, pack_dir(folder, version), allow_dirty), cargo_cmd(std::move(args), folder)};
}

std::optional<UploadBuild> CargoRegistry::upload_build(const fs::path& folder, std::string_view version) const {
  return UploadBuild{1, pack_dir(folder, version) / "package", crate_file(*this, folder, version), 0};
}

bool CargoRegistry::is_rate_limited(std::string_view output) const {
  // The registry's own refusal of too many new crates comes without a status.
  return output_reports_rate_limit(output) || contains(ascii_lower(output), "published too many");
}

std::string CargoRegistry::version_url(std::string_view name, std::string_view version) const {
  std::string url = "https://";
  url += settings::cargo_registry_host;
  url += "/crates/";
  url += name;
  url += "/";
  url += version;
  return url;
}

}  // namespace kest
