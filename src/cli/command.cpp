#include "cli/command.hpp"

#include <string>
#include <utility>
#include <vector>

#include "cli/cli.hpp"
#include "settings.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

constexpr std::string_view kAbout = "Take a project from a local folder to a GitHub repo and a registry release, safely.";
constexpr std::string_view kLongAboutMore =
    "Every command prints one JSON object. Public or irreversible steps (create-repo, release, publish) and "
    "install-tool are refused unless --confirm is passed; every step accepts --dry-run to print exactly what it "
    "would do.";

// Step options are long-only and named after their record field: `--` and
// the field with `_` written as `-`; the value name is the field in capitals.
ArgDef option(std::string_view field, ValueKind kind, std::string help) {
  ArgDef arg;
  arg.id = std::string(field);
  arg.long_name = arg.id;
  for (char& c : arg.long_name)
    if (c == '_') c = '-';
  if (kind != ValueKind::Flag) arg.value_name = ascii_upper(field);
  arg.kind = kind;
  arg.help = std::move(help);
  return arg;
}

ArgDef flag(std::string_view field, std::string help) { return option(field, ValueKind::Flag, std::move(help)); }
ArgDef text(std::string_view field, std::string help = {}) {
  return option(field, ValueKind::Text, std::move(help));
}
ArgDef number(std::string_view field, std::string help) { return option(field, ValueKind::Number, std::move(help)); }
ArgDef list(std::string_view field, std::string help) { return option(field, ValueKind::TextList, std::move(help)); }

ArgDef yes_no(std::string_view field, std::string help) {
  ArgDef arg = option(field, ValueKind::YesNo, std::move(help));
  arg.choices = {{"true", ""}, {"false", ""}};
  return arg;
}

template <ValueListEnum E>
ArgDef choice(std::string_view field, std::string help) {
  ArgDef arg = option(field, ValueKind::Choice, std::move(help));
  arg.choices.assign(ValueList<E>::values.begin(), ValueList<E>::values.end());
  return arg;
}

// The optional bare tool word of login and install-tool (`kest login gh`).
ArgDef tool_word(std::string help) {
  ArgDef arg;
  arg.id = "tool";
  arg.value_name = "TOOL";
  arg.help = std::move(help);
  return arg;
}

template <class R>
CommandDef step(std::string_view about, std::vector<ArgDef> args) {
  CommandDef cmd;
  cmd.name = std::string(cli_command_name_of<R>);
  cmd.about = std::string(about);
  cmd.args = std::move(args);
  return cmd;
}

ArgDef registry() { return text("registry"); }

