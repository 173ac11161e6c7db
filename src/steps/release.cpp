#include "steps/release.hpp"

#include <algorithm>
#include <chrono>

#include "changelog/changelog.hpp"
#include "github/github.hpp"
#include "platform/fs.hpp"
#include "proc/proc.hpp"
#include "project/git_query.hpp"
#include "project/git_tree.hpp"
#include "project/project.hpp"
#include "steps/create_repo.hpp"
#include "steps/guard.hpp"
#include "steps/history_secrets.hpp"
#include "steps/package_inspection.hpp"
#include "steps/scan_secrets.hpp"
#include "util/control_chars.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kGhTimeout{60};
constexpr std::string_view kChangelogFile = "CHANGELOG.md";

std::string short_id(std::string_view commit) { return std::string(commit.substr(0, 7)); }

Cmd gh_command(std::vector<std::string> args) { return cmd_with_timeout(cmd_new("gh", std::move(args)), kGhTimeout); }

// The file's text, or "" when it cannot be read; a name that leads to a FIFO
// or a device, or to a file too large to be what it should be, is an error:
// it is neither waited for nor read whole.
Result<std::string> read_text_or_empty(const fs::path& path) {
  std::string text;
  if (const std::error_code ec = read_file(path, text)) {
    if (ec.category() != file_read_category()) return std::string();
    return StepError(ErrorCode::E_IO, "cannot read " + utf8_lossy(path.string()) + ": " + ec.message());
  }
  return text;
}

// --allow-dirty lets other files stay uncommitted, but the tag names the
// version and the notes: the tagged commit must hold the manifest and the
// changelog as they are read here, since a tag is never moved afterwards.
Result<void> refuse_dirty_release_files(const StepContext& ctx, const Registry& registry) {
  // After the guard: a work tree.
  KEST_TRY_LET(dirty, git_dirty_paths(ctx.root, true, ctx.logger));
  Json files = Json::array();
  for (const auto& path : *dirty)
    if (path == registry.manifest_file() || path == kChangelogFile) files.push_back(path);
  if (files.empty()) return {};
  std::string named;
  for (const auto& file : files) named += (named.empty() ? "" : ", ") + file.get<std::string>();
  return StepError(ErrorCode::E_DIRTY_TREE,
                   named + " has uncommitted changes that the release tag would not hold; commit them first "
                           "(--allow-dirty does not cover the manifest or CHANGELOG.md)",
                   Json{{"files", std::move(files)}});
}

// The commit a local tag points at, or none when there is no such tag.
Result<std::optional<std::string>> local_tag_commit(const StepContext& ctx, const std::string& tag) {
  KEST_TRY_LET(out, proc_run(git_command(ctx.root, {"rev-parse", "-q", "--verify", "refs/tags/" + tag + "^{commit}"}),
                             ctx.logger));
  if (!out->succeeded()) return std::optional<std::string>();
  return std::optional<std::string>(trim_to_string(out->stdout_text));
}

// Any answer of gh but a success is "no release" (gh not logged in, or
// missing: the creation then says why); a gh that cannot start is no answer.
Result<bool> release_exists(const StepContext& ctx, const std::string& tag, const std::string& repo) {
  KEST_TRY_LET(
      out, proc_run_if_installed(gh_command({"release", "view", tag, "-R", repo, "--json", "tagName"}), ctx.logger));
  return *out && (*out)->succeeded();
}

// The branch's push, or its skip when origin has it at the commit already.
void plan_branch_push(const StepContext& ctx, const OriginRefs& origin, const std::string& branch,
                      const std::string& commit, Plan& plan) {
  if (origin_ref_commit(origin, "refs/heads/" + branch) == commit) {
    plan.actions.push_back(action_skip("push branch", "origin/" + branch + " is already at " + short_id(commit)));
  } else {
    plan_push_run(plan, git_command(ctx.root, {"push", "origin", git_push_refspec(RefKind::branch, branch)}),
                  "push " + branch + " (never forced)");
  }
}

