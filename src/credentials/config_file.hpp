#pragma once
// The user's own configuration files, read only to learn whether they hold a
// key name. Values are never looked at.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kest {

// The text of a file, or none when it cannot be read or is not UTF-8 text;
// either way the caller goes on as if nothing were there.
std::optional<std::string> config_file_text(const std::filesystem::path& path);

// A line-based key test for INI files (TOML files are read by toml_has_key,
// with TOML's strings and comments): lines split as toml_lines does and
// trimmed at both ends, a line beginning with "[" names the current section
// (every header occurrence counts), and a line of `section` that begins with
// `key`, optional white space and one of `separators` is a hit.
bool config_has_key(std::string_view text, std::string_view section, std::string_view key,
                    std::string_view separators);

}  // namespace kest
