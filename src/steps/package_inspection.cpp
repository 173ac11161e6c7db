#include "steps/package_inspection.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "platform/entry.hpp"
#include "platform/path_text.hpp"
#include "proc/proc.hpp"
#include "secrets/secrets.hpp"
#include "steps/packed_scan.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

struct FolderRule {
  std::string_view prefix;  // lower case, ending with "/"
  std::string_view reason;
};

// Judged on the lower-cased path: at its start or after any "/".
constexpr std::array<FolderRule, 6> kFolderRules = {{
    {"target/", "build output"},
    {"node_modules/", "installed dependencies"},
    {".idea/", "editor settings"},
    {".vscode/", "editor settings"},
    {".github/", "CI configuration; not needed in the package"},
    {".claude/", "local Claude Code settings"},
}};

constexpr std::array<std::string_view, 3> kOsMetadataNames = {"desktop.ini", ".ds_store", "thumbs.db"};
constexpr std::array<std::string_view, 4> kTemporaryEndings = {".log", ".tmp", ".swp", ".bak"};

constexpr std::uintmax_t kLargeFileBytes = 1048576;  // 1 MiB; a file of exactly this size passes

constexpr std::size_t kDryRunTailLines = 60;

// The purposes a plan gives the inspection's actions.
constexpr std::string_view kPlanListing = "list the files that would be published";
constexpr std::string_view kPlanDryRun = "registry dry run (builds the package, uploads nothing)";
constexpr std::string_view kPlanListingDryRun =
    "registry dry run (builds the package, uploads nothing); its answer lists the files that would be published";
constexpr std::string_view kPlanFallbackListing =
    "list the files that would be published, only when the dry run fails or its answer holds no whole file list";
constexpr std::string_view kPlanPack = "pack the package as the upload packs it, to scan what it holds";
constexpr const char* kPlanScan = "runs locally over that file list";
constexpr const char* kPlanScanWithPack = "runs locally over that file list and the packed package";

// Why a listed file was not scanned in the project folder.
constexpr std::string_view kNotInFolder = "not a file in the project folder";

bool under_folder(std::string_view lower_path, std::string_view prefix) {
  if (lower_path.starts_with(prefix)) return true;
  for (std::size_t slash = lower_path.find('/'); slash != std::string_view::npos;
       slash = lower_path.find('/', slash + 1)) {
    if (lower_path.substr(slash + 1).starts_with(prefix)) return true;
  }
  return false;
}

std::vector<std::string> all_package_files(std::span<const std::string> listing, const fs::path& folder) {
  std::vector<std::string> files;
  std::size_t pos = 0;
  while (auto file = inspect_next_package_file(listing, pos, folder)) files.push_back(std::move(*file));
  return files;
}

Json all_junk(std::span<const std::string> package_files, const fs::path& folder) {
  Json junk = Json::array();
  std::size_t pos = 0;
  while (auto entry = inspect_next_junk_entry(package_files, pos, folder)) junk.push_back(std::move(*entry));
  return junk;
}

Json string_array(const std::vector<std::string>& texts) {
  Json out = Json::array();
  for (const auto& text : texts) out.push_back(text);
  return out;
}

// Why a failed dry run says nothing about the package: the registry refuses
// a dry run of a version it already has (npm does), so after a publish every
// commit, and a release run again, would fail on it until the next bump.
// Asked only after a failure; a probe that cannot answer leaves the failure.
std::optional<std::string> refused_as_published(const Registry& registry, const fs::path& folder,
                                                const StepContext& ctx) {
  auto manifest = registry.read_manifest(folder);
  if (!manifest || !manifest->publishable) return std::nullopt;
  // The name goes into the probe's address.
  if (!registry_check_name(registry, manifest->name)) return std::nullopt;
  auto published = registry.version_published(manifest->name, manifest->version, ctx.logger);
  if (!published || !*published) return std::nullopt;
  return manifest->name + " " + manifest->version + " is already on " + std::string(registry.keyword()) +
         ", which refuses a dry run of a published version; bump the version before the next publish";
}

