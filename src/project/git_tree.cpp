#include "project/git_tree.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "platform/entry.hpp"
#include "platform/path_text.hpp"
#include "platform/replace_leftovers.hpp"
#include "proc/proc.hpp"
#include "project/git_query.hpp"
#include "tempdir/tempdir.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kGitTimeout{60};

Cmd git(std::vector<std::string> args, const fs::path& cwd) {
  Cmd cmd = cmd_with_cwd(cmd_new("git", std::move(args)), cwd);
  cmd.timeout = kGitTimeout;
  return cmd;
}

// What git listed of a folder.
struct Listing {
  std::string names;                      // NUL-separated, as git gives them
  std::string tagged;                     // a work tree's listing as git gave it
  std::vector<std::string_view> tracked;  // the names git tracks, into `tagged`
};

// Each name tagged "? " when git does not track it: a refusal tells which of
// its files are tracked, and asking git again would cost a second listing of
// the whole tree.
Cmd work_tree_listing_cmd(const fs::path& folder) {
  return cmd_as_listing(git({"ls-files", "-z", "-t", "--cached", "--others", "--exclude-standard"}, folder));
}

Result<void> take_work_tree_listing(const Cmd& cmd, const CmdOutput& out, Listing& listing) {
  KEST_TRY(proc_require_whole_stdout(cmd, out));
  listing.tagged = std::string(out.stdout_raw());
  listing.names.reserve(listing.tagged.size());
  for (const auto field : git_nul_fields(listing.tagged)) {
    if (field.size() < 3 || field[1] != ' ')
      return StepError(ErrorCode::E_COMMAND_FAILED,
                       "`" + proc_display_command(cmd) + "` listed an entry without its status tag");
    const auto name = field.substr(2);
    if (field[0] != '?') listing.tracked.push_back(name);
    listing.names.append(name);
    listing.names.push_back('\0');
  }
  return {};
}

// Those of the files the findings name that git tracks, in byte order.
std::vector<std::string> tracked_among(const FindingList& findings, const std::vector<std::string_view>& tracked) {
  std::set<std::string_view> named;
  for (const auto& finding : findings) named.insert(finding.file);
  std::vector<std::string> out;
  for (const auto name : tracked)
    if (named.contains(name)) out.emplace_back(name);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

Result<ScanReport> scan_listing(const fs::path& folder, const Listing& listing, std::vector<std::string>* leftovers) {
  // Names are the bytes git listed, never a decoded copy: decoding would make
  // "cfg\xFF.txt" and a sibling "cfg\uFFFD.txt" one name, and the first would
  // go unread. A name that is not valid UTF-8 can be neither shown in a
  // finding nor judged by its name, so the scan refuses rather than call the
  // project clean.
  for (const auto entry : git_nul_fields(listing.names)) {
    if (utf8_valid(entry)) continue;
    const auto path = path_beneath(folder, entry);
    if (!path || entry_kind(*path) != EntryKind::missing)
      return StepError(ErrorCode::E_PRECONDITION, "cannot scan `" + utf8_lossy(entry) +
                                                      "`: its file name is not valid UTF-8; rename it");
  }
  auto paths = git_listed_paths(listing.names);
  if (leftovers) *leftovers = replace_leftover_paths(folder, paths);
  // What is known to be gone (a tracked file deleted) or a folder (a
  // submodule) is passed over by the scan, which looks at every name before
  // opening it anyway. A name that cannot be looked at, in a folder that
  // cannot be read, is reported as skipped rather than passed over in silence.
  ScanReport report = secrets_scan_listed(folder, paths);
  if (!report.findings.empty()) report.tracked = tracked_among(report.findings, listing.tracked);
  return report;
}

}  // namespace

Result<bool> git_is_work_tree(const fs::path& folder, const Logger& logger) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder / ".git", ec))) return false;
  KEST_TRY_LET(out, proc_run_if_installed(git({"rev-parse", "--is-inside-work-tree"}, folder), logger));
  return *out && (*out)->succeeded() && trim_view((*out)->stdout_text) == "true";
}

Result<std::optional<std::string>> git_enclosing_root(const fs::path& folder, const Logger& logger) {
  using Root = std::optional<std::string>;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder / ".git", ec))) return Root();
  // A folder that scaffold has yet to make lies where its nearest existing
  // ancestor lies, and can be no work tree's root itself.
  const auto is_folder = [](const fs::path& path) {
    std::error_code missing;
    return fs::is_directory(path, missing);
  };
  fs::path asked = folder;
  const bool exists = is_folder(folder);
  if (!exists) {
    asked = fs::absolute(folder, ec);
    if (ec) return Root();
    while (asked.has_relative_path() && !is_folder(asked)) asked = asked.parent_path();
  }
  KEST_TRY_LET(out, proc_run_if_installed(git({"rev-parse", "--show-toplevel"}, asked), logger));
  if (!*out || !(*out)->succeeded()) return Root();
  std::string root = trim((*out)->stdout_text);
  if (root.empty()) return Root();
  // git names the root with links resolved; the folder may be given through
  // one, or relative to the current folder.
  if (exists) {
    const bool same = fs::equivalent(folder, path_from_utf8(root), ec);
    if (ec || same) return Root();
  }
  return Root(std::move(root));
}

