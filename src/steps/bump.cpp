#include "steps/bump.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "changelog/changelog.hpp"
#include "log/log.hpp"
#include "platform/entry.hpp"
#include "platform/fs.hpp"
#include "platform/replace_leftovers.hpp"
#include "proc/proc.hpp"
#include "project/git_query.hpp"
#include "project/git_tree.hpp"
#include "project/project.hpp"
#include "registry/common_templates.hpp"
#include "steps/argument_text.hpp"
#include "steps/scan_secrets.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kChangelog = "CHANGELOG.md";

// The project's CHANGELOG.md, or the template when there is none. A file
// that exists but cannot be read as UTF-8 text is an error: starting over
// from the template would throw its history away.
Result<std::string> read_changelog(const fs::path& root) {
  const fs::path path = root / kChangelog;
  std::string text;
  if (const std::error_code ec = read_file(path, text)) {
    std::error_code probe;
    const bool present = fs::exists(fs::symlink_status(path, probe));
    if (ec == std::errc::no_such_file_or_directory && !present) return std::string(CHANGELOG_TEMPLATE);
    return StepError(ErrorCode::E_IO, "cannot read " + path.string() + ": " + ec.message());
  }
  if (!utf8_valid(text)) {
    return StepError(ErrorCode::E_IO, "cannot read " + path.string() + ": the file is not valid UTF-8 text");
  }
  return text;
}

// The notes go into CHANGELOG.md, and from there into the GitHub release:
// read by the file rules before anything is written.
Result<void> refuse_secrets_in_notes(const std::string& notes) {
  ScanReport report;
  secrets_scan_text(notes, std::string(kBumpNotesLabel), report.findings);
  if (auto refused = scan_findings_error(report)) return std::move(*refused);
  return {};
}

// Where a file that bump edits is written: through a link, its target. A
// target outside the project folder (a file in the home folder, another
// project's) is never edited; a dangling link is refused when it is staged.
// The target is where the system resolves the name to, asked of every file:
// wine shows a link to a file as a plain file.
Result<fs::path> edit_target(const fs::path& root, const std::string& rel) {
  const fs::path path = root / rel;
  fs::path target;
  if (path_resolved(path, target)) return path;
  fs::path folder;
  if (const std::error_code ec = path_resolved(root, folder)) return error_from_io(ec);
  const auto [in_folder, in_target] = std::mismatch(folder.begin(), folder.end(), target.begin(), target.end());
  if (in_folder == folder.end() && in_target != target.end()) return target;
  return StepError(ErrorCode::E_PRECONDITION, "`" + rel +
                                                  "` is a symbolic link to a file outside the project folder; bump "
                                                  "edits a linked file only inside the project");
}

// Each file that bump edits must be a file of its own: through a link
// (symbolic or hard) two edits would land in one file, and the later rename
// would throw the earlier edit away.
Result<void> edits_distinct(const fs::path& root, const std::vector<FileText>& files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      std::error_code ec;
      if (!fs::equivalent(root / files[j].path, root / files[i].path, ec) || ec) continue;
      return StepError(ErrorCode::E_PRECONDITION,
                       "`" + files[i].path + "` and `" + files[j].path +
                           "` are one file (a link joins them); bump would write one edit over the other, so make "
                           "each a file of its own");
    }
  }
  return {};
}

// Whether the tag "v{version}" exists, that is the version was released. A
// package folder inside a larger repository is refused: its tags are that
// repository's, so "no tag" would be a guess.
Result<bool> version_tagged(const StepContext& ctx, const Version& current) {
  if (!git_is_work_tree(ctx.root, ctx.logger)) {
    if (auto enclosed = git_refuse_enclosed(ctx.root, ctx.logger)) return std::move(*enclosed);
    return false;
  }
  const std::string ref = "refs/tags/v" + version_to_string(current);
  auto out = proc_run(git_command(ctx.root, {"rev-parse", "-q", "--verify", ref}), ctx.logger);
  return out && out->succeeded();
}

Version next_version(const Version& cur, BumpLevel level) {
  Version next;
  switch (level) {
    case BumpLevel::Patch:
      next = {cur.major, cur.minor, cur.pre ? cur.patch : cur.patch + 1, std::nullopt};
      break;
    case BumpLevel::Minor:
      next = {cur.major, cur.minor + 1, 0, std::nullopt};
      break;
    case BumpLevel::Major:
      next = {cur.major + 1, 0, 0, std::nullopt};
      break;
  }
  return next;
}

}  // namespace

BumpChange bump_noop_result(const Version& from, const Version& to, std::string reason) {
  return {version_to_string(from), version_to_string(to), {}, std::move(reason)};
}

