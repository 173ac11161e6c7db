#include "text/toml_text.hpp"

#include "util/utf8.hpp"

namespace kest {

namespace {

bool is_bracket(char c) { return c == '[' || c == ']'; }

// Which multi-line string ("""...""" or '''...''') a line of the text
// leaves open: none, or the quote character of the one it is inside. Lines
// inside such a string are text, never keys or headers, whatever they look
// like; cargo and the Python tools read them so.
enum class OpenString : char { none = 0, basic = '"', literal = '\'' };

std::size_t quote_run(std::string_view line, std::size_t at) {
  std::size_t end = at;
  while (end < line.size() && line[end] == line[at]) ++end;
  return end - at;
}

OpenString open_string_after(std::string_view line, OpenString open) {
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (open != OpenString::none) {
      if (open == OpenString::basic && c == '\\') {
        i += 2;  // an escaped character, a quote too, never ends the string
      } else if (c == static_cast<char>(open)) {
        // Up to two quotes of the text may stand right before the closing three.
        const std::size_t run = quote_run(line, i);
        if (run >= 3) open = OpenString::none;
        i += run;
      } else {
        ++i;
      }
      continue;
    }
    if (c == '#') break;  // the rest of the line is a comment
    if (c == '"' || c == '\'') {
      if (quote_run(line, i) >= 3) {
        open = static_cast<OpenString>(c);
        i += 3;
        continue;
      }
      // A one-line string, to its closing quote; in a basic string a
      // backslash escapes the character after it.
      for (++i; i < line.size() && line[i] != c; i += (c == '"' && line[i] == '\\') ? 2 : 1) {
      }
    }
    ++i;
  }
  return open;
}

}  // namespace

std::vector<std::string_view> toml_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

std::string_view toml_section_name(std::string_view header) {
  while (!header.empty() && is_bracket(header.front())) header.remove_prefix(1);
  while (!header.empty() && is_bracket(header.back())) header.remove_suffix(1);
  return trim_view(header);
}

std::optional<std::string_view> toml_key_value(std::string_view line, std::string_view key) {
  if (!line.starts_with(key)) return std::nullopt;
  const std::string_view rest = trim_start_view(line.substr(key.size()));
  if (rest.empty() || rest.front() != '=') return std::nullopt;
  return rest.substr(1);
}

std::string_view toml_strip_comment(std::string_view line) {
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

std::optional<std::string_view> toml_get(std::string_view text, std::string_view section, std::string_view key) {
  std::vector<std::string_view> seen;
  bool searching = false;  // in the first occurrence of the wanted section
  OpenString open = OpenString::none;
  for (const std::string_view raw : toml_lines(text)) {
    const bool inside_string = open != OpenString::none;
    open = open_string_after(raw, open);
    if (inside_string) continue;
    const std::string_view line = trim_view(toml_strip_comment(raw));
    if (!line.empty() && line.front() == '[') {
      const std::string_view name = toml_section_name(line);
      bool first = true;
      for (const auto& s : seen) first = first && s != name;
      if (first) seen.push_back(name);
      searching = first && name == section;
      continue;
    }
    if (!searching) continue;
    if (auto value = toml_key_value(line, key)) return trim_view(*value);
  }
  return std::nullopt;
}

std::optional<std::string_view> toml_unquote(std::string_view value) {
  value = trim_view(value);
  if (value.size() < 2) return std::nullopt;
  const char first = value.front();
  if ((first == '"' || first == '\'') && value.back() == first) return value.substr(1, value.size() - 2);
  return std::nullopt;
}

std::optional<std::string> toml_set_version(std::string_view text, std::string_view section,
                                            std::string_view new_version) {
  std::string out;
  bool replaced = false;
  bool in_section = false;
  OpenString open = OpenString::none;
  std::size_t copied = 0;  // text before this offset is already in `out`
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t next = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view line = text.substr(start, next - start);
    const std::string_view trimmed = trim_view(line);
    const bool inside_string = open != OpenString::none;
    open = open_string_after(line, open);
    if (inside_string) {
      // text of a multi-line string: copied as it stands
    } else if (!trimmed.empty() && trimmed.front() == '[') {
      // A comment after a header does not change the section it names.
      in_section = toml_section_name(trim_view(toml_strip_comment(trimmed))) == section;
    } else if (!replaced && in_section) {
      const auto rest = toml_key_value(trimmed, "version");
      const std::string_view value = rest ? trim_view(toml_strip_comment(*rest)) : std::string_view();
      if (rest && toml_unquote(value)) {
        std::string_view ending;
        if (line.ends_with("\r\n")) ending = "\r\n";
        else if (line.ends_with('\n')) ending = "\n";
        // A comment after the value stays byte for byte, with the space
        // before it; without one the line ends at the value.
        const std::string_view content = line.substr(0, line.size() - ending.size());
        const std::size_t value_end = static_cast<std::size_t>(value.data() + value.size() - content.data());
        const bool commented = toml_strip_comment(*rest).size() < rest->size();
        out.reserve(text.size() + new_version.size());
        out.append(text.substr(copied, start - copied));
        out.append(line.substr(0, leading_white_space(line)));
        out.append("version = \"");
        out.append(new_version);
        out.append("\"");
        if (commented) out.append(content.substr(value_end));
        out.append(ending);
        copied = next;
        replaced = true;
      }
    }
    start = next;
  }
  if (!replaced) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

std::optional<std::string> toml_get_string(std::string_view text, std::string_view section, std::string_view key) {
  const auto raw = toml_get(text, section, key);
  if (!raw) return std::nullopt;
  const auto value = toml_unquote(*raw);
  if (!value) return std::nullopt;
  return std::string(*value);
}

}  // namespace kest
