#include "cli/command.hpp"

#include <string>
#include <type_traits>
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

ArgDef registry() { return text("registry"); }

// A list of arguments, moved in: an initializer list would copy each one.
template <class... Args>
std::vector<ArgDef> arg_list(Args&&... args) {
  std::vector<ArgDef> list;
  list.reserve(sizeof...(args));
  (list.push_back(std::forward<Args>(args)), ...);
  return list;
}

// Each subcommand's own options, by its record; name, order and help text
// come from its row.
std::vector<ArgDef> options(std::type_identity<Preflight>) {
  return arg_list(text("registry", "Registry to check (default: detected from the project, else " +
                                       std::string(settings::cargo_registry_host) + ")"));
}
std::vector<ArgDef> options(std::type_identity<CheckNames>) {
  return arg_list(text("name", "Package name (default: from the manifest, else the folder name)"),
                  text("repo", "GitHub repository name (default: the package name)"),
                  text("owner", "GitHub owner (default: the active gh account)"),
                  choice<Target>("target", "What will you release: repo, package or both"), registry());
}
std::vector<ArgDef> options(std::type_identity<Scaffold>) {
  return arg_list(text("name", "Package name (default: the folder name, made valid)"),
                  text("description", "One-line description for the manifest and README"),
                  choice<Target>("target", "repo: GitHub only (publishing blocked); package; or both"),
                  text("repo_url", "GitHub repository URL. When set, CI and release workflows are added"),
                  flag("cli", "Add a command-line entry point with --help and --version"),
                  flag("private", "The repository will be private: CI runs on Ubuntu only"), registry());
}
std::vector<ArgDef> options(std::type_identity<ScanSecrets>) { return {}; }
std::vector<ArgDef> options(std::type_identity<Checks>) { return arg_list(registry()); }
std::vector<ArgDef> options(std::type_identity<Inspect>) { return arg_list(registry()); }
std::vector<ArgDef> options(std::type_identity<Commit>) {
  return arg_list(text("message", "Commit message (default for the first commit: \"Initial commit\")"), registry());
}
std::vector<ArgDef> options(std::type_identity<CreateRepo>) {
  return arg_list(text("name", "Repository name (default: the package name)"),
                  text("owner", "Owner (default: the active gh account)"),
                  flag("private", "Create a private repository (default: public)"), text("description"),
                  list("topics", "Repository topics, comma-separated"),
                  flag("allow_dirty", "Run even if the working tree has uncommitted changes"), registry());
}
std::vector<ArgDef> options(std::type_identity<AddWorkflows>) {
  return arg_list(flag("no_release", "Only write ci.yml, not release.yml"),
                  yes_no("private", "Treat the repo as private (Ubuntu-only runners). Default: read from GitHub"),
                  registry());
}
std::vector<ArgDef> options(std::type_identity<TrustedPublishing>) {
  return arg_list(text("workflow", "Workflow file that publishes (default: release.yml)"),
                  flag("no_open", "Print the values without opening the browser"), registry());
}
std::vector<ArgDef> options(std::type_identity<Bump>) {
  return arg_list(
      choice<BumpLevel>("level", "patch, minor or major"), text("version", "Exact new version instead of --level"),
      text("notes", "Release notes (one item per line). Default: the CHANGELOG's Unreleased section"), registry());
}
std::vector<ArgDef> options(std::type_identity<Release>) {
  return arg_list(flag("allow_dirty", "Run even if the working tree has uncommitted changes"), registry());
}
std::vector<ArgDef> options(std::type_identity<Watch>) {
  return arg_list(text("commit", "Commit to watch (default: HEAD)"),
                  text("workflow", "Only runs of this workflow name or file (e.g. `Release` or `release.yml`)"),
                  number("timeout", "Seconds to wait before returning (default 45)"));
}
std::vector<ArgDef> options(std::type_identity<Verify>) {
  return arg_list(choice<VerifySource>("from", "registry (default for publishable packages) or repo"),
                  text("version", "Version to verify (default: the manifest version)"),
                  flag("keep", "Keep the temp folder afterwards (it is always kept on failure)"), registry());
}
std::vector<ArgDef> options(std::type_identity<Publish>) {
  return arg_list(flag("allow_dirty", "Run even if the working tree has uncommitted changes"),
                  flag("force", "Ignore an active rate-limit cooldown. Only after the user confirms"), registry());
}
std::vector<ArgDef> options(std::type_identity<Login>) {
  return arg_list(tool_word("gh, npm, cargo (" + std::string(settings::cargo_registry_host) + ") or pypi"));
}
std::vector<ArgDef> options(std::type_identity<InstallTool>) { return arg_list(tool_word("gh, git, node or uv")); }
std::vector<ArgDef> options(std::type_identity<Hook>) {
  ArgDef event;
  event.id = "event";
  event.value_name = "EVENT";
  event.help = "Hook event (only `pre-tool-use` is handled)";
  event.required = true;
  return arg_list(std::move(event));
}
std::vector<ArgDef> options(std::type_identity<SelfTest>) { return {}; }

// The subcommand of row I: its name and help text (public or irreversible
// ones marked "[gated]") from the row, its options from its record.
template <std::size_t I>
CommandDef subcommand() {
  const SubcommandRow& row = kSubcommands[I];
  CommandDef cmd;
  cmd.name = std::string(row.name);
  cmd.about = row.cls == GateClass::PublicOrIrreversible ? "[gated] " : "";
  cmd.about.append(row.about);
  cmd.args = options(std::type_identity<std::variant_alternative_t<I, CliCommand>>{});
  return cmd;
}

std::vector<CommandDef> subcommands() {
  return []<std::size_t... I>(std::index_sequence<I...>) {
    std::vector<CommandDef> list;
    list.reserve(sizeof...(I));
    (list.push_back(subcommand<I>()), ...);
    return list;
  }(std::make_index_sequence<kSubcommands.size()>{});
}

std::vector<ArgDef> global_options() {
  ArgDef dir = option("dir", ValueKind::Path, "Project directory (default: current directory)");
  dir.value_name = "PATH";
  ArgDef input = option("input", ValueKind::Text,
                         "Step arguments as a JSON object: inline `{...}`, a file path, or `-` for stdin. Cannot be "
                         "combined with step flags. --confirm/--dry-run are never read from JSON");
  input.value_name = "JSON|FILE|-";
  std::vector<ArgDef> globals =
      arg_list(std::move(dir), flag("confirm", "Allow a public or irreversible step to run"),
               flag("dry_run", "Print exactly what would happen and change nothing"), std::move(input));
  for (auto& arg : globals) arg.global = true;
  return globals;
}

CommandDef build() {
  CommandDef root;
  root.name = "kest";
  root.args = global_options();
  root.subcommands = subcommands();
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
  // Never destroyed: the process is about to end when it would be, and the
  // hook, run before every shell command, should not spend its exit freeing
  // a table.
  static const CommandDef& root = *new CommandDef(build());
  return root;
}

}  // namespace kest
