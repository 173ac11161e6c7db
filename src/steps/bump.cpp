#include "steps/bump.hpp"

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <system_error>

#include "changelog/changelog.hpp"
#include "log/log.hpp"
#include "platform/entry.hpp"
#include "platform/fs.hpp"
#include "platform/replace_leftovers.hpp"
#include "proc/interrupt.hpp"
#include "proc/proc.hpp"
#include "project/git_query.hpp"
#include "project/git_tree.hpp"
#include "project/project.hpp"
#include "registry/common_templates.hpp"
#include "steps/argument_text.hpp"
#include "steps/bump_leftovers.hpp"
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
  if (const std::error_code ec = path_resolved(root, folder)) return error_from_io_at("cannot find", root, ec);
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
  KEST_TRY_LET(work_tree, git_is_work_tree(ctx.root, ctx.logger));
  if (!*work_tree) {
    if (auto enclosed = git_refuse_enclosed(ctx.root, ctx.logger)) return std::move(*enclosed);
    return false;
  }
  const std::string ref = "refs/tags/v" + version_to_string(current);
  KEST_TRY_LET(out, proc_run(git_command(ctx.root, {"rev-parse", "-q", "--verify", ref}), ctx.logger));
  return out->succeeded();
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

std::string finished_changelog(const std::string& to) {
  return "has the `## [" + to + "]` section already: an interrupted bump added it";
}

std::string commit_hint(const std::string& to) { return "`kest commit --message \"Release v" + to + "\"`"; }

// An error of a run that a signal came to while it wrote: the runner keeps
// it as the answer, since it says what is in place.
StepError said_interrupted(StepError err) {
  auto signal = interrupt_signal();
  if (!signal) return err;
  Json details = err.details && err.details->is_object() ? std::move(*err.details) : Json::object();
  details["interrupted"] = *signal;
  err.details = std::move(details);
  return err;
}

}  // namespace

