#include "util/json.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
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
  const std::string in = member ? " in `" + *member + "`" : "";
  return what + in + " at line " + std::to_string(line) + " column " + std::to_string(column);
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

enum class Token { string, number };

// Walks the strings (quotes included) and numbers of a JSON text, outside
// strings, with the raw key of the top-level member being read when the text
// is an object. Brackets count the depth; everything else is passed over; the
// text need not be valid. `visit(kind, begin, end, member)` returns true to
// stop.
template <typename Visit>
void walk_tokens(std::string_view text, Visit&& visit) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  const bool object = first != std::string_view::npos && text[first] == '{';
  std::size_t depth = 0;
  std::string_view member;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, text.size());
      // A key, or a string value that the next key replaces.
      if (object && depth == 1) member = text.substr(i, end - i);
      if (visit(Token::string, i, end, member)) return;
      i = end;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i + 1;
      while (end < text.size() && std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos) ++end;
      if (visit(Token::number, i, end, object && depth > 0 ? member : std::string_view())) return;
      i = end;
    } else {
      if (c == '{' || c == '[') ++depth;
      else if ((c == '}' || c == ']') && depth > 0) --depth;
      ++i;
    }
  }
}

std::size_t digits_at(std::string_view s, std::size_t i) {
  std::size_t n = 0;
  while (i + n < s.size() && s[i + n] >= '0' && s[i + n] <= '9') ++n;
  return n;
}

// A number in JSON's own form, too large for a double.
bool number_out_of_range(std::string_view n) {
  std::size_t i = n.starts_with('-') ? 1 : 0;
  const std::size_t whole = digits_at(n, i);
  if (whole == 0 || (whole > 1 && n[i] == '0')) return false;
  i += whole;
  if (i < n.size() && n[i] == '.') {
    const std::size_t fraction = digits_at(n, i + 1);
    if (fraction == 0) return false;
    i += 1 + fraction;
  }
  if (i < n.size() && (n[i] == 'e' || n[i] == 'E')) {
    if (++i < n.size() && (n[i] == '+' || n[i] == '-')) ++i;
    const std::size_t exponent = digits_at(n, i);
    if (exponent == 0) return false;
    i += exponent;
  }
  return i == n.size() && std::isinf(std::strtod(std::string(n).c_str(), nullptr));
}

// The place of the first number out of range, and the member holding it.
void locate_out_of_range(std::string_view text, JsonParseError& err) {
  bool found = false;
  walk_tokens(text, [&](Token kind, std::size_t begin, std::size_t end, std::string_view member) {
    if (kind != Token::number || !number_out_of_range(text.substr(begin, end - begin))) return false;
    found = true;
    err.what = kJsonNumberOutOfRange;
    locate(text, begin + 1, err);
    if (!member.empty()) {
      const auto key = json_parse(member);
      err.member = key && key->is_string() ? key->get<std::string>() : std::string(member);
    }
    return true;
  });
  if (!found) {
    err.what = "invalid JSON";
    err.line = 1;
    err.column = 1;
  }
}

std::optional<unsigned> hex4_at(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    const char c = s[k];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

bool is_high_surrogate(std::optional<unsigned> u) { return u && *u >= 0xD800 && *u <= 0xDBFF; }
bool is_low_surrogate(std::optional<unsigned> u) { return u && *u >= 0xDC00 && *u <= 0xDFFF; }

// The largest double, negative and positive, in the shortest texts that
// read back as it.
constexpr std::string_view kLargestDouble[] = {"-1.7976931348623157e308", "1.7976931348623157e308"};

// The text with every lone surrogate escape made "\ufffd" and every number
// out of range made the largest double of its sign; none when it has neither.
std::optional<std::string> tolerant_text(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  bool changed = false;
  auto replace = [&](std::size_t begin, std::size_t end, std::string_view with) {
    out.append(text.substr(copied, begin - copied));
    out.append(with);
    copied = end;
    changed = true;
  };
  walk_tokens(text, [&](Token kind, std::size_t begin, std::size_t end, std::string_view) {
    if (kind == Token::number) {
      const std::string_view n = text.substr(begin, end - begin);
      if (number_out_of_range(n)) replace(begin, end, kLargestDouble[n.starts_with('-') ? 0 : 1]);
      return false;
    }
    for (std::size_t i = begin + 1; i + 1 < end;) {
      if (text[i] != '\\') {
        ++i;
      } else if (text[i + 1] != 'u') {
        i += 2;
      } else if (const auto unit = hex4_at(text, i + 2); is_high_surrogate(unit) && text.substr(i + 6, 2) == "\\u" &&
                                                         is_low_surrogate(hex4_at(text, i + 8))) {
        i += 12;  // a pair
      } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
        replace(i, i + 6, "\\ufffd");
        i += 6;
      } else {
        i += 2;
      }
    }
    return false;
  });
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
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
    auto value = parse();
    // The parser takes a NUL byte for the end of the text: whatever follows
    // it would pass unseen.
    const std::size_t nul = text.find('\0');
    if (nul == std::string_view::npos) return value;
    if (error) {
      error->what = "syntax error";
      locate(text, nul + 1, *error);
    }
  } catch (const nlohmann::detail::parse_error& e) {
    if (error) {
      error->what = describe(e, text, e.byte);
      locate(text, e.byte, *error);
    }
  } catch (const nlohmann::detail::out_of_range&) {
    if (error) locate_out_of_range(text, *error);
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

std::optional<Json> json_parse_tolerant(std::string_view text) {
  if (auto value = json_parse(text)) return value;
  const auto repaired = tolerant_text(text);
  return repaired ? json_parse(*repaired) : std::nullopt;
}

}  // namespace kest
