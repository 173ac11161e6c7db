/*
 * Checks that the project can be fetched, installed and run by someone else, inside a new temp
 * folder. A repo run clones and builds the GitHub repository; a registry run installs the
 * published package, or uses it as a dependency when it has no executable. Where there is an
 * executable, the README's commands are then run through it. The plan builder only describes these
 * commands and verify_run builds them again for the real folder, so a change to one must be made
 * in the other. The first command that fails ends the run.
 */
#include "steps/verify.hpp"

#include <chrono>

#include "github/github.hpp"
#include "platform/read_file.hpp"
#include "proc/proc.hpp"
#include "project/git_query.hpp"
#include "readme/readme_commands.hpp"
#include "settings.hpp"
#include "tempdir/tempdir.hpp"
#include "util/utf8.hpp"
#include "version/version.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::seconds kCloneTimeout{300};
constexpr std::chrono::seconds kReadmeCommandTimeout{120};
// A README far larger than this is not documentation worth screening.
constexpr std::size_t kReadmeLimit = 4 * 1024 * 1024;

std::string source_name(VerifySource source) { return source == VerifySource::Repo ? "repo" : "registry"; }

std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

// The README next to the manifest; any failure to read it is an empty text.
std::string read_readme(const fs::path& folder) {
  RegularFileReader reader(folder, kReadmeLimit);
  std::string_view content;
  if (reader.read("README.md", content) != ReadStatus::ok) return {};
  return std::string(content);
}

// The package name and the version go into install commands and registry
// addresses, and the executable's name starts every README command: none may
// be read as an option or another package spec ("https://...", "file:",
// "../other") by the program it is given to, and the name must be one the
// registry accepts.
Result<void> check_subject(const Verify& args, const VerifySubject& subject) {
  const Manifest& manifest = subject.project.manifest;
  // A registry run hands the version to the registry's commands, so it is checked there even when
  // the user gave none; a repo run checks only a version that was given.
  if (args.version || subject.source == VerifySource::Registry) KEST_TRY(version_parse_exact(subject.version));
  if (subject.source == VerifySource::Registry) {
    KEST_TRY(registry_check_name(*subject.project.registry, manifest.name));
    if (starts_with(manifest.name, "-")) {
      return StepError(ErrorCode::E_PRECONDITION,
                       "the package name `" + manifest.name + "` begins with `-` and would be read as an option");
    }
  }
  if (manifest.bin && starts_with(*manifest.bin, "-")) {
    return StepError(ErrorCode::E_PRECONDITION,
                     "the executable name `" + *manifest.bin + "` begins with `-` and would be read as an option");
  }
  return {};
}

// `--branch` takes a tag too: with tag `v1.2.0` the command is `git clone --depth 1 --branch
// v1.2.0 URL src`, and without one git takes the default branch. The target `src` is relative, so
// the caller must set the working folder before running it.
Cmd clone_cmd(const std::string& url, const std::optional<std::string>& tag) {
  std::vector<std::string> args{"clone", "--depth", "1"};
  if (tag) {
    args.push_back("--branch");
    args.push_back(*tag);
  }
  args.push_back(url);
  args.push_back("src");
  return cmd_with_timeout(cmd_new("git", std::move(args)), kCloneTimeout);
}

Json exit_json(const CmdOutput& out) { return out.code ? Json(*out.code) : Json(nullptr); }

// For display only: the words are joined without quotes, so one that holds a blank can no longer
// be told from two. What is run uses the separate words.
std::string join_words(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

Result<void> make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return error_from_io_at("cannot create the folder", folder, ec);
  return {};
}

// The README's accepted commands, each started through `bin` in `work`.
Result<Json> run_readme_commands(const StepContext& ctx, const ReadmeCommands& readme, const Cmd& bin,
                                 const fs::path& work) {
  Json passed = Json::array();
  for (const auto& words : readme.commands) {
    Cmd cmd = bin;
    // The first word is the executable's name, which `bin` stands in for: `tool --help` adds just
    // `--help` to the arguments `bin` already has. The list of words must not be empty.
    cmd.args.insert(cmd.args.end(), words.begin() + 1, words.end());
    // All the commands share one working folder, so a later one sees the files an earlier one
    // left.
    cmd = cmd_with_timeout(cmd_with_cwd(std::move(cmd), work), kReadmeCommandTimeout);
    KEST_TRY_LET(out, proc_run(cmd, ctx.logger));
    const std::string text = join_words(words);
    // The first failure stops the loop; the commands that passed before it go into the details, so
    // the user can see how far the README held.
    if (!out->succeeded()) {
      return StepError(ErrorCode::E_CHECK_FAILED, "README command failed: " + text,
                       {{"stage", "readme"},
                        {"cmd", text},
                        {"exit", exit_json(*out)},
                        {"output", proc_output_tail(*out, 60)},
                        {"passed", std::move(passed)}});
    }
    passed.push_back({{"cmd", text}, {"output", proc_output_tail(*out, 5)}});
  }
  return passed;
}

}  // namespace

