/*
 * Plans how the current commit reaches GitHub, then runs that plan. create_repo_build_plan checks
 * the texts, runs the guard, then takes one of two paths: plan_existing_origin when origin is set,
 * plan_new_repository when it is not. Both return a Target, which the history scan, the topics
 * command and the plan's context use. create_repo_execute decides nothing again: it reads the
 * context, inspects the package if planned, and runs plan.cmds in order.
 */
#include "steps/create_repo.hpp"

#include <chrono>
#include <variant>

#include "github/github.hpp"
#include "proc/proc.hpp"
#include "project/git_query.hpp"
#include "registry/registry.hpp"
#include "settings.hpp"
#include "steps/argument_text.hpp"
#include "steps/guard.hpp"
#include "steps/history_secrets.hpp"
#include "steps/package_inspection.hpp"
#include "steps/scan_secrets.hpp"
#include "steps/scaffold/names.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

constexpr std::chrono::seconds kGhTimeout{60};
// Written by plan_existing_origin and looked for by plan_skips_creation, which decides the
// `created` field of the result; both must use this same text.
constexpr std::string_view kSkipCreate = "create repository";

std::string short_id(std::string_view commit) { return std::string(commit.substr(0, 7)); }

// " CLI-Tools " becomes "cli-tools". The scan and the gh command both go through here, so the text
// scanned is the text sent.
std::string normalized_topic(std::string_view topic) { return ascii_lower(trim_view(topic)); }

Cmd gh_command(std::vector<std::string> args) { return cmd_with_timeout(cmd_new("gh", std::move(args)), kGhTimeout); }

struct Target {
  std::string owner;
  std::string name;
  std::string visibility;
  std::optional<OriginRefs> origin;  // what origin has, when there is one: listed once for the whole plan
};

// Origin is set: it must be an existing GitHub repository, and the options
// may only name it. Adds the create skip and the push (or its skip).
Result<Target> plan_existing_origin(const CreateRepo& args, const StepContext& ctx, const std::string& url,
                                    const std::string& branch, const std::string& commit, Plan& plan) {
  const auto origin = parse_github_remote(url);
  // The error is shown to the user, and a remote URL can hold a user name and token, so that part
  // is cut out first.
  if (!origin)
    return StepError(ErrorCode::E_PRECONDITION,
                     "origin is `" + url_without_userinfo(url) + "`, which is not a GitHub repository");
  if (differs_ignore_ascii_case(args.owner, origin->owner) || differs_ignore_ascii_case(args.name, origin->repo))
    return StepError(ErrorCode::E_PRECONDITION, "this folder's origin is already " + origin->owner + "/" +
                                                    origin->repo + "; refusing to point it elsewhere");
  KEST_TRY_LET(repo, gh_repo_view(origin->owner, origin->repo, ctx.logger));
  if (!*repo)
    return StepError(ErrorCode::E_NOT_FOUND, "origin points to " + origin->owner + "/" + origin->repo +
                                                 ", which does not exist or is not visible to your gh account");
  plan.actions.push_back(action_skip(std::string(kSkipCreate), (*repo)->full_name + " already exists and is this folder's origin"));
  KEST_TRY_LET(listed, git_origin_refs(ctx.root, ctx.logger));
  // Only an exact match skips the push. A branch missing on origin or at another commit gets one,
  // and git itself refuses it if it is not a fast-forward.
  if (origin_ref_commit(*listed, "refs/heads/" + branch) == commit) {
    plan.actions.push_back(action_skip("push", "origin/" + branch + " is already at " + short_id(commit)));
  } else {
    plan_push_run(plan, git_command(ctx.root, {"push", "-u", "origin", git_push_refspec(RefKind::branch, branch)}),
                  "push " + branch + " to origin");
  }
  return Target{origin->owner, origin->repo, (*repo)->private_ ? "private" : "public", std::move(*listed)};
}

// No origin: a new repository under the given owner or the gh account.
Result<Target> plan_new_repository(const CreateRepo& args, const StepContext& ctx, const Registry& registry,
                                   const std::string& branch, Plan& plan) {
  std::string owner;
  if (args.owner) {
    owner = *args.owner;
  } else {
    KEST_TRY_LET(login, gh_active_login(ctx.logger));
    owner = std::move(*login);
  }
  // --name wins, then the manifest's name, then a name made from the folder. A failed manifest
  // read falls through to the folder name; the guard has already returned the error for a manifest
  // file that exists but cannot be read.
  std::string name;
  if (args.name) {
    name = *args.name;
  } else if (auto manifest = registry.read_manifest(ctx.root)) {
    name = repo_name_for_package(manifest->name);
  } else {
    name = default_package_name(registry, ctx.root);
  }
  if (auto problem = validate_repo_name(name)) return StepError(ErrorCode::E_INPUT, *problem);
  KEST_TRY_LET(existing, gh_repo_view(owner, name, ctx.logger));
  if (*existing)
    return StepError(ErrorCode::E_ALREADY_EXISTS,
                     (*existing)->html_url +
                         " already exists and is not this folder's origin; pick another name, or if it is yours and "
                         "empty, add it as origin yourself");

  const std::string visibility = args.private_ ? "private" : "public";
  // `--source=.` is relative, so the command must run in ctx.root, as the cmd_with_cwd below makes
  // it do. The owner is always spelled out, so gh does not choose one itself.
  std::vector<std::string> create = {"repo",           "create",           owner + "/" + name, "--" + visibility,
                                     "--source=.",     "--remote=origin", "--push"};
  if (args.description) {
    create.emplace_back("--description");
    create.push_back(*args.description);
  }
  plan_push_run(plan, cmd_with_cwd(gh_command(std::move(create)), ctx.root),
                "create " + visibility + " repository " + owner + "/" + name + " and push " + branch);
  return Target{std::move(owner), std::move(name), visibility, std::nullopt};
}