// What the dry-run commands did, judged only once the package's files have
// been looked at: a failure must not hide secrets in them.
struct DryRunRan {
  Json cmds = Json::array();             // display texts of the commands that passed, in order
  std::optional<StepError> not_started;  // its folders could not be made, or a command could not start
  std::optional<CmdOutput> failed;       // the run of the command that failed or timed out
  std::string failed_display;
  std::string last_stdout;  // of the last command, when every one passed
  bool last_stdout_cut = false;  // kest kept only its beginning and end
};

// Runs the dry-run commands in order, up to the first that fails, in the
// registry's temporary folders (made private first, removed after).
DryRunRan run_dry_run(const Registry& registry, const fs::path& folder, const StepContext& ctx) {
  DryRunRan ran;
  if (auto prepared = registry_prepare_dirs(registry, folder, ""); !prepared) {
    ran.not_started = std::move(prepared).error();
    return ran;
  }
  for (const Cmd& cmd : registry.dry_run_cmds(folder)) {
    auto out = proc_run(cmd, ctx.logger);
    if (!out) {
      ran.not_started = std::move(out).error();
      break;
    }
    if (!out->succeeded()) {
      ran.failed = std::move(*out);
      ran.failed_display = proc_display_command(cmd);
      break;
    }
    ran.cmds.push_back(proc_display_command(cmd));
    ran.last_stdout = std::move(out->stdout_text);
    ran.last_stdout_cut = out->stdout_cut;
  }
  registry_cleanup_dirs(registry, folder, "");
  return ran;
}

bool dry_run_passed(const DryRunRan& ran) { return !ran.not_started && !ran.failed; }

// The inspection with the dry run's verdict: {"ok": true, "cmds": the
// display texts}, with a "note" when the registry refused a version it
// already has; E_CHECK_FAILED {output, files, junk} for any other failure.
Result<Json> with_dry_run(const Registry& registry, const fs::path& folder, const StepContext& ctx, Json inspection,
                          DryRunRan ran) {
  if (ran.not_started) return std::move(*ran.not_started);
  if (ran.failed) {
    if (auto note = refused_as_published(registry, folder, ctx)) {
      ran.cmds.push_back(ran.failed_display);
      inspection["dry_run"] = Json{{"ok", true}, {"cmds", std::move(ran.cmds)}, {"note", std::move(*note)}};
      return inspection;
    }
    const CmdOutput& out = *ran.failed;
    std::string message = "registry dry run failed: " + ran.failed_display;
    if (auto refusal = registry.publish_refusal(out.stdout_text + "\n" + out.stderr_text))
      message += ": " + std::string(*refusal);
    return StepError(ErrorCode::E_CHECK_FAILED, std::move(message),
                     {{"output", proc_output_tail(out, kDryRunTailLines)},
                      {"files", inspection.at("files")},
                      {"junk", inspection.at("junk")}});
  }
  inspection["dry_run"] = Json{{"ok", true}, {"cmds", std::move(ran.cmds)}};
  return inspection;
}

StepError secrets_in_package(const FindingList& findings, const std::vector<std::string>& listing) {
  Json details{{"files", string_array(listing)}};
  secrets_findings_into(details, findings);
  return StepError(ErrorCode::E_SECRETS_FOUND, "possible secrets in files that would be published",
                   std::move(details));
}

bool is_pack_extra(const Registry& registry, std::string_view entry) {
  for (const auto extra : registry.pack_extras())
    if (entry == extra) return true;
  return false;
}

// The package's side of the inspection for a listing already in hand. A
// listed file that is not in the project folder (the packer takes it from
// elsewhere) is named among the files not scanned, unless the inspection
// scans the packed package, which holds it.
Result<Json> inspect_listing(const Registry& registry, const std::vector<std::string>& listing,
                             const fs::path& folder) {
  const std::vector<std::string> package_files = all_package_files(listing, folder);
  Json junk = all_junk(package_files, folder);

  ScanReport report = secrets_scan(folder, package_files);
  if (!report.findings.empty()) return secrets_in_package(report.findings, listing);
  if (!registry.inspect_pack(folder)) {
    std::size_t next = 0;
    for (const std::string& entry : listing) {
      const bool in_folder = next < package_files.size() && package_files[next] == entry;
      if (in_folder) ++next;
      else if (!is_pack_extra(registry, entry))
        report.skipped.push_back(Json{{"file", entry}, {"reason", std::string(kNotInFolder)}});
    }
  }
  return Json{{"files", string_array(listing)},
              {"file_count", listing.size()},
              {"junk", std::move(junk)},
              {"scan_skipped", std::move(report.skipped)}};
}

