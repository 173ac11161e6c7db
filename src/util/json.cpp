#include "util/json.hpp"

#include <vector>

#include "util/invariant.hpp"

namespace kest {

std::string json_dump_compact(const Json& value) {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    invariant_stop(kInvariantJsonSerializes);
  }
}

std::string JsonParseError::message() const {
  return what + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

void locate(std::string_view text, std::size_t byte, JsonParseError& err) {
  // nlohmann reports the 1-based position of the offending byte, one past the
  // end for a premature end. A premature end is placed after the last
  // character of the last line (column 0 on an empty line); any other error
  // at its own character. Nothing from the text is quoted.
  const bool at_end = byte > text.size();
  const std::size_t pos = at_end ? text.size() : (byte > 0 ? byte - 1 : 0);
  std::size_t line = 1, line_start = 0;
  for (std::size_t i = 0; i < pos; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  err.line = line;
  err.column = pos - line_start + (at_end ? 0 : 1);
}

std::string describe(const nlohmann::detail::parse_error& e, std::string_view text, std::size_t byte) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return "EOF while parsing a value";
  if (byte > text.size()) return "EOF while parsing";
  switch (e.id) {
    case 101: return "syntax error";
    case 102: return "invalid unicode escape";
    case 103: return "invalid unicode code point";
    default: return "invalid JSON";
  }
}

// The position of the bracket that opens one level too many, or npos.
std::size_t too_deep_at(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJsonMaxDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

template <typename Parse>
std::optional<Json> parse_with(std::string_view text, JsonParseError* error, Parse&& parse) {
  if (const std::size_t at = too_deep_at(text); at != std::string_view::npos) {
    if (error) {
      error->what = "recursion limit exceeded";
      locate(text, at + 1, *error);
    }
    return std::nullopt;
  }
  try {
    return parse();
  } catch (const nlohmann::detail::parse_error& e) {
    if (error) {
      error->what = describe(e, text, e.byte);
      locate(text, e.byte, *error);
    }
  } catch (const std::exception&) {
    if (error) {
      error->what = "invalid JSON";
      error->line = 1;
      error->column = 1;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Json> json_parse(std::string_view text, JsonParseError* error) {
  return parse_with(text, error, [&] { return Json::parse(text.begin(), text.end()); });
}

std::optional<Json> json_parse(std::string_view text, JsonParseError* error, const Json::parser_callback_t& callback) {
  return parse_with(text, error, [&] { return Json::parse(text.begin(), text.end(), callback); });
}

}  // namespace kest