std::vector<CommandDef> step_subcommands() {
  const std::string cargo(settings::cargo_registry_host);
  std::vector<CommandDef> steps;
  steps.push_back(step<Preflight>(
      "Check git, gh and the registry CLI, logged-in accounts and git identity. Run this first",
      {text("registry", "Registry to check (default: detected from the project, else " + cargo + ")")}));
  steps.push_back(step<CheckNames>(
      "Validate the package name and check it and the GitHub repo name are free",
      {text("name", "Package name (default: from the manifest, else the folder name)"),
       text("repo", "GitHub repository name (default: the package name)"),
       text("owner", "GitHub owner (default: the active gh account)"),
       choice<Target>("target", "What will you release: repo, package or both"), registry()}));
  steps.push_back(step<Scaffold>(
      "Create a standard project; never overwrites existing files",
      {text("name", "Package name (default: the folder name, made valid)"),
       text("description", "One-line description for the manifest and README"),
       choice<Target>("target", "repo: GitHub only (publishing blocked); package; or both"),
       text("repo_url", "GitHub repository URL. When set, CI and release workflows are added"),
       flag("cli", "Add a command-line entry point with --help and --version"),
       flag("private", "The repository will be private: CI runs on Ubuntu only"), registry()}));
  steps.push_back(step<ScanSecrets>(
      "Look for .env files, private keys and tokens in everything that would be committed", {}));
  steps.push_back(step<Checks>("Run lint, build and test, stopping at the first failure", {registry()}));
  steps.push_back(step<Inspect>("Registry dry run: list files that would be published, flag junk and secrets",
                                {registry()}));
  steps.push_back(step<Commit>("git init (main) if needed, refuse on secrets or a failed dry run, then commit",
                               {text("message", "Commit message (default for the first commit: \"Initial commit\")"),
                                registry()}));
  steps.push_back(step<CreateRepo>(
      "[gated] Create the GitHub repo and push, or push if it is already origin",
      {text("name", "Repository name (default: the package name)"),
       text("owner", "Owner (default: the active gh account)"),
       flag("private", "Create a private repository (default: public)"), text("description"),
       list("topics", "Repository topics, comma-separated"),
       flag("allow_dirty", "Run even if the working tree has uncommitted changes"), registry()}));
  steps.push_back(step<AddWorkflows>(
      "Write ci.yml and release.yml (trusted publishing, no stored tokens)",
      {flag("no_release", "Only write ci.yml, not release.yml"),
       yes_no("private", "Treat the repo as private (Ubuntu-only runners). Default: read from GitHub"), registry()}));
  steps.push_back(step<TrustedPublishing>(
      "Open the registry's trusted-publishing page and print the exact values to enter",
      {text("workflow", "Workflow file that publishes (default: release.yml)"),
       flag("no_open", "Print the values without opening the browser"), registry()}));
  steps.push_back(step<Bump>(
      "Bump the manifest version and record it in CHANGELOG.md. Does not commit",
      {choice<BumpLevel>("level", "patch, minor or major"), text("version", "Exact new version instead of --level"),
       text("notes", "Release notes (one item per line). Default: the CHANGELOG's Unreleased section"), registry()}));
  steps.push_back(step<Release>("[gated] Tag v<version>, push branch and tag, create the GitHub release",
                                {flag("allow_dirty", "Run even if the working tree has uncommitted changes"),
                                 registry()}));
  steps.push_back(step<Watch>(
      "Wait (about 45 s per call) for this commit's workflow runs; failing logs on failure",
      {text("commit", "Commit to watch (default: HEAD)"),
       text("workflow", "Only runs of this workflow name or file (e.g. `Release` or `release.yml`)"),
       number("timeout", "Seconds to wait before returning (default 45)")}));
  steps.push_back(step<Verify>(
      "Install from the real registry (or clone) in a temp folder and run the README's commands",
      {choice<VerifySource>("from", "registry (default for publishable packages) or repo"),
       text("version", "Version to verify (default: the manifest version)"),
       flag("keep", "Keep the temp folder afterwards (it is always kept on failure)"), registry()}));
  steps.push_back(step<Publish>(
      "[gated] Publish from the terminal; skipped if the version exists; 24 h cooldown after a 429",
      {flag("allow_dirty", "Run even if the working tree has uncommitted changes"),
       flag("force", "Ignore an active rate-limit cooldown. Only after the user confirms"), registry()}));
  steps.push_back(step<Login>("Open the official login for gh, npm, cargo or pypi in a window; you finish it there",
                              {tool_word("gh, npm, cargo (" + cargo + ") or pypi")}));
  steps.push_back(step<InstallTool>("[gated] Install gh, git, node or uv with winget (Windows) or Homebrew (macOS)",
                                    {tool_word("gh, git, node or uv")}));
  return steps;
}

std::vector<ArgDef> global_options() {
  ArgDef dir = option("dir", ValueKind::Path, "Project directory (default: current directory)");
  dir.value_name = "PATH";
  ArgDef input = option("input", ValueKind::Text,
                         "Step arguments as a JSON object: inline `{...}`, a file path, or `-` for stdin. Cannot be "
                         "combined with step flags. --confirm/--dry-run are never read from JSON");
  input.value_name = "JSON|FILE|-";
  std::vector<ArgDef> globals{std::move(dir), flag("confirm", "Allow a public or irreversible step to run"),
                               flag("dry_run", "Print exactly what would happen and change nothing"),
                               std::move(input)};
  for (auto& arg : globals) arg.global = true;
  return globals;
}

CommandDef build() {
  CommandDef root;
  root.name = "kest";
  root.args = global_options();
  root.subcommands = step_subcommands();

  CommandDef hook = step<Hook>("Claude Code hook entry point: reads the hook event JSON on stdin", {});
  ArgDef event;
  event.id = "event";
  event.value_name = "EVENT";
  event.help = "Hook event (only `pre-tool-use` is handled)";
  event.required = true;
  hook.args.push_back(std::move(event));
  root.subcommands.push_back(std::move(hook));
  root.subcommands.push_back(step<SelfTest>("Offline self-test of gating, the hook, redaction and secret scanning", {}));

  root.subcommand_required = true;
  root.help_when_no_arguments = true;
  root.version = std::string(settings::kest_version);
  root.about = std::string(kAbout);
  root.long_about = root.about;
  root.long_about.append("\n\n").append(kLongAboutMore);
  return root;
}

}  // namespace

const CommandDef& cli_command() {
  static const CommandDef root = build();
  return root;
}

}  // namespace kest
