#pragma once
// Texts written into a new Python project and its workflows.

#include <string>
#include <string_view>

namespace kest {

// A text as the inside of a double-quoted string that both TOML and Python
// read back unchanged: backslashes doubled first, then a backslash before
// every double quote; control characters other than tab (which neither
// language allows raw in such a string) as \u00XX.
std::string pypi_escape(std::string_view text);

}  // namespace kest