Result<BumpChange> bump_prepare(const Bump& args, const StepContext& ctx) {
  KEST_TRY_LET(project, project_load(args.registry, ctx.root));
  KEST_TRY_LET(current, version_parse(project->manifest.version));
  const Version& cur = *current;
  KEST_TRY_LET(changelog, read_changelog(ctx.root));

  if (args.level && args.version) return StepError(ErrorCode::E_INPUT, "pass either --level or --version, not both");
  if (!args.level && !args.version) {
    return StepError(ErrorCode::E_INPUT, "pass --level patch|minor|major or --version X.Y.Z");
  }
  if (args.notes) KEST_TRY(argument_text_check("notes", *args.notes));
  if (args.notes) KEST_TRY(refuse_secrets_in_notes(*args.notes));

  Version next;
  if (args.version) {
    KEST_TRY_LET(wanted, version_parse(*args.version));
    next = std::move(*wanted);
    if (next == cur) {
      if (changelog_has_version(*changelog, version_to_string(next)))
        return bump_noop_result(cur, next, "already at " + version_to_string(next));
    } else if (version_compare(next, cur) < 0) {
      return StepError(ErrorCode::E_INPUT, version_to_string(next) + " is not newer than the current version " +
                                               version_to_string(cur));
    }
  } else {
    KEST_TRY_LET(tagged, version_tagged(ctx, cur));
    if (!*tagged) {
      const std::string v = version_to_string(cur);
      return bump_noop_result(cur, cur,
                              v + " has not been released yet (no tag v" + v +
                                  "); release it first, or pass --version to pick a different version");
    }
    next = next_version(cur, *args.level);
  }

  BumpChange change{version_to_string(cur), version_to_string(next), {}, std::nullopt};
  if (next != cur) {
    KEST_TRY_LET(manifests, project->registry->bump_version(ctx.root, project->manifest, change.to));
    change.files = std::move(*manifests);
  }
  KEST_TRY_LET(notes, changelog_insert_release(*changelog, change.to, today_date(), args.notes));
  change.files.push_back({std::string(kChangelog), std::move(*notes)});
  for (const auto& file : change.files) KEST_TRY(edit_target(ctx.root, file.path));
  KEST_TRY(edits_distinct(ctx.root, change.files));
  return change;
}

Result<Plan> bump_build_plan(const Bump& args, const StepContext& ctx) {
  KEST_TRY_LET(change, bump_prepare(args, ctx));
  Plan plan;
  plan.context = {{"from", change->from}, {"to", change->to}};
  if (change->reason) {
    plan.actions.push_back(action_skip("bump", *change->reason));
    return plan;
  }
  for (const auto& file : change->files) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(ctx.root / file.path, ec))) {
      plan.actions.push_back(CreateFileAction{file.path, 0});
    } else if (file.path == kChangelog) {
      plan.actions.push_back(EditFileAction{file.path, "add a `## [" + change->to + "]` section"});
    } else {
      plan.actions.push_back(EditFileAction{file.path, "version " + change->from + " -> " + change->to});
    }
  }
  return plan;
}

Result<Json> bump_execute(const Bump& args, const StepContext& ctx, Plan) {
  KEST_TRY_LET(change, bump_prepare(args, ctx));
  if (change->reason) return Json{{"bumped", false}, {"reason", *change->reason}, {"version", change->from}};

  // Siblings that a killed run left beside the files would otherwise stay,
  // and could be committed later.
  for (const auto& file : change->files) {
    KEST_TRY_LET(target, edit_target(ctx.root, file.path));
    for (const auto& removed : remove_replace_leftovers(*target))
      logger_event(ctx.logger, "leftover_removed", {{"file", utf8_lossy(removed.string())}});
  }

  // Every new text is on disk beside its file before the first one moves, so
  // a failure while writing (a full disk, a file that cannot be written)
  // leaves the project as it was; only the renames remain.
  std::vector<StagedReplace> staged;
  auto discard_from = [&](std::size_t first) {
    for (std::size_t i = first; i < staged.size(); ++i) discard_replace(staged[i]);
  };
  for (const auto& file : change->files) {
    StagedReplace one;
    if (const std::error_code ec = stage_replace(ctx.root / file.path, file.content, one)) {
      discard_from(0);
      return error_from_io(ec);
    }
    staged.push_back(std::move(one));
  }
  Json written = Json::array();
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if (const std::error_code ec = commit_replace(staged[i])) {
      discard_from(i);
      const fs::path target = ctx.root / change->files[i].path;
      return StepError(ErrorCode::E_IO, "cannot replace " + target.string() + ": " + ec.message());
    }
    written.push_back(change->files[i].path);
  }
  return Json{{"bumped", true},
              {"files", std::move(written)},
              {"from", change->from},
              {"next", "review, then `kest commit --message \"Release v" + change->to + "\"`"},
              {"to", change->to}};
}

}  // namespace kest
