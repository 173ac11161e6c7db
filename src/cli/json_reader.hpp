#pragma once
// Reading typed values out of a parsed JSON document, with the error texts
// that --input users see: "unknown field `x`, expected ...", "invalid type:
// string \"5\", expected u64", "unknown variant ...", "invalid value: ...".
// Found values are described the same way in every message: `null`,
// `boolean `true``, `integer `5``, `floating point `1.5``, `string "abc"`,
// `sequence`, `map`.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "output/error.hpp"
#include "util/json.hpp"

namespace kest {

// One reader error; the text carries no line or column (the readers work on
// the parsed document, not on the text).
struct JsonReadError {
  std::string message;
  bool operator==(const JsonReadError&) const = default;
};

template <class T>
using JsonResult = Result<T, JsonReadError>;

// The name of the unsigned 64-bit integer type in "expected ..." texts.
inline constexpr std::string_view kJsonU64Name = "u64";

// How a found value is named in messages (see the header comment).
std::string json_describe(const Json& value);

// A floating point number in its shortest round-trip form: "45.0", "0.001",
// "1e-7", "1.8446744073709552e19".
std::string json_float_text(double value);

// A text as a quoted literal: "abc", with `"`, `\` and control characters
// escaped.
std::string json_quote_text(std::string_view text);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string json_one_of(std::span<const std::string_view> names);

JsonReadError json_invalid_type(const Json& found, std::string_view expected);
JsonReadError json_invalid_value(std::string_view found, std::string_view expected);
JsonReadError json_unknown_field(std::string_view key, std::span<const std::string_view> fields);
JsonReadError json_unknown_variant(std::string_view name, std::span<const std::string_view> variants);

// Field conversions by kind. `null` gives none for optional kinds and is a
// wrong type for a flag and for a list.
JsonResult<std::optional<std::string>> json_read_optional_text(Json value);
JsonResult<bool> json_read_flag(Json value);
JsonResult<std::optional<bool>> json_read_optional_bool(Json value);
// An integer from 0 to 2^64-1. A negative integer is a wrong value; a
// fraction, an exponent or a number beyond u64 is a wrong type.
JsonResult<std::optional<std::uint64_t>> json_read_optional_u64(Json value);
// An array of strings, kept as they are (no splitting at commas).
JsonResult<std::vector<std::string>> json_read_text_list(Json value);

// A value-list member: a string naming it, or an object with exactly one
// entry whose key names it and whose value is null; `null` gives none.
// Returns the index into `names`.
JsonResult<std::optional<std::size_t>> json_read_variant(Json value, std::span<const std::string_view> names);

}  // namespace kest