// The member's path without the archive's name and the one folder that a
// package archive keeps its files in ("demo-0.1.0.crate/demo-0.1.0/src/a.rs"
// gives "src/a.rs").
std::string_view member_path(std::string_view name, std::string_view archive) {
  name.remove_prefix(std::min(name.size(), archive.size() + 1));
  const std::size_t slash = name.find('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The package packed as the upload packs it, scanned member by member:
// possible secrets fail the inspection as in the listed files; members the
// scan could not read join `scan_skipped`, unless the same file of the
// folder is named there already.
Result<void> scan_packed_package(const Registry& registry, const fs::path& folder, const StepContext& ctx,
                                 Json& inspection, const std::vector<std::string>& listing) {
  const auto pack = registry.inspect_pack(folder);
  if (!pack) return {};
  KEST_TRY(registry_prepare_dirs(registry, folder, ""));
  auto scanned = [&]() -> Result<std::optional<ScanReport>> {
    for (const Cmd& cmd : pack->cmds) {
      auto ran = proc_run_checked(cmd, ctx.logger);
      if (!ran) {
        StepError& failure = ran.error();
        return StepError(ErrorCode::E_CHECK_FAILED, "could not pack the package: " + failure.message,
                         failure.details ? std::move(*failure.details) : Json(nullptr));
      }
    }
    return scan_packed_archive(pack->dir, pack->archive);
  }();
  registry_cleanup_dirs(registry, folder, "");
  if (!scanned) return std::move(scanned).error();
  if (!*scanned) {
    return StepError(ErrorCode::E_CHECK_FAILED, "the packer wrote no " + utf8_lossy(pack->archive) +
                                                    ", so what it packs cannot be scanned");
  }
  const ScanReport& report = **scanned;
  if (!report.findings.empty()) return secrets_in_package(report.findings, listing);
  Json& skipped = inspection["scan_skipped"];
  std::vector<std::string> named;
  for (const Json& entry : skipped) named.push_back(entry.value("file", std::string()));
  for (const Json& entry : report.skipped) {
    const std::string file = entry.value("file", std::string());
    if (std::find(named.begin(), named.end(), member_path(file, pack->archive)) == named.end())
      skipped.push_back(entry);
  }
  return {};
}

// The listing's inspection and the scan of the packed package.
Result<Json> inspect_files(const Registry& registry, const std::vector<std::string>& listing, const fs::path& folder,
                           const StepContext& ctx) {
  KEST_TRY_LET(inspection, inspect_listing(registry, listing, folder));
  KEST_TRY(scan_packed_package(registry, folder, ctx, *inspection, listing));
  return std::move(*inspection);
}

}  // namespace

std::optional<std::string> inspect_exclude_reason(std::string_view path, const fs::path& folder) {
  if (auto kind = secrets_sensitive_file_kind(path)) return "sensitive file (" + std::string(*kind) + ")";

  const std::string lower = ascii_lower(path);
  for (const auto& rule : kFolderRules)
    if (under_folder(lower, rule.prefix)) return std::string(rule.reason);

  const std::size_t slash = lower.rfind('/');
  const std::string_view name = slash == std::string::npos ? std::string_view(lower) : std::string_view(lower).substr(slash + 1);
  for (const auto os_name : kOsMetadataNames)
    if (name == os_name) return "OS metadata";
  for (const auto ending : kTemporaryEndings)
    if (name.ends_with(ending)) return "temporary or log file";
  if (name.ends_with('~')) return "temporary or log file";

  const auto joined = path_beneath(folder, path);
  const EntryFollowed entry = joined ? entry_followed(*joined) : EntryFollowed{};
  if (entry.kind == EntryKind::file && entry.size > kLargeFileBytes)
    return "large file (" + std::to_string(entry.size / 1024) + " KiB)";
  return std::nullopt;
}

std::optional<std::string> inspect_next_package_file(std::span<const std::string> listing, std::size_t& pos,
                                                     const fs::path& folder) {
  while (pos < listing.size()) {
    const std::string& entry = listing[pos++];
    // Only what is gone or a folder is no package file: anything else the
    // packer listed stays, and the scan names what it cannot read (also a
    // name that cannot be joined to the folder here).
    const auto joined = path_beneath(folder, entry);
    const EntryKind kind = joined ? entry_followed(*joined).kind : EntryKind::other;
    if (kind != EntryKind::missing && kind != EntryKind::folder) return entry;
  }
  return std::nullopt;
}

std::optional<Json> inspect_next_junk_entry(std::span<const std::string> package_files, std::size_t& pos,
                                            const fs::path& folder) {
  while (pos < package_files.size()) {
    const std::string& file = package_files[pos++];
    if (auto reason = inspect_exclude_reason(file, folder)) return Json{{"file", file}, {"reason", std::move(*reason)}};
  }
  return std::nullopt;
}

Result<Json> inspect_package_files(const Registry& registry, const fs::path& folder, const StepContext& ctx) {
  auto listed = registry.pack_list(folder, ctx.logger);
  if (!listed) {
    StepError& failure = listed.error();
    return StepError(ErrorCode::E_CHECK_FAILED, "could not list package files: " + failure.message,
                     failure.details ? std::move(*failure.details) : Json(nullptr));
  }
  return inspect_files(registry, *listed, folder, ctx);
}

Result<Json> inspect_package(const Registry& registry, const fs::path& folder, const StepContext& ctx) {
  if (!registry.dry_run_lists_files()) {
    KEST_TRY_LET(inspection, inspect_package_files(registry, folder, ctx));
    return with_dry_run(registry, folder, ctx, std::move(*inspection), run_dry_run(registry, folder, ctx));
  }
  // The dry run packs the package anyway and lists what it packed: its list
  // is taken, and the packer runs only when the dry run refused or its
  // answer cannot be read (a cut answer may lack files, so it is never
  // read). Its verdict still comes after the secret scan.
  DryRunRan ran = run_dry_run(registry, folder, ctx);
  std::optional<std::vector<std::string>> listing;
  if (dry_run_passed(ran) && !ran.last_stdout_cut) listing = registry.dry_run_listing(ran.last_stdout);
  auto inspection = listing ? inspect_files(registry, *listing, folder, ctx) : inspect_package_files(registry, folder, ctx);
  if (!inspection) return inspection;
  return with_dry_run(registry, folder, ctx, std::move(*inspection), std::move(ran));
}

std::vector<Action> inspect_plan_actions(const Registry& registry, const fs::path& folder) {
  std::vector<Action> actions;
  const auto push = [&](const std::vector<Cmd>& cmds, std::string_view purpose) {
    for (const auto& cmd : cmds) actions.push_back(RunAction{proc_display_command(cmd), std::string(purpose)});
  };
  const bool listed_by_dry_run = registry.dry_run_lists_files();
  if (listed_by_dry_run) {
    push(registry.dry_run_cmds(folder), kPlanListingDryRun);
    push(registry.pack_plan(folder), kPlanFallbackListing);
  } else {
    push(registry.pack_plan(folder), kPlanListing);
  }
  const auto pack = registry.inspect_pack(folder);
  if (pack) push(pack->cmds, kPlanPack);
  actions.push_back(action_skip("secret scan", pack ? kPlanScanWithPack : kPlanScan));
  if (!listed_by_dry_run) push(registry.dry_run_cmds(folder), kPlanDryRun);
  return actions;
}

Result<void> inspect_package_if_planned(const Registry& registry, const Json& plan_context, const StepContext& ctx) {
  const auto flag = plan_context.find("registry_dry_run");
  if (flag == plan_context.end() || *flag != true) return {};
  KEST_TRY(inspect_package(registry, ctx.root, ctx));
  return {};
}

}  // namespace kest
