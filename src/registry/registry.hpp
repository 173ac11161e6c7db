#pragma once
// Every step reaches a package registry through one interface, `Registry`.
// The three implementations (Python package index, npm, Rust crate registry)
// hold no data: each is one immutable instance that lives for the whole
// process, and selection hands out a pointer to one of them. Operations are
// pure functions of their arguments, the environment, the file system and the
// child programs they run; none prints anything or asks the user anything.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "credentials/login_state.hpp"
#include "log/log.hpp"
#include "output/error.hpp"
#include "proc/cmd.hpp"
#include "values/value_lists.hpp"

namespace kest {

// What `read_manifest` finds in a project's manifest.
struct Manifest {
  std::string name;
  std::string version;  // as written; "0.0.0" when the registry's rules give none
  std::optional<std::string> bin;  // the executable the package installs
  std::optional<std::string> repository;
  std::optional<std::string> description;
  bool publishable = false;  // false: a repository-only project
};

// One named quality command: "install", "lint", "typecheck", "build" or
// "test", run in the project folder with a time-out of 1800 seconds.
struct Check {
  std::string name;
  Cmd cmd;
};

// What a registry's trusted-publisher page asks for.
struct TrustedPublisher {
  std::string settings_url;
  std::vector<std::pair<std::string, std::string>> values;  // (label, value) in page order
  std::string instructions;
  bool needs_existing_package = false;
};

// The scaffold step's decisions, read by `scaffold_files`, `readme_install`
// and `readme_usage`.
struct ScaffoldSettings {
  std::string name;         // already accepted by validate_name
  std::string description;  // one line: control characters replaced by spaces
  std::string year;         // the first four characters of `date`
  std::string date;         // today in UTC, YYYY-MM-DD
  std::optional<std::string> author;    // "{user.name} <{user.email}>"
  std::optional<std::string> repo_url;  // trailing ".git" removed
  bool cli = false;              // a command-line entry point is wanted
  bool private_ = false;         // `private`: the GitHub repository will be private
  Target target = Target::Both;  // every target but `repo` is publishable
};

// The decisions that `ci_workflow` and `release_workflow` read.
struct WorkflowSettings {
  std::string name;
  std::optional<std::string> executable;
  bool private_ = false;  // `private`: CI on Ubuntu runners only
  bool publish = false;   // the release workflow publishes to the registry
};

// A file of the project as a whole text: a path relative to the project
// folder with "/" as separator (or a bare file name) and its content.
struct FileText {
  std::string path;
  std::string content;
  bool operator==(const FileText&) const = default;
};

// A version probe that preflight runs: the tool's name and `{tool} --version`.
struct ToolProbe {
  std::string tool;
  Cmd cmd;
};

// How a registry's publish commands build what they upload: the first
// `build_cmds` of them write it into `dir` (one of `temp_dirs` for the
// version, or a folder below it), and the rest upload exactly those files, so
// that they can be scanned in between. An upload command that packs the
// package again by itself (cargo's) packs it from the same sources, byte for
// byte as the build did.
struct UploadBuild {
  std::size_t build_cmds = 0;
  std::filesystem::path dir;
  // The package archive below `dir` ("/" separated) when the packer leaves
  // working files of its own beside it: only its members are scanned, and a
  // build that did not write it stops the publish.
  std::optional<std::string> archive;
  // The last `after_cmds` publish commands run the package's own scripts that
  // a publish runs once the upload is done.
  std::size_t after_cmds = 0;
};

// How an inspection packs the package the way the upload packs it, into a
// private folder of the tool's (one of `temp_dirs` for the empty label), so
// that what the packer takes from elsewhere is scanned too: a file outside
// the project folder, a value filled in from another manifest. `cmds` write
// the package archive `archive` ("/" separated) below `dir`.
struct InspectPack {
  std::vector<Cmd> cmds;
  std::filesystem::path dir;
  std::string archive;
};

class Registry {
 public:
  virtual ~Registry() = default;