std::optional<StepError> git_refuse_enclosed(const fs::path& folder, const Logger& logger) {
  auto root = git_enclosing_root(folder, logger);
  if (!root) return std::move(root).error();
  if (!*root) return std::nullopt;
  return StepError(ErrorCode::E_PRECONDITION, "`" + utf8_lossy(folder.string()) +
                                                  "` is inside the git repository at `" + utf8_lossy(**root) +
                                                  "`; run kest in that repository's root (packages in sub-folders "
                                                  "are not supported)");
}

Result<bool> git_has_head(const fs::path& folder, const Logger& logger) {
  KEST_TRY_LET(out, proc_run_if_installed(git({"rev-parse", "--verify", "--quiet", "HEAD"}, folder), logger));
  return *out && (*out)->succeeded();
}

Result<std::vector<std::string>> git_dirty_paths(const fs::path& folder, const Logger& logger) {
  KEST_TRY_LET(work_tree, git_is_work_tree(folder, logger));
  return git_dirty_paths(folder, *work_tree, logger);
}

Result<std::vector<std::string>> git_dirty_paths(const fs::path& folder, bool work_tree, const Logger& logger) {
  if (!work_tree) return std::vector<std::string>{};
  const Cmd status = cmd_as_listing(git({"status", "--porcelain", "-z", "--untracked-files=all"}, folder));
  KEST_TRY_LET(out, proc_run_checked(status, logger));
  KEST_TRY(proc_require_whole_stdout(status, *out));
  std::vector<std::string> paths;
  const auto fields = git_nul_fields(out->stdout_text);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto field = fields[i];
    if (field.size() > 3) paths.emplace_back(field.substr(3));
    // A rename or copy, in either status column, is followed by its source
    // path ("R  new\0old\0", or " R new\0old\0" for one in the work tree).
    const bool moved = field.size() >= 2 && (field[0] == 'R' || field[0] == 'C' || field[1] == 'R' || field[1] == 'C');
    if (moved) ++i;
  }
  return paths;
}

std::vector<std::string> replace_leftover_paths(const fs::path& folder, const std::vector<std::string>& paths) {
  std::vector<std::string> leftovers;
  // Only those still there: the deletion of one committed earlier is staged
  // like any other.
  for (const auto& path : paths) {
    if (!is_replace_leftover_name(path.substr(path.rfind('/') + 1))) continue;
    const auto joined = path_beneath(folder, path);
    if (joined && entry_kind(*joined) != EntryKind::missing) leftovers.push_back(path);
  }
  return leftovers;
}

std::vector<std::string> git_listed_paths(std::string_view listing) {
  std::vector<std::string_view> names = git_nul_fields(listing);
  // git lists in byte order, untracked files apart from tracked ones: two
  // sorted runs are merged, anything else sorted.
  const auto first_run_end = std::is_sorted_until(names.begin(), names.end());
  if (std::is_sorted(first_run_end, names.end())) std::inplace_merge(names.begin(), first_run_end, names.end());
  else std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return std::vector<std::string>(names.begin(), names.end());
}

Result<ScanReport> scan_commit_files(const fs::path& folder, const Logger& logger, std::vector<std::string>* leftovers) {
  // With .git in the folder the listing is asked for first: in a work tree,
  // which such a folder nearly always is, it is then the only git run.
  const Cmd files = work_tree_listing_cmd(folder);
  std::optional<CmdOutput> failed;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(folder / ".git", ec))) {
    KEST_TRY_LET(out, proc_run_if_installed(files, logger));
    if (*out && (*out)->succeeded()) {
      Listing listing;
      KEST_TRY(take_work_tree_listing(files, **out, listing));
      return scan_listing(folder, listing, leftovers);
    }
    if (*out) failed = std::move(**out);
  }
  KEST_TRY_LET(work_tree, git_is_work_tree(folder, logger));
  // In a work tree, the listing's own failure is the answer.
  if (*work_tree && failed) {
    if (auto error = proc_failure(files, *failed)) return std::move(*error);
  }
  return scan_commit_files(folder, *work_tree, logger, leftovers);
}

Result<ScanReport> scan_folder_files(const fs::path& folder, const Logger& logger) {
  // No git run when the folder holds .git: it is then no other repository's.
  KEST_TRY_LET(root, git_enclosing_root(folder, logger));
  if (*root) return scan_commit_files(folder, true, logger);
  return scan_commit_files(folder, logger);
}

Result<ScanReport> scan_commit_files(const fs::path& folder, bool work_tree, const Logger& logger,
                                     std::vector<std::string>* leftovers) {
  Listing listing;
  if (work_tree) {
    const Cmd files = work_tree_listing_cmd(folder);
    KEST_TRY_LET(out, proc_run_checked(files, logger));
    KEST_TRY(take_work_tree_listing(files, *out, listing));
  } else {
    KEST_TRY_LET(probe, temp_dir_create("kest-ls"));
    const TempDirRemover cleanup(*probe);
    KEST_TRY(proc_run_checked(git({"init", "--quiet", "--bare", "probe.git"}, *probe), logger));
    const Cmd files = cmd_as_listing(git({"--git-dir=" + (*probe / "probe.git").string(),
                                          "--work-tree=" + folder.string(), "ls-files", "-z", "--others",
                                          "--exclude-standard"},
                                         folder));
    KEST_TRY_LET(out, proc_run_checked(files, logger));
    KEST_TRY(proc_require_whole_stdout(files, *out));
    listing.names = std::string(out->stdout_raw());
  }
  return scan_listing(folder, listing, leftovers);
}

}  // namespace kest
