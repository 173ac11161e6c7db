#pragma once
// The step-argument records: one per step subcommand, plus `Hook`. A record
// is filled from the command line or from the --input JSON object; both go
// through the record's field table below, from which the subcommand's
// options and their help are built as well, so the field names (snake_case,
// the --input keys), their kinds and their help texts are written down once.
//
// A field that was not given holds none, false or the empty list; defaults
// named in help texts belong to the steps.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "values/value_lists.hpp"

namespace kest {

struct Preflight {
  std::optional<std::string> registry{};
  bool operator==(const Preflight&) const = default;
};

struct CheckNames {
  std::optional<std::string> name{};
  std::optional<std::string> repo{};
  std::optional<std::string> owner{};
  std::optional<Target> target{};
  std::optional<std::string> registry{};
  bool operator==(const CheckNames&) const = default;
};

struct Scaffold {
  std::optional<std::string> name{};
  std::optional<std::string> description{};
  std::optional<Target> target{};
  std::optional<std::string> repo_url{};
  bool cli = false;
  bool private_ = false;  // `private`
  std::optional<std::string> registry{};
  bool operator==(const Scaffold&) const = default;
};

struct ScanSecrets {
  bool operator==(const ScanSecrets&) const = default;
};

struct Checks {
  std::optional<std::string> registry{};
  bool operator==(const Checks&) const = default;
};

struct Inspect {
  std::optional<std::string> registry{};
  bool operator==(const Inspect&) const = default;
};

struct Commit {
  std::optional<std::string> message{};
  std::optional<std::string> registry{};
  bool operator==(const Commit&) const = default;
};

struct CreateRepo {
  std::optional<std::string> name{};
  std::optional<std::string> owner{};
  bool private_ = false;  // `private`
  std::optional<std::string> description{};
  std::vector<std::string> topics{};
  bool allow_dirty = false;
  std::optional<std::string> registry{};
  bool operator==(const CreateRepo&) const = default;
};

struct AddWorkflows {
  bool no_release = false;
  std::optional<bool> private_{};  // `private`: none means "read it from GitHub"
  std::optional<std::string> registry{};
  bool operator==(const AddWorkflows&) const = default;
};

struct TrustedPublishing {
  std::optional<std::string> workflow{};
  bool no_open = false;
  std::optional<std::string> registry{};
  bool operator==(const TrustedPublishing&) const = default;
};

struct Bump {
  std::optional<BumpLevel> level{};
  std::optional<std::string> version{};
  std::optional<std::string> notes{};
  std::optional<std::string> registry{};
  bool operator==(const Bump&) const = default;
};

struct Release {
  bool allow_dirty = false;
  std::optional<std::string> registry{};
  bool operator==(const Release&) const = default;
};

struct Watch {
  std::optional<std::string> commit{};
  std::optional<std::string> workflow{};
  std::optional<std::uint64_t> timeout{};  // seconds
  bool operator==(const Watch&) const = default;
};

struct Verify {
  std::optional<VerifySource> from{};
  std::optional<std::string> version{};
  bool keep = false;
  std::optional<std::string> registry{};
  bool operator==(const Verify&) const = default;
};

struct Publish {
  bool allow_dirty = false;
  bool force = false;
  std::optional<std::string> registry{};
  bool operator==(const Publish&) const = default;
};

struct Login {
  std::optional<std::string> tool{};
  bool operator==(const Login&) const = default;
};

struct InstallTool {
  std::optional<std::string> tool{};
  bool operator==(const InstallTool&) const = default;
};

// The `hook` subcommand's record; it has no JSON form.
struct Hook {
  std::string event{};
  bool operator==(const Hook&) const = default;
};

// --- Field tables -----------------------------------------------------------

// A field of record R, by the kind of value it holds.
template <class R>
using FieldPtr = std::variant<std::optional<std::string> R::*,    // optional text
                              bool R::*,                          // flag
                              std::optional<bool> R::*,           // optional yes/no
                              std::optional<std::uint64_t> R::*,  // optional number
                              std::vector<std::string> R::*,      // list of texts
                              std::optional<Target> R::*,         // value lists
                              std::optional<BumpLevel> R::*,
                              std::optional<VerifySource> R::*,
                              std::string R::*>;  // required text: a word that must be given

// How a field is given on the command line: as its option (`--repo-url
// <REPO_URL>`; a flag takes no value), or as a bare word after the
// subcommand's name (`kest login gh`).
enum class FieldForm : std::uint8_t { Option, Word };

// The parser's definition of each subcommand is built from its record's
// fields (cli/command.cpp): the kind, the value name and the possible values
// follow from the field's type, the option's name from the field's name.
template <class R>
struct Field {
  std::string_view name;  // snake_case: the --input key; the option is --name-with-dashes
  FieldPtr<R> ptr;
  std::string_view help{};  // one line of help, may be empty; "@@CARGO_REGISTRY_HOST@@" stands for that setting
  FieldForm form = FieldForm::Option;
};

// Record<R>::name is the record's type name; Record<R>::fields lists its
// fields in declared order (the order of reading, of help and of error
// messages).
template <class R>
struct Record;

template <>
struct Record<Preflight> {
  static constexpr std::string_view name = "Preflight";
  static constexpr auto fields = std::to_array<Field<Preflight>>({
      {"registry", &Preflight::registry,
       "Registry to check (default: detected from the project, else @@CARGO_REGISTRY_HOST@@)"},
  });
};
template <>
struct Record<CheckNames> {
  static constexpr std::string_view name = "CheckNames";
  static constexpr auto fields = std::to_array<Field<CheckNames>>({
      {"name", &CheckNames::name, "Package name (default: from the manifest, else the folder name)"},
      {"repo", &CheckNames::repo, "GitHub repository name (default: the package name)"},
      {"owner", &CheckNames::owner, "GitHub owner (default: the active gh account)"},
      {"target", &CheckNames::target, "What will you release: repo, package or both"},
      {"registry", &CheckNames::registry},
  });
};
template <>
struct Record<Scaffold> {
  static constexpr std::string_view name = "Scaffold";
  static constexpr auto fields = std::to_array<Field<Scaffold>>({
      {"name", &Scaffold::name, "Package name (default: the folder name, made valid)"},
      {"description", &Scaffold::description, "One-line description for the manifest and README"},
      {"target", &Scaffold::target, "repo: GitHub only (publishing blocked); package; or both"},
      {"repo_url", &Scaffold::repo_url, "GitHub repository URL. When set, CI and release workflows are added"},
      {"cli", &Scaffold::cli, "Add a command-line entry point with --help and --version"},
      {"private", &Scaffold::private_, "The repository will be private: CI runs on Ubuntu only"},
      {"registry", &Scaffold::registry},
  });
};
template <>
struct Record<ScanSecrets> {
  static constexpr std::string_view name = "ScanSecrets";
  static constexpr std::array<Field<ScanSecrets>, 0> fields{};
};
template <>
struct Record<Checks> {
  static constexpr std::string_view name = "Checks";
  static constexpr auto fields = std::to_array<Field<Checks>>({{"registry", &Checks::registry}});
};
template <>
struct Record<Inspect> {
  static constexpr std::string_view name = "Inspect";
  static constexpr auto fields = std::to_array<Field<Inspect>>({{"registry", &Inspect::registry}});
};
template <>
struct Record<Commit> {
  static constexpr std::string_view name = "Commit";
  static constexpr auto fields = std::to_array<Field<Commit>>({
      {"message", &Commit::message, "Commit message (default for the first commit: \"Initial commit\")"},
      {"registry", &Commit::registry},
  });
};
template <>
struct Record<CreateRepo> {
  static constexpr std::string_view name = "CreateRepo";
  static constexpr auto fields = std::to_array<Field<CreateRepo>>({
      {"name", &CreateRepo::name, "Repository name (default: the package name)"},
      {"owner", &CreateRepo::owner, "Owner (default: the active gh account)"},
      {"private", &CreateRepo::private_, "Create a private repository (default: public)"},
      {"description", &CreateRepo::description},
      {"topics", &CreateRepo::topics, "Repository topics, comma-separated"},
      {"allow_dirty", &CreateRepo::allow_dirty, "Run even if the working tree has uncommitted changes"},
      {"registry", &CreateRepo::registry},
  });
};
template <>
struct Record<AddWorkflows> {
  static constexpr std::string_view name = "AddWorkflows";
  static constexpr auto fields = std::to_array<Field<AddWorkflows>>({
      {"no_release", &AddWorkflows::no_release, "Only write ci.yml, not release.yml"},
      {"private", &AddWorkflows::private_,
       "Treat the repo as private (Ubuntu-only runners). Default: read from GitHub"},
      {"registry", &AddWorkflows::registry},
  });
};
template <>
struct Record<TrustedPublishing> {
  static constexpr std::string_view name = "TrustedPublishing";
  static constexpr auto fields = std::to_array<Field<TrustedPublishing>>({
      {"workflow", &TrustedPublishing::workflow, "Workflow file that publishes (default: release.yml)"},
      {"no_open", &TrustedPublishing::no_open, "Print the values without opening the browser"},
      {"registry", &TrustedPublishing::registry},
  });
};
template <>
struct Record<Bump> {
  static constexpr std::string_view name = "Bump";
  static constexpr auto fields = std::to_array<Field<Bump>>({
      {"level", &Bump::level, "patch, minor or major"},
      {"version", &Bump::version, "Exact new version instead of --level"},
      {"notes", &Bump::notes, "Release notes (one item per line). Default: the CHANGELOG's Unreleased section"},
      {"registry", &Bump::registry},
  });
};
template <>
struct Record<Release> {
  static constexpr std::string_view name = "Release";
  static constexpr auto fields = std::to_array<Field<Release>>({
      {"allow_dirty", &Release::allow_dirty, "Run even if the working tree has uncommitted changes"},
      {"registry", &Release::registry},
  });
};
template <>
struct Record<Watch> {
  static constexpr std::string_view name = "Watch";
  static constexpr auto fields = std::to_array<Field<Watch>>({
      {"commit", &Watch::commit, "Commit to watch (default: HEAD)"},
      {"workflow", &Watch::workflow, "Only runs of this workflow name or file (e.g. `Release` or `release.yml`)"},
      {"timeout", &Watch::timeout, "Seconds to wait before returning (default 45)"},
  });
};
template <>
struct Record<Verify> {
  static constexpr std::string_view name = "Verify";
  static constexpr auto fields = std::to_array<Field<Verify>>({
      {"from", &Verify::from, "registry (default for publishable packages) or repo"},
      {"version", &Verify::version, "Version to verify (default: the manifest version)"},
      {"keep", &Verify::keep, "Keep the temp folder afterwards (it is always kept on failure)"},
      {"registry", &Verify::registry},
  });
};
template <>
struct Record<Publish> {
  static constexpr std::string_view name = "Publish";
  static constexpr auto fields = std::to_array<Field<Publish>>({
      {"allow_dirty", &Publish::allow_dirty, "Run even if the working tree has uncommitted changes"},
      {"force", &Publish::force, "Ignore an active rate-limit cooldown. Only after the user confirms"},
      {"registry", &Publish::registry},
  });
};
template <>
struct Record<Login> {
  static constexpr std::string_view name = "Login";
  static constexpr auto fields = std::to_array<Field<Login>>({
      {"tool", &Login::tool, "gh, npm, cargo (@@CARGO_REGISTRY_HOST@@) or pypi", FieldForm::Word},
  });
};
template <>
struct Record<InstallTool> {
  static constexpr std::string_view name = "InstallTool";
  static constexpr auto fields = std::to_array<Field<InstallTool>>({
      {"tool", &InstallTool::tool, "gh, git, node or uv", FieldForm::Word},
  });
};
template <>
struct Record<Hook> {
  static constexpr std::string_view name = "Hook";
  static constexpr auto fields = std::to_array<Field<Hook>>({
      {"event", &Hook::event, "Hook event (only `pre-tool-use` is handled)", FieldForm::Word},
  });
};

// True when any field holds something: an optional value is present (the
// empty text counts), a flag is true, or a list is not empty. This is what
// "step flags were given" means next to --input.
template <class R>
bool record_any_field_set(const R& record) {
  bool set = false;
  for (const auto& field : Record<R>::fields) {
    std::visit(
        [&](auto ptr) {
          const auto& value = record.*ptr;
          using V = std::remove_cvref_t<decltype(value)>;
          if constexpr (std::is_same_v<V, bool>)
            set = set || value;
          else if constexpr (std::is_same_v<V, std::vector<std::string>> || std::is_same_v<V, std::string>)
            set = set || !value.empty();
          else
            set = set || value.has_value();
        },
        field.ptr);
  }
  return set;
}

}  // namespace kest
