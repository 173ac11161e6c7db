/*
 * Finds one string value by tracking brackets in a single pass and splices the replacement into a
 * copy of the text. A stack of open containers tells keys from values, and a parallel list of the
 * names they were opened under is compared with the wanted path at each string value. Strings are
 * consumed whole, so brackets, commas and colons inside them never reach the structural switch.
 * The first match returns at once.
 */
#include "text/json_text.hpp"

#include "util/json.hpp"

namespace kest {

namespace {

struct Container {
  bool object = false;
  std::optional<std::string_view> key;  // objects: the current key
  bool expecting_key = false;           // objects: after "{" or ","
};

constexpr std::string_view kArrayLevel = "[]";

bool path_matches(const std::vector<std::string_view>& levels, std::string_view key,
                  const std::vector<std::string>& path) {
  // The last path element is the key itself, so there must be one level fewer: ["packages", "",
  // "version"] needs the levels "packages" and "".
  if (path.empty() || levels.size() != path.size() - 1) return false;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (levels[i] != path[i]) return false;
  }
  return key == path.back();
}

// The value as a JSON string's inside: quotes, backslashes and control
// characters escaped, so no value can break the file's syntax.
std::string escaped(std::string_view value) {
  const std::string quoted = json_dump_compact(Json(std::string(value)));
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

std::optional<std::string> json_set_string(std::string_view text, const std::vector<std::string>& path,
                                           std::string_view new_value) {
  std::vector<Container> open;
  std::vector<std::string_view> levels;  // the key under which each inner container was opened
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t content = i + 1;
      // A backslash skips two characters, so an escaped quote does not end the string; a backslash
      // at the very end steps past the text, hence the clamp.
      std::size_t close = content;
      while (close < text.size() && text[close] != '"') close += text[close] == '\\' ? 2 : 1;
      if (close > text.size()) close = text.size();
      const std::string_view raw = text.substr(content, close - content);
      if (!open.empty() && open.back().object) {
        Container& obj = open.back();
        if (obj.expecting_key) {
          obj.key = raw;
        } else if (obj.key && path_matches(levels, *obj.key, path)) {
          std::string out;
          out.reserve(text.size() + new_value.size() + 8);
          out.append(text.substr(0, content));
          out.append(escaped(new_value));
          out.append(text.substr(close));
          return out;
        }
      }
      i = close + 1;
      continue;
    }
    switch (c) {
      case ',':
        if (!open.empty() && open.back().object) {
          open.back().key.reset();
          open.back().expecting_key = true;
        }
        break;
      case ':':
        if (!open.empty() && open.back().object) open.back().expecting_key = false;
        break;
      case '{':
      case '[':
        // The outermost container has no name, which keeps levels one shorter than open; both are
        // popped together.
        if (!open.empty()) {
          const Container& outer = open.back();
          levels.push_back(outer.object && outer.key ? *outer.key : kArrayLevel);
        }
        open.push_back(Container{c == '{', std::nullopt, c == '{'});
        break;
      case '}':
      case ']':
        if (!open.empty()) open.pop_back();
        if (!levels.empty()) levels.pop_back();
        break;
      default:
        break;
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace kest
