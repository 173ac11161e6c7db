#include "util/json.hpp"

#include <set>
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

template <typename Parse>
std::optional<Json> parse_with(std::string_view text, JsonParseError* error, Parse&& parse) {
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

std::optional<Json> json_parse_no_duplicate_keys(std::string_view text, JsonParseError* error) {
  // The parser callback sees every key as it is read; one set of keys per open
  // object finds a repeat before nlohmann overwrites the earlier value.
  std::vector<std::set<std::string>> open;
  bool repeated = false;
  auto cb = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) -> bool {
    switch (event) {
      case Json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second) repeated = true;
        break;
      default:
        break;
    }
    return true;
  };
  auto value = parse_with(text, error, [&] { return Json::parse(text.begin(), text.end(), cb); });
  if (value && repeated) {
    if (error) {
      error->what = "repeated key";
      error->line = 1;
      error->column = 1;
    }
    return std::nullopt;
  }
  return value;
}

}  // namespace kest
