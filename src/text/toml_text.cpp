#include "text/toml_text.hpp"

#include "util/utf8.hpp"

namespace kest {

namespace {

bool is_bracket(char c) { return c == '[' || c == ']'; }

std::size_t quote_run(std::string_view line, std::size_t at) {
  std::size_t end = at;
  while (end < line.size() && line[end] == line[at]) ++end;
  return end - at;
}

// Where the comment of a line starts: its first "#" outside a string, or
// the line's size. `open` is the quote of the multi-line string ("""..."""
// or '''...''') the line starts inside, 0 for none, and becomes the one it
// leaves open: the lines inside such a string are text, never keys, headers or
// comments, whatever they look like. In a basic string a backslash escapes
// the character after it; a literal string has no escapes. So cargo reads
// it, as TOML says.
std::size_t comment_start(std::string_view line, char& open) {
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (open) {
      if (open == '"' && c == '\\') {
        i += 2;  // an escaped character, a quote too, never ends the string
      } else if (c == open) {
        // Up to two quotes of the text may stand right before the closing three.
        const std::size_t run = quote_run(line, i);
        if (run >= 3) open = 0;
        i += run;
      } else {
        ++i;
      }
      continue;
    }
    if (c == '#') return i;
    if (c == '"' || c == '\'') {
      if (quote_run(line, i) >= 3) {
        open = c;
        i += 3;
        continue;
      }
      // A one-line string, to its closing quote or the line's end.
      for (++i; i < line.size() && line[i] != c; i += (c == '"' && line[i] == '\\') ? 2 : 1) {
      }
    }
    ++i;
  }
  return line.size();
}

// The line that starts at `pos` (which is before the text's end), its line
// ending apart: a carriage return before the line feed belongs to the ending.
TomlLine line_at(std::string_view text, std::size_t pos) {
  const std::size_t nl = text.find('\n', pos);
  if (nl == std::string_view::npos) return {.text = text.substr(pos), .ending = {}, .code = {}};
  const std::size_t end = nl > pos && text[nl - 1] == '\r' ? nl - 1 : nl;
  return {.text = text.substr(pos, end - pos), .ending = text.substr(end, nl + 1 - end), .code = {}};
}

}  // namespace

std::optional<TomlLine> TomlLineReader::next() {
  if (pos_ >= text_.size()) return std::nullopt;
  TomlLine line = line_at(text_, pos_);
  pos_ += line.text.size() + line.ending.size();
  const bool inside_string = open_ != 0;
  const std::size_t comment = comment_start(line.text, open_);
  if (!inside_string) line.code = trim_view(line.text.substr(0, comment));
  return line;
}

std::vector<std::string_view> toml_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    const TomlLine line = line_at(text, pos);
    lines.push_back(line.text);
    pos += line.text.size() + line.ending.size();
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
  char open = 0;
  return line.substr(0, comment_start(line, open));
}

std::optional<std::string_view> toml_get(std::string_view text, std::string_view section, std::string_view key) {
  std::vector<std::string_view> seen;
  bool searching = false;  // in the first occurrence of the wanted section
  TomlLineReader reader(text);
  while (const auto line = reader.next()) {
    if (line->header()) {
      const std::string_view name = toml_section_name(line->code);
      bool first = true;
      for (const auto& s : seen) first = first && s != name;
      if (first) seen.push_back(name);
      searching = first && name == section;
      continue;
    }
    if (!searching) continue;
    if (auto value = toml_key_value(line->code, key)) return trim_view(*value);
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
  bool in_section = false;
  TomlLineReader reader(text);
  while (const auto line = reader.next()) {
    if (line->header()) {
      in_section = toml_section_name(line->code) == section;
      continue;
    }
    if (!in_section) continue;
    const auto rest = toml_key_value(line->code, "version");
    if (!rest || !toml_unquote(*rest)) continue;
    // A comment after the value stays byte for byte, with the space before
    // it; without one the line ends at the value.
    const std::size_t start = static_cast<std::size_t>(line->text.data() - text.data());
    const std::size_t value_end = static_cast<std::size_t>(line->code.data() + line->code.size() - line->text.data());
    const std::string_view after = line->text.substr(value_end);
    std::string out;
    out.reserve(text.size() + new_version.size());
    out.append(text.substr(0, start));
    out.append(line->text.substr(0, leading_white_space(line->text)));
    out.append("version = \"");
    out.append(new_version);
    out.append("\"");
    if (!trim_view(after).empty()) out.append(after);
    out.append(text.substr(start + line->text.size()));
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> toml_get_string(std::string_view text, std::string_view section, std::string_view key) {
  const auto raw = toml_get(text, section, key);
  if (!raw) return std::nullopt;
  const auto value = toml_unquote(*raw);
  if (!value) return std::nullopt;
  return std::string(*value);
}

}  // namespace kest