// The annotated tag at the commit and its push, each skipped when done
// already; a tag at another commit, here or on origin, refuses the release.
// Answers the tags pushed that this run does not make.
Result<std::vector<std::string>> plan_tag(const StepContext& ctx, const OriginRefs& origin, const std::string& tag,
                                          const std::string& commit, Plan& plan) {
  const std::string short_head = short_id(commit);
  KEST_TRY_LET(local_tag, local_tag_commit(ctx, tag));
  if (!*local_tag) {
    plan_push_run(plan, git_command(ctx.root, {"tag", "-a", tag, "-m", "Release " + tag}),
                  "create annotated tag " + tag + " at " + short_head);
  } else if (**local_tag == commit) {
    plan.actions.push_back(action_skip("create tag", tag + " already points at " + short_head));
  } else {
    return StepError(ErrorCode::E_PRECONDITION, "tag " + tag + " already exists at " + short_id(**local_tag) +
                                                    ", not at HEAD (" + short_head +
                                                    "); tags are never moved, so bump the version instead");
  }

  const auto remote_tag = origin_ref_commit(origin, "refs/tags/" + tag);
  // A tag made here before publishes its own message; the one this run
  // makes holds only the release's name.
  std::vector<std::string> pushed_tags;
  if (*local_tag && !remote_tag) pushed_tags.push_back("refs/tags/" + tag);
  if (!remote_tag) {
    plan_push_run(plan, git_command(ctx.root, {"push", "origin", git_push_refspec(RefKind::tag, tag)}),
                  "push tag " + tag + " (starts the release workflow, if any)");
  } else if (*remote_tag == commit) {
    plan.actions.push_back(action_skip("push tag", "origin already has " + tag + " at " + short_head));
  } else {
    return StepError(ErrorCode::E_PRECONDITION, "origin already has " + tag + " at " + short_id(*remote_tag) +
                                                    ", not at HEAD (" + short_head + "); tags are never moved");
  }
  return pushed_tags;
}

// The GitHub release's creation, or its skip when it exists or when the
// release workflow makes it; answers whether the workflow does.
Result<bool> plan_github_release(const StepContext& ctx, const std::string& tag, const std::string& repo,
                         const std::string& notes, Plan& plan) {
  KEST_TRY_LET(workflow, read_text_or_empty(ctx.root / ".github" / "workflows" / "release.yml"));
  const bool marker = workflow->find(kReleaseWorkflowMarker) != std::string::npos;
  KEST_TRY_LET(exists, release_exists(ctx, tag, repo));
  if (*exists) {
    plan.actions.push_back(action_skip("GitHub release", tag + " already has a release"));
  } else if (marker) {
    plan.actions.push_back(
        action_skip("GitHub release", "release.yml creates it from CHANGELOG.md with the binaries attached"));
  } else {
    plan_push_run(plan,
                  gh_command({"release", "create", tag, "-R", repo, "--verify-tag", "--title", tag, "--notes", notes}),
                  "create the GitHub release for " + tag + " from CHANGELOG.md");
  }
  return marker && !*exists;
}

// `kest bump` moves on from a released version only: before the tag
// exists it refuses, and only the section itself (which a bump to this very
// version adds) gives the notes.
StepError no_notes_error(const StepContext& ctx, const std::string& version, const std::string& tag) {
  const std::string missing = "CHANGELOG.md has no notes for " + version;
  const auto tagged = local_tag_commit(ctx, tag);
  if (tagged && *tagged)
    return StepError(ErrorCode::E_PRECONDITION,
                     missing + "; run `kest bump` or add a `## [" + version + "]` section");
  return StepError(ErrorCode::E_PRECONDITION, missing + "; add a `## [" + version +
                                                  "]` section with them (`kest bump --version " + version +
                                                  " --notes \"...\"` adds one), then commit it");
}

}  // namespace

std::optional<std::string> release_notes(std::string_view changelog, std::string_view version) {
  const auto lines = changelog_lines(changelog);
  for (const auto& section : changelog_sections(lines)) {
    if (!changelog_title_matches(section.title, version)) continue;
    auto body = changelog_section_body(lines, section.start, section.end);
    if (body.empty()) return std::nullopt;
    return body;
  }
  return std::nullopt;
}