// The address is built anew from owner and name, so no credentials or other parts of the origin
// reach the clone command. The error below likewise drops the user part before it shows the
// origin.
Result<std::string> verify_origin_clone_url(const StepContext& ctx) {
  KEST_TRY_LET(origin, git_origin_url(ctx.root, ctx.logger));
  if (!*origin) return StepError(ErrorCode::E_PRECONDITION, "no GitHub origin; run `kest create-repo` first");
  const auto remote = parse_github_remote(**origin);
  if (!remote)
    return StepError(ErrorCode::E_PRECONDITION,
                     "origin `" + url_without_userinfo(**origin) + "` is not a GitHub repository");
  // Owner and name come from the origin URL and make the clone address.
  KEST_TRY(check_github_repo_ref(remote->owner, remote->repo));
  return "https://" + std::string(settings::github_host) + "/" + remote->owner + "/" + remote->repo;
}

// Runs one command to its end. An error from proc_run itself is passed on as it is; a command that
// ran and did not succeed becomes E_CHECK_FAILED, with the stage, the exit code (null if there is
// none) and the tail of the output.
Result<void> verify_run_stage(const StepContext& ctx, std::string_view stage, const Cmd& cmd) {
  KEST_TRY_LET(out, proc_run(cmd, ctx.logger));
  if (out->succeeded()) return {};
  const std::string display = proc_display_command(cmd);
  return StepError(ErrorCode::E_CHECK_FAILED, "verify failed at " + std::string(stage) + ": " + display,
                   {{"stage", stage},
                    {"cmd", display},
                    {"exit", exit_json(*out)},
                    {"output", proc_output_tail(*out, 60)}});
}

Result<Plan> verify_build_plan(const Verify& args, const StepContext& ctx) {
  KEST_TRY_LET(subject, project_verify_source(args, ctx.root));
  const Registry& registry = *subject->project.registry;
  const Manifest& manifest = subject->project.manifest;
  KEST_TRY(check_subject(args, *subject));

  Plan plan;
  plan.actions.push_back(SkipAction{"temp folder", "a new empty folder under the system temp directory"});
  // Stands in for the real folder, which verify_execute creates later; these commands are for
  // reading and cannot be run as shown.
  const fs::path temp = "<temp>";
  if (subject->source == VerifySource::Repo) {
    KEST_TRY_LET(url, verify_origin_clone_url(ctx));
    // Shown without a tag, because the remote is asked for the tag only during the run; the real
    // clone may carry `--branch`.
    plan.actions.push_back(RunAction{proc_display_command(clone_cmd(*url, std::nullopt)), "clone the public repo"});
    for (const auto& cmd : registry.local_install_cmds(temp / "src"))
      plan.actions.push_back(RunAction{proc_display_command(cmd), "build it"});
  } else if (manifest.bin) {
    for (const auto& cmd : registry.verify_install_cmds(manifest.name, subject->version, temp / "root"))
      plan.actions.push_back(RunAction{proc_display_command(cmd), "install from the real registry"});
  } else {
    for (const auto& cmd : registry.verify_smoke_cmds(manifest.name, subject->version, temp))
      plan.actions.push_back(RunAction{proc_display_command(cmd), "use the published library as a dependency"});
  }
  if (manifest.bin) {
    // This reads the README in the project folder. A repo run later takes its commands from the
    // README in the clone, so the two lists can differ.
    for (const auto& words : readme_commands(read_readme(ctx.root), *manifest.bin).commands)
      plan.actions.push_back(RunAction{join_words(words), "README command"});
  }
  plan.context = Json{{"source", source_name(subject->source)},
                      {"package", manifest.name},
                      {"version", subject->version},
                      {"bin", manifest.bin ? Json(*manifest.bin) : Json(nullptr)}};
  return plan;
}

