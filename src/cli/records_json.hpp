#pragma once
// The step-argument records read from the --input JSON object. The keys are
// the records' field names (snake_case, byte for byte); every key is
// optional. Entries are visited in ascending byte order of their keys (the
// order the parsed document keeps them in) and the first fault met is the
// one reported. --confirm and --dry-run have no keys: they come only from the
// command line.

#include <array>
#include <optional>
#include <string>
#include <type_traits>

#include "cli/cli.hpp"
#include "cli/json_reader.hpp"
#include "util/invariant.hpp"

namespace kest {

namespace records_json_detail {

template <ValueListEnum E>
inline constexpr auto kVariantNames = [] {
  std::array<std::string_view, ValueList<E>::values.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = ValueList<E>::values[i].name;
  return names;
}();

template <class R>
inline constexpr auto kFieldNames = [] {
  std::array<std::string_view, Record<R>::fields.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = Record<R>::fields[i].name;
  return names;
}();

}  // namespace records_json_detail

// The value of one value-list key (`target`, `level`, `from`).
template <ValueListEnum E>
JsonResult<std::optional<E>> value_list_from_json(Json value) {
  KEST_TRY_LET(index, json_read_variant(std::move(value), records_json_detail::kVariantNames<E>));
  if (!index.value()) return std::optional<E>{};
  return std::optional<E>(static_cast<E>(*index.value()));
}

namespace records_json_detail {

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

}  // namespace records_json_detail

// Takes the parsed object (anything else is a wrong type, "expected struct
// {Record}") and returns step record R or the first error met.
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
    if (!field) return json_unknown_field(key, records_json_detail::kFieldNames<R>);
    std::optional<JsonReadError> fault;
    std::visit(
        [&](auto ptr) {
          auto& out = record.*ptr;
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(out)>, std::string>)
            invariant_stop("record " + std::string(Record<R>::name) + " has no JSON form");
          else
            fault = records_json_detail::read_into(out, std::move(value));
        },
        field->ptr);
    if (fault) return std::move(*fault);
  }
  return record;
}

// For the step dispatcher: reads the record of `command`'s step from
// `object` and puts it in place of the record parsed from the options.
// Returns the reader's error instead (the command is then unchanged).
// Hook and self-test have no JSON form; asking for one is a broken
// invariant.
std::optional<JsonReadError> step_args_from_json(CliCommand& command, Json object);

}  // namespace kest
