#pragma once
// The JSON document model of the tool. nlohmann's default object is a
// std::map, so every object keeps its keys in ascending byte order, which is
// the order the tool prints and logs them in.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kest {

using Json = nlohmann::json;

// Compact text of `value` (no white space, keys in byte order); invalid UTF-8
// inside strings is replaced by U+FFFD. Not redacted: printing and logging go
// through output_render.
std::string json_dump_compact(const Json& value);

// Where and why a JSON text failed to parse. Never carries an excerpt of the
// input: the input may be a secret file.
struct JsonParseError {
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based, in bytes
  std::string what;        // a short description, e.g. "syntax error"
  // For a number out of range in an object: the key of the top-level member
  // whose value holds it.
  std::optional<std::string> member;
  std::string message() const;  // "{what}[ in `{member}`] at line {line} column {column}"
};

// The `what` of a number beyond the range of a double (the model's widest):
// valid JSON that the model cannot hold.
inline constexpr std::string_view kJsonNumberOutOfRange = "number out of range";

// How deep arrays and objects may nest. Copying, redacting and printing a
// value recurse, so a deeper document is refused instead of ending the
// process on a stack overflow.
inline constexpr std::size_t kJsonMaxDepth = 128;

// Parses one JSON document (white space around it allowed, nothing else: a
// NUL byte after the value is an error too). Returns the value, or fills
// `error` and returns nullopt.
std::optional<Json> json_parse(std::string_view text, JsonParseError* error = nullptr);

// The same, with nlohmann's parser callback watching every event (for
// readers that must look at the document as it is read, e.g. to refuse a
// repeated key that the model would silently overwrite).
std::optional<Json> json_parse(std::string_view text, JsonParseError* error, const Json::parser_callback_t& callback);

// The same, also taking two forms that a JavaScript reader takes and the
// model refuses: the escape of a lone UTF-16 surrogate (read as U+FFFD) and a
// number beyond the range of a double (read as the largest double of its
// sign). For texts written by such a reader's peers, e.g. an agent's events.
std::optional<Json> json_parse_tolerant(std::string_view text);

}  // namespace kest