// `temp` must exist already and belongs to the caller: nothing here removes it, whether the run
// passes or fails.
Result<Json> verify_run(const StepContext& ctx, const Registry& registry, const Manifest& manifest,
                        VerifySource source, std::string_view version, const fs::path& temp) {
  Json stages = Json::array();
  auto stage = [&](std::string_view name, const Cmd& cmd) {
    // Noted before the command runs, but the list is returned only when the whole run passes; a
    // failure reports just its own command.
    stages.push_back(proc_display_command(cmd));
    return verify_run_stage(ctx, name, cmd);
  };

  std::string readme_text;
  std::optional<Cmd> bin_cmd;
  if (source == VerifySource::Repo) {
    KEST_TRY_LET(url, verify_origin_clone_url(ctx));
    // Version `1.4.0` looks for `refs/tags/v1.4.0` at the remote. When it is there that tag is
    // cloned, otherwise the default branch.
    const std::string tag = "v" + std::string(version);
    KEST_TRY_LET(tagged, git_ls_remote_ref(ctx.root, "refs/tags/" + tag, ctx.logger));
    const Cmd clone = cmd_with_cwd(clone_cmd(*url, *tagged ? std::optional(tag) : std::nullopt), temp);
    KEST_TRY(stage("clone", clone));
    const fs::path checkout = temp / "src";
    for (const auto& cmd : registry.local_install_cmds(checkout)) KEST_TRY(stage("build", cmd));
    // Taken from the checkout, so the commands tried belong to the code that was just built and
    // not to local edits.
    readme_text = read_readme(checkout);
    if (manifest.bin) bin_cmd = registry.local_bin_cmd(checkout, *manifest.bin);
  } else {
    // Asked before anything is installed, so that a version not yet on the registry gives a plain
    // E_NOT_FOUND and not a failed install command.
    KEST_TRY_LET(published, registry.version_published(manifest.name, version, ctx.logger));
    if (!*published) {
      return StepError(ErrorCode::E_NOT_FOUND, manifest.name + " " + std::string(version) + " is not on " +
                                                   std::string(registry.keyword()) + " yet");
    }
    readme_text = read_readme(ctx.root);
    // A library leaves `bin_cmd` empty, so its README commands are not tried and the smoke test is
    // the whole check.
    if (!manifest.bin) {
      for (const auto& cmd : registry.verify_smoke_cmds(manifest.name, version, temp))
        KEST_TRY(stage("library smoke test", cmd));
    } else {
      const fs::path root = temp / "root";
      KEST_TRY(make_folder(root));
      for (const auto& cmd : registry.verify_install_cmds(manifest.name, version, root))
        KEST_TRY(stage("install", cmd));
      bin_cmd = registry.installed_bin_cmd(root, *manifest.bin);
    }
  }

  Json readme_results = Json::array();
  Json readme_skipped = Json::array();
  // Set only where the manifest names an executable, which is what allows `*manifest.bin` below.
  if (bin_cmd) {
    const ReadmeCommands readme = readme_commands(readme_text, *manifest.bin);
    // A folder of its own beside `src` or `root`, so that files the README commands write under
    // relative names do not land in the checkout or the install.
    const fs::path work = temp / "work";
    KEST_TRY(make_folder(work));
    KEST_TRY_LET(passed, run_readme_commands(ctx, readme, *bin_cmd, work));
    readme_results = std::move(*passed);
    // Commands that were not accepted do not fail the run; they are reported so the user knows
    // what went untried.
    for (const auto& skipped : readme.skipped) readme_skipped.push_back(readme_skipped_to_json(skipped));
  }
  return Json{{"verified", true},
              {"source", source_name(source)},
              {"package", manifest.name},
              {"version", std::string(version)},
              {"stages", std::move(stages)},
              {"readme_commands", std::move(readme_results)},
              {"readme_skipped", std::move(readme_skipped)}};
}

// The plan holds only text for display, so the subject is loaded and checked a second time here
// before its name and version go into real commands.
Result<Json> verify_execute(const Verify& args, const StepContext& ctx, Plan) {
  KEST_TRY_LET(subject, project_verify_source(args, ctx.root));
  KEST_TRY(check_subject(args, *subject));
  KEST_TRY_LET(temp, temp_dir_create("kest-verify"));
  // The result is kept and not returned at once on error, because both outcomes still have to deal
  // with the temp folder.
  auto result = verify_run(ctx, *subject->project.registry, subject->project.manifest, subject->source,
                           subject->version, *temp);
  // After a failure the folder stays on disk, with or without `keep`, and its path is added to the
  // details so the user can look inside.
  if (!result) {
    StepError err = std::move(result).error();
    // The details are moved out before `err` itself is moved below. Any that are not an object
    // give way to an empty one, since a key is added next.
    Json details = err.details && err.details->is_object() ? std::move(*err.details) : Json::object();
    details["temp_dir"] = path_text(*temp);
    return error_with_details(std::move(err), std::move(details));
  }
  if (args.keep) {
    (*result)["temp_dir"] = path_text(*temp);
  } else {
    (*result)["temp_dir"] = nullptr;
    // Reached only after a pass without `keep`; the null `temp_dir` tells the caller that no
    // folder is left to look at.
    temp_dir_remove(*temp);
  }
  return result;
}

}  // namespace kest