BumpChange bump_noop_result(const Version& from, const Version& to, std::string reason) {
  return {version_to_string(from), version_to_string(to), {}, std::move(reason), false};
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

  // No bump starts over the work of an interrupted one: its notes may exist
  // nowhere else, and a bump to the version it was making finishes it.
  const BumpLeftovers leftovers =
      bump_leftovers_judge(ctx.root, project->registry, bump_leftovers_listed(ctx.root));
  const auto at_risk = bump_leftovers_at_risk(leftovers);
  const auto refused = [&] { return StepError(ErrorCode::E_PRECONDITION, *at_risk); };
  if (!leftovers.notes.empty()) return refused();

  Version next;
  if (args.version) {
    KEST_TRY_LET(wanted, version_parse(*args.version));
    next = std::move(*wanted);
    if (next == cur) {
      if (changelog_has_version(*changelog, version_to_string(next))) {
        if (leftovers.unfinished) return refused();
        return bump_noop_result(cur, next, "already at " + version_to_string(next));
      }
    } else if (version_compare(next, cur) < 0) {
      return StepError(ErrorCode::E_INPUT, version_to_string(next) + " is not newer than the current version " +
                                               version_to_string(cur));
    }
  } else {
    KEST_TRY_LET(tagged, version_tagged(ctx, cur));
    if (!*tagged) {
      if (leftovers.unfinished) return refused();
      const std::string v = version_to_string(cur);
      return bump_noop_result(cur, cur,
                              v + " has not been released yet (no tag v" + v +
                                  "); release it first, or pass --version to pick a different version");
    }
    next = next_version(cur, *args.level);
  }

  BumpChange change{version_to_string(cur), version_to_string(next), {}, std::nullopt, false};
  if (const auto& unfinished = leftovers.unfinished) {
    if (change.to != unfinished->to) return refused();
    change.files = unfinished->waiting;
    change.finishes = true;
  } else {
    if (next != cur) {
      KEST_TRY_LET(manifests, project->registry->bump_version(ctx.root, project->manifest, change.to));
      change.files = std::move(*manifests);
    }
    KEST_TRY_LET(notes, changelog_insert_release(*changelog, change.to, today_date(), args.notes));
    change.files.push_back({std::string(kChangelog), std::move(*notes)});
  }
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
  if (change->finishes) plan.actions.push_back(action_skip(std::string(kChangelog), finished_changelog(change->to)));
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
  const std::vector<FileText>& files = change->files;

  // CHANGELOG.md is written and moved first and the manifest last (the
  // files come in the opposite order): a bump stopped between two renames
  // leaves its notes in place beside the old version, never a new version
  // without its notes; and a run that left no sibling of CHANGELOG.md had
  // moved it, which tells the next run that it can finish this one.
  std::vector<std::size_t> order(files.size());
  std::iota(order.rbegin(), order.rend(), std::size_t{0});
  std::vector<StagedReplace> staged;
  // The changelog's sibling, written first, is removed last.
  auto discard = [&] {
    for (auto it = staged.rbegin(); it != staged.rend(); ++it) discard_replace(*it);
  };

  // Every new text is on disk beside its file before the first one moves, so
  // a failure while writing (a full disk, a file that cannot be written)
  // leaves the project as it was; only the renames remain.
  for (const std::size_t i : order) {
    const fs::path target = ctx.root / files[i].path;
    StagedReplace one;
    if (const std::error_code ec = stage_replace(target, files[i].content, one)) {
      discard();
      return said_interrupted(error_from_io_at("cannot write", target, ec));
    }
    staged.push_back(std::move(one));
  }
  if (auto signal = interrupt_signal()) {
    discard();
    return StepError(ErrorCode::E_COMMAND_FAILED,
                     "kest was interrupted by " + *signal + " before bump changed any file; the project is as it was",
                     Json{{"interrupted", *signal}});
  }
  std::vector<std::string> moved;
  for (std::size_t k = 0; k < staged.size(); ++k) {
    const FileText& file = files[order[k]];
    if (const std::error_code ec = commit_replace(staged[k])) {
      StepError err = error_from_io_at("cannot replace", ctx.root / file.path, ec);
      if (moved.empty()) {
        discard();
        return said_interrupted(std::move(err));
      }
      // The rest stays written beside its files: the next bump finishes it.
      std::vector<std::string> waiting;
      for (std::size_t rest = k; rest < staged.size(); ++rest) waiting.push_back(files[order[rest]].path);
      err.message += "; the bump to " + change->to + " is unfinished: " + names_shown(moved) + " changed, " +
                     names_shown(waiting) + " not yet; mend that, then run `kest bump --version " + change->to +
                     "` to finish it";
      err.details = Json{{"completed", moved}};
      return said_interrupted(std::move(err));
    }
    moved.push_back(file.path);
  }

  // Siblings that killed runs left beside the files (an interrupted bump's,
  // now in place) would otherwise stay, and could be committed later.
  for (const auto& file : files) {
    const auto target = edit_target(ctx.root, file.path);
    if (!target) continue;
    for (const auto& removed : remove_replace_leftovers(*target))
      logger_event(ctx.logger, "leftover_removed", {{"file", utf8_lossy(removed.string())}});
  }
  Json written = Json::array();
  for (const auto& file : files) written.push_back(file.path);
  if (auto signal = interrupt_signal()) {
    return StepError(ErrorCode::E_COMMAND_FAILED,
                     "kest was interrupted by " + *signal + " after the bump to " + change->to +
                         " was complete, every file in place; review, then " + commit_hint(change->to),
                     Json{{"completed", std::move(written)}, {"interrupted", *signal}});
  }
  Json warnings = Json::array();
  if (change->finishes) {
    std::string warning = "an interrupted bump had added the `## [" + change->to +
                          "]` section to CHANGELOG.md already; this run put the rest in place";
    if (args.notes) warning += "; --notes was not used";
    warnings.push_back(std::move(warning));
  }
  return Json{{"bumped", true},
              {"files", std::move(written)},
              {"from", change->from},
              {"next", "review, then " + commit_hint(change->to)},
              {"to", change->to},
              {"warnings", std::move(warnings)}};
}

}  // namespace kest
