/*
 * Checks whether a package name is free on its registry and a repository name is free on GitHub,
 * and searches for one alternative when a requested name is not. Planning and execution both
 * derive the names through resolve_names, but the plan only describes the lookups, while execution
 * performs them and returns the answers as JSON. Execution settles the owner and the origin remote
 * first, then checks the names, and passes the same lookup counter on to the search so that both
 * draw on one limit.
 */
#include "steps/check_names.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "github/github.hpp"
#include "proc/proc.hpp"
#include "project/git_query.hpp"
#include "redact/redact.hpp"
#include "registry/npm/npm_names.hpp"
#include "settings.hpp"
#include "steps/scaffold/names.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

// Registry lookups in one step, the package name's own included.
constexpr int kMostLookups = 6;
constexpr std::chrono::seconds kGhTimeout{60};
// Shown in the plan when no owner was given; execution asks gh for the login instead.
constexpr std::string_view kOwnerPlaceholder = "<active gh account>";

// Needs both marks: "@acme/tool" counts as scoped, "@acme" does not.
bool is_scoped_npm_name(const Registry& registry, std::string_view name) {
  return registry.keyword() == "npm" && starts_with(name, "@") && contains(name, "/");
}

// Turns "foo-cli-cli" into "foo". The suffix must not be empty, or the loop would never end.
std::string strip_suffix_repeatedly(std::string text, std::string_view suffix) {
  while (ends_with(text, suffix)) text.resize(text.size() - suffix.size());
  return text;
}

Json repo_url(std::string_view owner, std::string_view name) {
  return "https://" + std::string(settings::github_host) + "/" + std::string(owner) + "/" + std::string(name);
}

// Ignores ASCII case because GitHub treats owner and repository names that way. Without an origin
// the answer is false.
bool is_origin(const std::optional<GitHubRemote>& origin, std::string_view owner, std::string_view name) {
  return origin && !differs_ignore_ascii_case(origin->owner, owner) && !differs_ignore_ascii_case(origin->repo, name);
}

// Counts registry lookups so the search stays within its announced limit.
struct Lookups {
  // Checks of repository names on GitHub are not counted here.
  int made = 0;
};

Result<Json> package_object(const Registry& registry, const std::string& name, Lookups& lookups,
                            const Logger& logger) {
  Json object = {{"name", name}, {"registry", registry.keyword()}};
  // An invalid name is reported as unavailable without asking the registry, so `made` stays 0 and
  // the search keeps all six lookups.
  if (auto problem = registry.validate_name(name)) {
    object.update({{"valid", false}, {"problem", *problem}, {"available", false}});
    return object;
  }
  KEST_TRY_LET(free, registry.name_available(name, logger));
  // The requested name uses the first of the six lookups, leaving five for candidates.
  lookups.made = 1;
  object.update({{"valid", true}, {"problem", nullptr}, {"available", *free}});
  return object;
}

Result<Json> repo_object(const std::string& owner, const std::string& name, const std::optional<GitHubRemote>& origin,
                         const Logger& logger) {
  KEST_TRY_LET(availability, github_repo_availability(owner, name, origin, logger));
  const auto& problem = availability->problem;
  return Json{{"owner", owner},
              {"name", name},
              {"url", repo_url(owner, name)},
              {"valid", !problem},
              {"problem", problem ? Json(*problem) : Json(nullptr)},
              {"available", !problem && availability->usable},
              {"is_this_folders_origin", is_origin(origin, owner, name)}};
}

// Applies the same test as `available` in repo_object, so a suggested repository name meets the
// same standard as the requested one.
Result<bool> repo_free(const std::string& owner, const std::string& name, const std::optional<GitHubRemote>& origin,
                       const Logger& logger) {
  KEST_TRY_LET(availability, github_repo_availability(owner, name, origin, logger));
  return !availability->problem && availability->usable;
}

// The first candidate free everywhere the target asks, or none.
Result<std::optional<std::string>> find_suggestion(const Registry& registry, Target target,
                                                   const CheckedNames& names, const std::string& owner,
                                                   const std::optional<GitHubRemote>& origin, Lookups& lookups,
                                                   const Logger& logger) {
  for (const auto& candidate : check_names_candidates(registry, names.package, owner)) {
    // Skipped only when it equals both names. With package "foo" and repo "bar", "foo" is still
    // tried, since it may be free as a repository name.
    if (candidate == names.package && candidate == names.repo) continue;
    // For a repo-only target `made` never rises, so the length of the candidate list bounds the
    // search instead.
    if (lookups.made >= kMostLookups) break;
    if (target != Target::Repo) {
      // Tested before the lookup so that an invalid candidate uses up none of the limit.
      if (registry.validate_name(candidate)) continue;
      KEST_TRY_LET(free, registry.name_available(candidate, logger));
      ++lookups.made;
      if (!*free) continue;
      // Returns before GitHub is asked, which is why `owner` may be empty for a package-only
      // target.
      if (target == Target::Package) return std::optional<std::string>(candidate);
    }
    KEST_TRY_LET(usable, repo_free(owner, candidate, origin, logger));
    if (*usable) return std::optional<std::string>(candidate);
  }
  return std::optional<std::string>();
}

}  // namespace

