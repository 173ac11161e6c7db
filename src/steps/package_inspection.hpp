#pragma once
// What the registry's packer would upload, looked at before anything goes
// public: the file list, files that do not belong in a package, possible
// secrets in the package's files, and the registry's own publish dry run.
// `kest inspect` runs it on its own; commit, create-repo, release and publish
// run it before they act and pass its error on unchanged.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "output/error.hpp"
#include "plan/plan.hpp"
#include "registry/registry.hpp"
#include "registry/registry_dirs.hpp"
#include "steps/step_context.hpp"
#include "util/json.hpp"

namespace kest {

// Why a package file does not belong in a package, or none. `path` is
// relative to `folder` with "/" separators; the size rule reads the file's
// metadata (links followed).
std::optional<std::string> inspect_exclude_reason(std::string_view path, const std::filesystem::path& folder);

// The next entry of the packer's listing, at or after `pos`, that names
// something under `folder` other than a folder (links followed): a regular
// file, or anything the scan then names as not scanned (a file that cannot
// be looked at, a name that cannot be joined to the folder here); `pos`
// moves past it. None at the end. A name the packer adds by itself (`pack_extras`) counts only when
// the project has its own file of that name: then that file is what gets
// packed and it is scanned like any other; a generated one is not in the
// folder and is passed over like every missing path.
std::optional<std::string> inspect_next_package_file(std::span<const std::string> listing, std::size_t& pos,
                                                     const std::filesystem::path& folder);

// The next package file, at or after `pos`, that has an exclude reason, as
// {"file", "reason"}; `pos` moves past it. None at the end.
std::optional<Json> inspect_next_junk_entry(std::span<const std::string> package_files, std::size_t& pos,
                                            const std::filesystem::path& folder);

// The packer's side of the inspection, without the dry run: {"files",
// "file_count", "junk", "scan_skipped"}. The listed files are scanned in the
// project folder; a registry whose packer takes files or values from
// elsewhere (inspect_pack) then packs the package into a private folder, and
// the archive's members are scanned as the publish scans what it uploads.
// `scan_skipped` lists what the secret scan could not read line by line
// ({"file", "reason"}), a listed file missing from the folder included, so
// that none passes unseen. E_CHECK_FAILED when the packer cannot list or pack
// the package; E_SECRETS_FOUND {findings, files} when the scan finds anything.
Result<Json> inspect_package_files(const Registry& registry, const std::filesystem::path& folder,
                                   const StepContext& ctx);

// The whole inspection: inspect_package_files, then the registry's dry-run
// commands in order, whose display texts become {"dry_run": {"ok": true,
// "cmds": [...]}}. A registry whose dry run lists the package's files
// (dry_run_lists_files) runs it first and the file list is taken from its
// answer; the packer runs only when the dry run fails or its answer holds no
// list. The answers are the same on both roads: secrets found in the files
// come before any verdict of the dry run. A failed dry run is E_CHECK_FAILED unless the registry
// already lists the manifest's version (asked only then): a registry may
// refuse the dry run of a published version, which says nothing about the
// package, and "dry_run" then also holds a "note" saying so. The registry's
// temporary folders are made private before the pack and the dry run and
// removed after each, also when it fails.
Result<Json> inspect_package(const Registry& registry, const std::filesystem::path& folder, const StepContext& ctx);

// The inspection's actions as a plan shows them, in the order
// inspect_package runs them: where the dry run lists the package's files,
// the dry run first, then the packer as the fallback it is; else the packer,
// the pack of the package when the inspection scans it, the secret scan and
// the dry run. Runs nothing.
std::vector<Action> inspect_plan_actions(const Registry& registry, const std::filesystem::path& folder);

// The registry's dry run that a public step's plan made its condition (the
// plan context's `registry_dry_run` is true): the whole inspection again,
// right before the step acts. Nothing when the plan has none.
Result<void> inspect_package_if_planned(const Registry& registry, const Json& plan_context, const StepContext& ctx);

}  // namespace kest
