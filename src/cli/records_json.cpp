#include "cli/records_json.hpp"

#include <array>
#include <string>
#include <type_traits>

#include "util/invariant.hpp"

namespace kest {

namespace {

template <ValueListEnum E>
constexpr auto kVariantNames = [] {
  std::array<std::string_view, ValueList<E>::values.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = ValueList<E>::values[i].name;
  return names;
}();

template <ValueListEnum E>
JsonResult<std::optional<E>> value_list_from_json(Json value) {
  KEST_TRY_LET(index, json_read_variant(std::move(value), kVariantNames<E>));
  if (!index.value()) return std::optional<E>{};
  return std::optional<E>(static_cast<E>(*index.value()));
}

// Converts one entry's value into the field it names.
template <class T>
std::optional<JsonReadError> read_into(T& out, Json value) {
  auto convert = [&]() {
    if constexpr (std::is_same_v<T, std::optional<std::string>>)
      return json_read_optional_text(std::move(value));
    else if constexpr (std::is_same_v<T, bool>)
      return json_read_flag(std::move(value));
    else if constexpr (std::is_same_v<T, std::optional<bool>>)
      return json_read_optional_bool(std::move(value));
    else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>)
      return json_read_optional_u64(std::move(value));
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
      return json_read_text_list(std::move(value));
    else
      return value_list_from_json<typename T::value_type>(std::move(value));
  };
  auto result = convert();
  if (!result) return result.error();
  out = std::move(result).value();
  return std::nullopt;
}

template <class R>
constexpr auto kFieldNames = [] {
  std::array<std::string_view, Record<R>::fields.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = Record<R>::fields[i].name;
  return names;
}();

template <class R>
JsonResult<R> record_from_json(Json object) {
  if (!object.is_object()) return json_invalid_type(object, "struct " + std::string(Record<R>::name));
  R record{};
  // A std::map: entries come in ascending byte order of their keys, each key
  // once (a key repeated in the text kept its last value).
  for (auto& [key, value] : object.get_ref<Json::object_t&>()) {
    const Field<R>* field = nullptr;
    for (const auto& f : Record<R>::fields)
      if (f.name == key) field = &f;
    if (!field) return json_unknown_field(key, kFieldNames<R>);
    std::optional<JsonReadError> fault;
    std::visit(
        [&](auto ptr) {
          auto& out = record.*ptr;
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(out)>, std::string>)
            invariant_stop("record " + std::string(Record<R>::name) + " has no JSON form");
          else
            fault = read_into(out, std::move(value));
        },
        field->ptr);
    if (fault) return std::move(*fault);
  }
  return record;
}

}  // namespace

JsonResult<Preflight> preflight_from_json(Json object) { return record_from_json<Preflight>(std::move(object)); }
JsonResult<CheckNames> check_names_from_json(Json object) { return record_from_json<CheckNames>(std::move(object)); }
JsonResult<Scaffold> scaffold_from_json(Json object) { return record_from_json<Scaffold>(std::move(object)); }
JsonResult<ScanSecrets> scan_secrets_from_json(Json object) {
  return record_from_json<ScanSecrets>(std::move(object));
}
JsonResult<Checks> checks_from_json(Json object) { return record_from_json<Checks>(std::move(object)); }
JsonResult<Inspect> inspect_from_json(Json object) { return record_from_json<Inspect>(std::move(object)); }
JsonResult<Commit> commit_from_json(Json object) { return record_from_json<Commit>(std::move(object)); }
JsonResult<CreateRepo> create_repo_from_json(Json object) { return record_from_json<CreateRepo>(std::move(object)); }
JsonResult<AddWorkflows> add_workflows_from_json(Json object) {
  return record_from_json<AddWorkflows>(std::move(object));
}
JsonResult<TrustedPublishing> trusted_publishing_from_json(Json object) {
  return record_from_json<TrustedPublishing>(std::move(object));
}
JsonResult<Bump> bump_from_json(Json object) { return record_from_json<Bump>(std::move(object)); }
JsonResult<Release> release_from_json(Json object) { return record_from_json<Release>(std::move(object)); }
JsonResult<Watch> watch_from_json(Json object) { return record_from_json<Watch>(std::move(object)); }
JsonResult<Verify> verify_from_json(Json object) { return record_from_json<Verify>(std::move(object)); }
JsonResult<Publish> publish_from_json(Json object) { return record_from_json<Publish>(std::move(object)); }
JsonResult<Login> login_from_json(Json object) { return record_from_json<Login>(std::move(object)); }
JsonResult<InstallTool> install_tool_from_json(Json object) {
  return record_from_json<InstallTool>(std::move(object));
}

JsonResult<std::optional<Target>> target_from_json(Json value) {
  return value_list_from_json<Target>(std::move(value));
}
JsonResult<std::optional<BumpLevel>> bump_level_from_json(Json value) {
  return value_list_from_json<BumpLevel>(std::move(value));
}
JsonResult<std::optional<VerifySource>> verify_source_from_json(Json value) {
  return value_list_from_json<VerifySource>(std::move(value));
}

std::optional<JsonReadError> step_args_from_json(CliCommand& command, Json object) {
  return std::visit(
      [&](auto& record) -> std::optional<JsonReadError> {
        using R = std::remove_cvref_t<decltype(record)>;
        if constexpr (std::is_same_v<R, Hook> || std::is_same_v<R, SelfTest>) {
          invariant_stop("only step subcommands take --input");
        } else {
          auto read = record_from_json<R>(std::move(object));
          if (!read) return read.error();
          record = std::move(read).value();
          return std::nullopt;
        }
      },
      command);
}

}  // namespace kest