  // "pypi", "npm" or the Rust registry's host name: the JSON "registry"
  // value, the cooldown file's key and the name used in messages.
  virtual std::string_view keyword() const = 0;
  // The registry's command-line program: "uv", "npm" or "cargo".
  virtual std::string_view tool() const = 0;
  // The manifest's file name in the project folder.
  virtual std::string_view manifest_file() const = 0;
  // Whether a publishing credential is present, decided offline.
  virtual LoginState credential_state() const = 0;
  // None when the registry accepts the name, else the first rule broken.
  virtual std::optional<std::string> validate_name(std::string_view name) const = 0;
  // A package name made from a folder name.
  virtual std::string suggest_name(std::string_view folder_name) const = 0;
  // Probes the package document: 404 true (free), 200 false (taken).
  virtual Result<bool> name_available(std::string_view name, const Logger& logger) const = 0;
  // Probes the version's document: 200 true, 404 false.
  virtual Result<bool> version_published(std::string_view name, std::string_view version,
                                         const Logger& logger) const = 0;
  // E_NOT_FOUND "cannot read {}: {}" for an unreadable file, E_PRECONDITION
  // for a manifest that lacks what the tool needs.
  virtual Result<Manifest> read_manifest(const std::filesystem::path& folder) const = 0;
  // The registry's own files of a new project; writes nothing.
  virtual std::vector<FileText> scaffold_files(const ScaffoldSettings& settings) const = 0;
  // The registry's lines of .gitignore.
  virtual std::string_view gitignore() const = 0;
  // The body of the README's install section.
  virtual std::string readme_install(const ScaffoldSettings& settings) const = 0;
  // The body of the README's usage section.
  virtual std::string readme_usage(const ScaffoldSettings& settings) const = 0;
  // The version probes that preflight runs.
  virtual std::vector<ToolProbe> tool_probes() const = 0;
  // The address of the registry's document for the package.
  virtual std::string api_url(std::string_view name) const = 0;
  // The quality commands in the order they run.
  virtual std::vector<Check> checks(const std::filesystem::path& folder) const = 0;
  // The commands that list the package's contents, for plans only.
  virtual std::vector<Cmd> pack_plan(const std::filesystem::path& folder) const = 0;
  // Every file (relative, "/" separators) that a publish would upload.
  virtual Result<std::vector<std::string>> pack_list(const std::filesystem::path& folder,
                                                     const Logger& logger) const = 0;
  // File names that the packer adds by itself (a fixed list).
  virtual std::span<const std::string_view> pack_extras() const = 0;
  // The registry's dry-run publish.
  virtual std::vector<Cmd> dry_run_cmds(const std::filesystem::path& folder) const = 0;
  // How the inspection packs the package to scan what the packer really
  // packs; none when the listed files of the project folder are the package.
  virtual std::optional<InspectPack> inspect_pack(const std::filesystem::path& folder) const;
  // Whether the last of dry_run_cmds prints the package file list when it
  // passes, so that an inspection need not run the packer as well.
  virtual bool dry_run_lists_files() const;
  // That list (as pack_list gives it) read from the standard output of the
  // last dry-run command, which passed; none when the output does not hold
  // it whole, and the packer is asked instead.
  virtual std::optional<std::vector<std::string>> dry_run_listing(std::string_view output) const;
  // The folders this registry's commands create for the label (the
  // version, or "" for inspect); the caller removes them.
  virtual std::vector<std::filesystem::path> temp_dirs(const std::filesystem::path& folder,
                                                       std::string_view label) const = 0;
  // The manifest (and lock file) texts with the version replaced; writes
  // nothing.
  virtual Result<std::vector<FileText>> bump_version(const std::filesystem::path& folder, const Manifest& current,
                                                     std::string_view new_version) const = 0;
  // The page and values for a trusted publisher of the named workflow.
  virtual TrustedPublisher trusted_publishing(std::string_view package, std::string_view owner,
                                              std::string_view repository, std::string_view workflow_file,
                                              bool package_exists) const = 0;
  // The commands that publish the package, in order.
  virtual std::vector<Cmd> publish_cmds(const std::filesystem::path& folder, std::string_view version,
                                        bool allow_dirty) const = 0;
  // How publish_cmds build what they upload; none when the upload command
  // packs the package itself.
  virtual std::optional<UploadBuild> upload_build(const std::filesystem::path& folder,
                                                  std::string_view version) const;
  // Whether a failed command's output reports a rate limit.
  virtual bool is_rate_limited(std::string_view output) const = 0;
  // Whether a failed publish's output asks for a one-time password.
  virtual bool needs_otp(std::string_view output) const;
  // A two-factor hint that the publish plan shows.
  virtual std::optional<std::string_view> otp_hint() const;
  // What a failed publish or publish dry run means, when its output shows a
  // refusal that the registry's own words leave unclear; none otherwise.
  virtual std::optional<std::string_view> publish_refusal(std::string_view output) const;
  // The public web page of that package version.
  virtual std::string version_url(std::string_view name, std::string_view version) const = 0;
  // Install exactly the published version into the fresh folder `root`.
  virtual std::vector<Cmd> verify_install_cmds(std::string_view name, std::string_view version,
                                               const std::filesystem::path& root) const = 0;
  // Run the executable installed under `root`.
  virtual Cmd installed_bin_cmd(const std::filesystem::path& root, std::string_view executable) const = 0;
  // A throw-away project in `root` that depends on the version and loads it.
  virtual std::vector<Cmd> verify_smoke_cmds(std::string_view name, std::string_view version,
                                             const std::filesystem::path& root) const = 0;
  // Build or install a source checkout.
  virtual std::vector<Cmd> local_install_cmds(const std::filesystem::path& checkout) const = 0;
  // Run the executable built or installed from the checkout.
  virtual Cmd local_bin_cmd(const std::filesystem::path& checkout, std::string_view executable) const = 0;
  // The text of .github/workflows/ci.yml. An error when a setting cannot
  // be written safely into the workflow.
  virtual Result<std::string> ci_workflow(const WorkflowSettings& settings) const = 0;
  // The text of .github/workflows/release.yml; errors as for ci_workflow.
  virtual Result<std::string> release_workflow(const WorkflowSettings& settings) const = 0;
};

// The registry for a keyword or alias (any ASCII case), or, without one, the
// first of the Rust registry, npm and the Python index whose manifest is a
// regular file in `folder`, else the Rust registry. E_INPUT for an unknown
// name. Never null on success; reads only the manifest paths' metadata.
Result<const Registry*> registry_select(std::optional<std::string_view> name, const std::filesystem::path& folder);

// E_PRECONDITION "the package name `{}` is not valid on {}: {}" (the rule
// broken) for a manifest's name the registry refuses. Checked before the name
// goes into any registry address: "demo/../../account" would reach another
// page.
Result<void> registry_check_name(const Registry& registry, std::string_view name);

// `temp_dirs` of the registries whose commands make no folders of their own.
std::vector<std::filesystem::path> registry_no_temp_dirs(const std::filesystem::path& folder, std::string_view label);

}  // namespace kest
