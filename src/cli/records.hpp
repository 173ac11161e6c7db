#pragma once
// The step-argument records: one per step subcommand, plus `Hook`. A record
// is filled from the command line or from the --input JSON object; both go
// through the record's field table below, so the field names (snake_case,
// the --input keys) and their kinds are written down once.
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
                              std::string R::*>;  // required text

template <class R>
struct Field {
  std::string_view name;  // snake_case: the --input key; the option is --name-with-dashes
  FieldPtr<R> ptr;
};

// Record<R>::name is the record's type name; Record<R>::fields lists its
// fields in declared order (the order of reading and of error messages).
template <class R>
struct Record;

template <>
struct Record<Preflight> {
  static constexpr std::string_view name = "Preflight";
  static constexpr std::array<Field<Preflight>, 1> fields{{{"registry", &Preflight::registry}}};
};
template <>
struct Record<CheckNames> {
  static constexpr std::string_view name = "CheckNames";
  static constexpr std::array<Field<CheckNames>, 5> fields{{
      {"name", &CheckNames::name},
      {"repo", &CheckNames::repo},
      {"owner", &CheckNames::owner},
      {"target", &CheckNames::target},
      {"registry", &CheckNames::registry},
  }};
};
template <>
struct Record<Scaffold> {
  static constexpr std::string_view name = "Scaffold";
  static constexpr std::array<Field<Scaffold>, 7> fields{{
      {"name", &Scaffold::name},
      {"description", &Scaffold::description},
      {"target", &Scaffold::target},
      {"repo_url", &Scaffold::repo_url},
      {"cli", &Scaffold::cli},
      {"private", &Scaffold::private_},
      {"registry", &Scaffold::registry},
  }};
};
template <>
struct Record<ScanSecrets> {
  static constexpr std::string_view name = "ScanSecrets";
  static constexpr std::array<Field<ScanSecrets>, 0> fields{};
};
template <>
struct Record<Checks> {
  static constexpr std::string_view name = "Checks";
  static constexpr std::array<Field<Checks>, 1> fields{{{"registry", &Checks::registry}}};
};
template <>
struct Record<Inspect> {
  static constexpr std::string_view name = "Inspect";
  static constexpr std::array<Field<Inspect>, 1> fields{{{"registry", &Inspect::registry}}};
};
template <>
struct Record<Commit> {
  static constexpr std::string_view name = "Commit";
  static constexpr std::array<Field<Commit>, 2> fields{{
      {"message", &Commit::message},
      {"registry", &Commit::registry},
  }};
};
template <>
struct Record<CreateRepo> {
  static constexpr std::string_view name = "CreateRepo";
  static constexpr std::array<Field<CreateRepo>, 7> fields{{
      {"name", &CreateRepo::name},
      {"owner", &CreateRepo::owner},
      {"private", &CreateRepo::private_},
      {"description", &CreateRepo::description},
      {"topics", &CreateRepo::topics},
      {"allow_dirty", &CreateRepo::allow_dirty},
      {"registry", &CreateRepo::registry},
  }};
};
template <>
struct Record<AddWorkflows> {
  static constexpr std::string_view name = "AddWorkflows";
  static constexpr std::array<Field<AddWorkflows>, 3> fields{{
      {"no_release", &AddWorkflows::no_release},
      {"private", &AddWorkflows::private_},
      {"registry", &AddWorkflows::registry},
  }};
};
template <>
struct Record<TrustedPublishing> {
  static constexpr std::string_view name = "TrustedPublishing";
  static constexpr std::array<Field<TrustedPublishing>, 3> fields{{
      {"workflow", &TrustedPublishing::workflow},
      {"no_open", &TrustedPublishing::no_open},
      {"registry", &TrustedPublishing::registry},
  }};
};
template <>
struct Record<Bump> {
  static constexpr std::string_view name = "Bump";
  static constexpr std::array<Field<Bump>, 4> fields{{
      {"level", &Bump::level},
      {"version", &Bump::version},
      {"notes", &Bump::notes},
      {"registry", &Bump::registry},
  }};
};
template <>
struct Record<Release> {
  static constexpr std::string_view name = "Release";
  static constexpr std::array<Field<Release>, 2> fields{{
      {"allow_dirty", &Release::allow_dirty},
      {"registry", &Release::registry},
  }};
};
template <>
struct Record<Watch> {
  static constexpr std::string_view name = "Watch";
  static constexpr std::array<Field<Watch>, 3> fields{{
      {"commit", &Watch::commit},
      {"workflow", &Watch::workflow},
      {"timeout", &Watch::timeout},
  }};
};
template <>
struct Record<Verify> {
  static constexpr std::string_view name = "Verify";
  static constexpr std::array<Field<Verify>, 4> fields{{
      {"from", &Verify::from},
      {"version", &Verify::version},
      {"keep", &Verify::keep},
      {"registry", &Verify::registry},
  }};
};
template <>
struct Record<Publish> {
  static constexpr std::string_view name = "Publish";
  static constexpr std::array<Field<Publish>, 3> fields{{
      {"allow_dirty", &Publish::allow_dirty},
      {"force", &Publish::force},
      {"registry", &Publish::registry},
  }};
};
template <>
struct Record<Login> {
  static constexpr std::string_view name = "Login";
  static constexpr std::array<Field<Login>, 1> fields{{{"tool", &Login::tool}}};
};
template <>
struct Record<InstallTool> {
  static constexpr std::string_view name = "InstallTool";
  static constexpr std::array<Field<InstallTool>, 1> fields{{{"tool", &InstallTool::tool}}};
};
template <>
struct Record<Hook> {
  static constexpr std::string_view name = "Hook";
  static constexpr std::array<Field<Hook>, 1> fields{{{"event", &Hook::event}}};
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