Result<Plan> release_build_plan(const Release& args, const StepContext& ctx) {
  KEST_TRY_LET(project, project_load(args.registry, ctx.root));
  const Registry& registry = *project->registry;

  // Read before the guard, whose scan refuses what the notes hold as it
  // refuses what the files hold: they go to the GitHub release as they are,
  // also from a CHANGELOG.md that git ignores.
  KEST_TRY_LET(changelog, read_text_or_empty(ctx.root / kChangelogFile));
  const auto notes = release_notes(*changelog, project->manifest.version);
  FindingList in_notes;
  if (notes) secrets_scan_text(*notes, std::string(kReleaseNotesLabel), in_notes);

  Plan plan;
  KEST_TRY_LET(dry_run, guard_preconditions(ctx, registry, args.allow_dirty, plan.actions, std::move(in_notes)));
  if (args.allow_dirty) {
    KEST_TRY(refuse_dirty_release_files(ctx, registry));
  }

  KEST_TRY_LET(origin_url, git_origin_url(ctx.root, ctx.logger));
  const auto origin = *origin_url ? parse_github_remote(**origin_url) : std::nullopt;
  if (!origin) return StepError(ErrorCode::E_PRECONDITION, "no GitHub origin; run `kest create-repo` first");
  // Owner and name come from the origin URL and go into gh's -R value.
  KEST_TRY(check_github_repo_ref(origin->owner, origin->repo));
  const std::string repo = origin->owner + "/" + origin->repo;

  const std::string& version = project->manifest.version;
  const std::string tag = "v" + version;

  if (!notes) return no_notes_error(ctx, version, tag);
  // The notes go to `gh release create` and to the release workflow: a NUL
  // could not be passed at all, and would only fail once the tag is pushed.
  if (const auto control = first_control_char(*notes))
    return StepError(ErrorCode::E_PRECONDITION, "the notes for " + version +
                                                    " in CHANGELOG.md hold the control character " +
                                                    code_point_label(*control) + "; remove it and commit the change");

  KEST_TRY_LET(branch, git_current_branch(ctx.root, ctx.logger));
  // Both names reach `git push`; the tag's is made from the manifest.
  KEST_TRY(git_check_ref_name(ctx.root, RefKind::branch, *branch, ctx.logger));
  KEST_TRY(git_check_ref_name(ctx.root, RefKind::tag, tag, ctx.logger));
  KEST_TRY_LET(commit, git_head_commit(ctx.root, ctx.logger));

  // Asked of origin once: the branch, the tag and the history below all
  // read this listing, taken before anything is pushed.
  KEST_TRY_LET(origin_refs, git_origin_refs(ctx.root, ctx.logger));

  plan_branch_push(ctx, *origin_refs, *branch, *commit, plan);
  KEST_TRY_LET(pushed_tags, plan_tag(ctx, *origin_refs, tag, *commit, plan));
  // The pushes publish the whole history, not only the files the guard saw.
  KEST_TRY(plan_history_secrets(ctx, &*origin_refs, plan, *pushed_tags));
  KEST_TRY_LET(release_by_workflow, plan_github_release(ctx, tag, repo, *notes, plan));

  plan.context = Json{{"branch", *branch},
                      {"commit", *commit},
                      {"notes", *notes},
                      {"registry_dry_run", *dry_run},
                      {"release_by_workflow", *release_by_workflow},
                      {"release_url", github_web_url(origin->owner, origin->repo) + "/releases/tag/" + tag},
                      {"repo", repo},
                      {"tag", tag}};
  return plan;
}

Result<Json> release_execute(const Release& args, const StepContext& ctx, Plan plan) {
  KEST_TRY_LET(registry, registry_select(args.registry, ctx.root));
  KEST_TRY(inspect_package_if_planned(**registry, plan.context, ctx));
  KEST_TRY_LET(ran, guard_run_all(ctx, plan.cmds, plan.context["commit"].get<std::string>()));
  Json result = std::move(plan.context);
  result.erase("notes");
  result["ran"] = std::move(*ran);
  result["warnings"] = guard_warnings(plan);
  result["next"] = "run `kest watch` until the workflow run for this commit finishes";
  return result;
}

}  // namespace kest