// The description and each topic as gh is given them, read by the file
// rules: GitHub shows them on the repository's page. A topic's findings
// are numbered by its place in the list.
FindingList scan_repository_texts(const CreateRepo& args) {
  FindingList found;
  if (args.description) secrets_scan_text(*args.description, std::string(kDescriptionLabel), found);
  for (std::size_t i = 0; i < args.topics.size(); ++i) {
    FindingList in_topic;
    secrets_scan_text(normalized_topic(args.topics[i]), std::string(kTopicsLabel), in_topic);
    for (Finding finding : in_topic) {
      // Each topic is scanned as a text of its own, so the line found there says nothing about
      // which topic it was; the third topic's findings get 3.
      finding.line = i + 1;
      found.push_back(std::move(finding));
    }
    // The loop copies only the findings that were kept. If a topic had 12 and kept 10, the other 2
    // are added as a count, so the total stays right.
    found.count_more(in_topic.total() - in_topic.kept().size());
  }
  return found;
}

bool plan_skips_creation(const Plan& plan) {
  for (const auto& action : plan.actions) {
    const auto* skip = std::get_if<SkipAction>(&action);
    if (skip && skip->what == kSkipCreate) return true;
  }
  return false;
}

}  // namespace

std::string github_web_url(std::string_view owner, std::string_view repo) {
  return "https://" + std::string(settings::github_host) + "/" + std::string(owner) + "/" + std::string(repo);
}

Result<Plan> create_repo_build_plan(const CreateRepo& args, const StepContext& ctx) {
  // Each reaches gh; refused before anything is asked or made.
  const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
      {"name", &args.name}, {"owner", &args.owner}, {"description", &args.description}};
  // An option that was not given is a null optional and is passed over.
  for (const auto& [field, text] : texts)
    if (*text) KEST_TRY(argument_text_check(field, **text));
  for (const auto& topic : args.topics) KEST_TRY(argument_text_check("topics", topic));
  KEST_TRY_LET(registry, registry_select(args.registry, ctx.root));

  Plan plan;
  // The repository's texts go into the guard, so their findings are reported together with those
  // in the files. The guard also appends its own actions, which therefore come first in the plan.
  KEST_TRY_LET(dry_run,
               guard_preconditions(ctx, **registry, args.allow_dirty, plan.actions, scan_repository_texts(args)));

  KEST_TRY_LET(branch, git_current_branch(ctx.root, ctx.logger));
  // Pushed by name below, or as HEAD by `gh repo create --push`.
  KEST_TRY(git_check_ref_name(ctx.root, RefKind::branch, *branch, ctx.logger));
  // Kept in the plan's context for execution: if a push is stopped midway, guard_run_all compares
  // origin's ref with this commit to tell whether the push landed.
  KEST_TRY_LET(commit, git_head_commit(ctx.root, ctx.logger));

  KEST_TRY_LET(origin_url, git_origin_url(ctx.root, ctx.logger));
  KEST_TRY_LET(target, *origin_url ? plan_existing_origin(args, ctx, **origin_url, *branch, *commit, plan)
                                   : plan_new_repository(args, ctx, **registry, *branch, plan));

  // The push publishes the whole history, not only the files the guard saw.
  KEST_TRY(plan_history_secrets(ctx, target->origin ? &*target->origin : nullptr, plan));

  // Planned after the create or push command because commands run in plan order, and a new
  // repository must exist before it can be edited. An existing origin gets its topics too.
  if (!args.topics.empty()) {
    std::vector<std::string> edit = {"repo", "edit", target->owner + "/" + target->name};
    for (const auto& topic : args.topics) {
      edit.emplace_back("--add-topic");
      edit.push_back(normalized_topic(topic));
    }
    plan_push_run(plan, gh_command(std::move(edit)), "add repository topics");
  }

  // Serves twice: execution reads the commit and the dry-run flag from it, and then extends the
  // same object into the step's result.
  plan.context = Json{{"branch", *branch},
                      {"commit", *commit},
                      {"registry_dry_run", *dry_run},
                      {"repo", target->owner + "/" + target->name},
                      {"url", github_web_url(target->owner, target->name)},
                      {"visibility", target->visibility}};
  return plan;
}

Result<Json> create_repo_execute(const CreateRepo& args, const StepContext& ctx, Plan plan) {
  KEST_TRY_LET(registry, registry_select(args.registry, ctx.root));
  // Runs ahead of every planned command, so a package that fails inspection leaves GitHub
  // untouched.
  KEST_TRY(inspect_package_if_planned(**registry, plan.context, ctx));
  KEST_TRY_LET(ran, guard_run_all(ctx, plan.cmds, plan.context["commit"].get<std::string>()));
  // Moved only after the commit was read from it above. The lines below use plan.actions, which
  // this move leaves intact.
  Json result = std::move(plan.context);
  result["created"] = !plan_skips_creation(plan);
  result["ran"] = std::move(*ran);
  result["warnings"] = guard_warnings(plan);
  return result;
}

}  // namespace kest