// An explicit name wins over the manifest's, and the folder name is the last resort. The
// repository name follows the package name unless given; a scoped npm name loses its scope first,
// so "@acme/tool" gives "tool".
CheckedNames resolve_names(const CheckNames& args, const std::filesystem::path& folder, const Registry& registry) {
  CheckedNames names;
  if (args.name) {
    names.package = *args.name;
  } else if (auto manifest = registry.read_manifest(folder)) {
    names.package = manifest->name;
  } else {
    names.package = registry.suggest_name(folder_name(folder));
  }
  if (args.repo) names.repo = *args.repo;
  else if (is_scoped_npm_name(registry, names.package)) names.repo = std::string(npm_unscoped_name(names.package));
  else names.repo = names.package;
  return names;
}

std::vector<std::string> check_names_candidates(const Registry& registry, std::string_view package,
                                                std::string_view owner) {
  // Redacted before the names change form (lower case, replaced characters),
  // after which a token would no longer look like one.
  const std::string stem =
      strip_suffix_repeatedly(strip_suffix_repeatedly(registry.suggest_name(redact(package)), "-rs"), "-cli");
  // The order is the order of preference, as find_suggestion takes the first free one. If
  // suggest_name returns "foo-cli-rs", "-rs" goes first, then "-cli", and the stem is "foo".
  std::vector<std::string> forms = {stem, stem + "-cli", stem + "-rs", stem + "kit", stem + "-tool"};
  if (!owner.empty()) forms.push_back(redact_ascii_lower(owner) + "-" + stem);
  std::vector<std::string> candidates;
  // Forms can coincide: with stem and owner both "cli", "cli-cli" arises twice, and a repeat would
  // waste a lookup.
  for (auto& form : forms)
    if (std::find(candidates.begin(), candidates.end(), form) == candidates.end()) candidates.push_back(std::move(form));
  return candidates;
}

Result<Plan> check_names_build_plan(const CheckNames& args, const StepContext& ctx) {
  KEST_TRY_LET(registry, registry_select(args.registry, ctx.root));
  const auto names = resolve_names(args, ctx.root, **registry);
  const Target target = args.target.value_or(Target::Both);
  Plan plan;
  // Shown only: the execute body looks everything up again.
  if (target != Target::Repo)
    plan.actions.push_back(RunAction{"GET " + (*registry)->api_url(names.package),
                                     "is `" + names.package + "` free on " + std::string((*registry)->keyword())});
  if (target != Target::Package) {
    const std::string owner = args.owner ? *args.owner : std::string(kOwnerPlaceholder);
    // Built only for its display text; planning does not run it.
    const Cmd lookup = cmd_with_timeout(cmd_new("gh", {"api", "repos/" + owner + "/" + names.repo}), kGhTimeout);
    plan.actions.push_back(RunAction{proc_display_command(lookup), "is the repo name free"});
  }
  plan.actions.push_back(
      action_skip("alternatives", "looked up only if a name is taken (at most " + std::to_string(kMostLookups) + ")"));
  return plan;
}

Result<Json> check_names_execute(const CheckNames& args, const StepContext& ctx, Plan) {
  KEST_TRY_LET(selected, registry_select(args.registry, ctx.root));
  const Registry& registry = **selected;
  const auto names = resolve_names(args, ctx.root, registry);
  const Target target = args.target.value_or(Target::Both);

  std::string owner;
  // The login is asked for only when a repository name is to be checked and no owner was given;
  // otherwise no gh account is needed here.
  if (target != Target::Package) {
    if (args.owner) {
      owner = *args.owner;
    } else {
      KEST_TRY_LET(login, gh_active_login(ctx.logger));
      owner = std::move(*login);
    }
  }

  KEST_TRY_LET(url, git_origin_url(ctx.root, ctx.logger));
  const auto origin = *url ? parse_github_remote(**url) : std::nullopt;

  Lookups lookups;
  // Stays null in the result when the target leaves the package out, as `repo` does in the
  // opposite case, so null means "not asked" rather than "taken".
  Json package = nullptr;
  Json repo = nullptr;
  bool all_free = true;
  if (target != Target::Repo) {
    KEST_TRY_LET(object, package_object(registry, names.package, lookups, ctx.logger));
    package = std::move(*object);
    all_free = all_free && package["available"] == true;
  }
  if (target != Target::Package) {
    KEST_TRY_LET(object, repo_object(owner, names.repo, origin, ctx.logger));
    repo = std::move(*object);
    all_free = all_free && repo["available"] == true;
  }

  Json suggestion = nullptr;
  if (!all_free) {
    KEST_TRY_LET(found, find_suggestion(registry, target, names, owner, origin, lookups, ctx.logger));
    // One name serves both sides, and the side that was not checked is null. If no candidate
    // passed, the whole suggestion stays null while `all_free` is false.
    if (*found)
      suggestion = {{"package", target == Target::Repo ? Json(nullptr) : Json(**found)},
                    {"repo", target == Target::Package ? Json(nullptr) : Json(**found)}};
  }

  return Json{{"all_free", all_free},
              {"target", target_to_json(target)},
              {"package", std::move(package)},
              {"repo", std::move(repo)},
              {"suggestion", std::move(suggestion)}};
}

}  // namespace kest
