/*
 * Answers whether a configuration text holds a key in a given section, reporting presence and not
 * the value. Both key tests walk the lines from the top, remember the latest header and stop at
 * the first hit.
 */
#include "credentials/config_file.hpp"

#include "credentials/credentials.hpp"
#include "platform/fs.hpp"
#include "text/toml_text.hpp"
#include "util/utf8.hpp"

namespace kest {

std::optional<std::string> config_file_text(const std::filesystem::path& path) {
  std::string text;
  if (read_file(path, text) || !utf8_valid(text)) return std::nullopt;
  return text;
}

bool config_has_key(std::string_view text, std::string_view section, std::string_view key,
                    std::string_view separators) {
  std::optional<std::string_view> current;  // none before the first header
  for (const auto raw : toml_lines(text)) {
    const auto line = trim_view(raw);
    if (line.starts_with("[")) {
      current = toml_section_name(line);
      continue;
    }
    // Before the first header `current` is empty and equals no section, not even one named "".
    if (current != section || !line.starts_with(key)) continue;
    const auto rest = trim_start_view(line.substr(key.size()));
    // The separator check rejects longer keys: for "password" with "=:", the line "password_file =
    // x" leaves "_file = x" and is passed over, while "password : x" leaves ": x" and is a hit.
    if (!rest.empty() && separators.find(rest.front()) != std::string_view::npos) return true;
  }
  return false;
}

bool toml_has_key(std::string_view text, std::string_view section, std::string_view key) {
  std::optional<std::string_view> current;  // none before the first header
  TomlLineReader reader(text);
  while (const auto line = reader.next()) {
    if (line->header()) current = toml_section_name(line->code);
    else if (current == section && toml_key_value(line->code, key)) return true;
  }
  return false;
}

}  // namespace kest
