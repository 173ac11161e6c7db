/*
 * Works out what a new project is made of: its settings first, then the text of each file. For the
 * name and the description an argument wins over the existing manifest, which wins over a default.
 * scaffold_prepare gathers and checks these values, hands them to scaffold_project_files as one
 * settings record, and returns the files together with the decisions as JSON. It writes no project
 * files itself, so planning and execution can both call it.
 */
#include "steps/scaffold/scaffold_plan.hpp"

#include <algorithm>

#include "github/github.hpp"
#include "log/log.hpp"
#include "platform/path_rules.hpp"
#include "project/git_query.hpp"
#include "registry/common_templates.hpp"
#include "settings.hpp"
#include "steps/scaffold/names.hpp"
#include "util/utf8.hpp"
#include "workflows/workflow_files.hpp"

namespace kest {

namespace {

std::string readme(const Registry& registry, const ScaffoldSettings& s) {
  return common_readme(s.name, registry.readme_install(s), registry.readme_usage(s), s.description);
}

}  // namespace

std::string scaffold_clean_description(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Where char is signed, the bytes of non-ASCII UTF-8 letters are negative; without the cast
    // they would count as below 0x20 and be blanked.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return out;
}

// Cuts the ending as often as it occurs: "tool.git.git" becomes "tool".
std::string scaffold_trim_repo_url(std::string_view url) {
  while (url.ends_with(".git")) url.remove_suffix(4);
  return std::string(url);
}

Result<std::string> scaffold_checked_repo_url(std::string_view url) {
  const auto refuse = [&](std::string_view rule) {
    return StepError(ErrorCode::E_INPUT, "`" + std::string(url) + "` is not a GitHub repository URL: " + std::string(rule));
  };
  const std::string prefix = "https://" + std::string(settings::github_host) + "/";
  std::string trimmed = scaffold_trim_repo_url(url);
  // The prefix is compared only further down, so the cut is capped at the text's length: substr
  // would throw for a URL shorter than the prefix. Such a URL leaves `rest` empty, finds no slash
  // and is refused.
  const std::string_view rest = std::string_view(trimmed).substr(std::min(prefix.size(), trimmed.size()));
  const auto slash = rest.find('/');
  if (!starts_with(trimmed, prefix) || slash == std::string_view::npos)
    return refuse("only " + prefix + "OWNER/NAME, optionally ending in .git, is accepted");
  // Splits at the first slash only: "owner/tool/issues" passes "tool/issues" as the name, leaving
  // the further slash to this check.
  if (auto checked = check_github_repo_ref(rest.substr(0, slash), rest.substr(slash + 1)); !checked)
    return refuse(checked.error().message);
  return trimmed;
}

Result<std::vector<FileText>> scaffold_project_files(const Registry& registry, const ScaffoldSettings& settings,
                                                     std::string_view holder) {
  std::vector<FileText> files = registry.scaffold_files(settings);
  files.push_back({"README.md", readme(registry, settings)});
  files.push_back({"LICENSE", mit_license(settings.year, holder)});
  files.push_back({"CHANGELOG.md", first_changelog(settings.date)});
  files.push_back({".gitignore", common_gitignore(registry.gitignore())});
  files.push_back({".gitattributes", std::string(kGitattributes)});
  // Without a repository URL the project gets no workflow files at all.
  if (settings.repo_url) {
    const auto executable = settings.cli ? std::optional<std::string>(settings.name) : std::nullopt;
    // The last value is true for every target but Repo, so also for the default, Both.
    const WorkflowSettings workflow{settings.name, executable, settings.private_, settings.target != Target::Repo};
    KEST_TRY_LET(workflows, workflow_files(registry, workflow, true));
    for (auto& file : *workflows) files.push_back(std::move(file));
  }
  return files;
}

Result<ScaffoldPrepared> scaffold_prepare(const Scaffold& args, const StepContext& ctx) {
  KEST_TRY_LET(selected, registry_select(args.registry, ctx.root));
  const Registry& registry = **selected;
  // A new project has no manifest yet, and a broken one only loses its defaults.
  auto manifest = registry.read_manifest(ctx.root);
  const Manifest* existing = manifest ? &*manifest : nullptr;

  std::string name = args.name ? *args.name : existing ? existing->name : default_package_name(registry, ctx.root);
  // Applies to a name from any of the three sources, so one taken from the manifest or the folder
  // can be refused too.
  if (auto broken = registry.validate_name(name))
    return StepError(ErrorCode::E_INPUT, "invalid package name `" + name + "`: " + *broken);
  // The name becomes file and folder names (a module, a program); one the
  // system cannot hold would stop the writing half-way.
  if (auto unholdable = name_problem(name))
    return StepError(ErrorCode::E_INPUT, "invalid package name `" + name + "`: " + *unholdable);

  std::optional<std::string> repo_url;
  if (args.repo_url) {
    KEST_TRY_LET(checked, scaffold_checked_repo_url(*args.repo_url));
    repo_url = std::move(*checked);
  }
  KEST_TRY_LET(identity_read, git_identity(ctx.root, ctx.logger));
  const auto& identity = *identity_read;

  // What counts is whether a description is present, not its content: an empty one given as
  // argument is kept.
  std::string description = args.description                          ? *args.description
                            : existing && existing->description ? *existing->description
                                                                : name + ": a small Rust project.";

  ScaffoldSettings settings;
  settings.name = name;
  // Cleaned whatever its source; a line break inside becomes a space, so the description stays on
  // one line.
  settings.description = scaffold_clean_description(description);
  settings.date = today_date();
  // Cut from the date already read, so the license year and the changelog date agree even when the
  // year turns during the run.
  settings.year = settings.date.substr(0, 4);
  if (identity) settings.author = identity->name + " <" + identity->email + ">";
  settings.repo_url = repo_url;
  settings.target = args.target.value_or(Target::Both);
  settings.cli = args.cli;
  settings.private_ = args.private_;

  // The license holder is the git identity's name, else the owner in the repository URL, else this
  // text. The author has no such fallback and stays unset without an identity.
  std::string holder = "the authors";
  if (identity) {
    holder = identity->name;
  } else if (repo_url) {
    if (const auto remote = parse_github_remote(*repo_url)) holder = remote->owner;
  }

  KEST_TRY_LET(files, scaffold_project_files(registry, settings, holder));

  // A missing author or URL is stored as null, so the keys are the same for every project.
  Json decisions = {
      {"name", name},
      {"target", target_to_json(settings.target)},
      {"author", settings.author ? Json(*settings.author) : Json(nullptr)},
      {"repo_url", repo_url ? Json(*repo_url) : Json(nullptr)},
      {"cli", args.cli},
      {"private", args.private_},
      {"registry", registry.keyword()},
  };
  return ScaffoldPrepared{std::move(*files), std::move(decisions)};
}

}  // namespace kest
