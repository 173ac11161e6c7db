#pragma once
// Package names on the Python package index, and the module names a package
// is imported by.

#include <optional>
#include <string>
#include <string_view>

namespace kest {

// None when the index accepts the name, else the first rule it breaks:
// 1 to 100 bytes, ASCII letters, digits, "-", "." and "_" only, a letter or
// digit at both ends.
std::optional<std::string> pypi_validate_name(std::string_view name);

// A name that pypi_validate_name accepts, made from a folder name: lower case,
// runs of other characters as one "-", "package" when nothing is left.
std::string pypi_suggest_name(std::string_view folder_name);

// The module of a package: ASCII capitals lowered, "-" and "." as "_".
std::string pypi_module_name(std::string_view name);

// Whether `module` is a dotted path of ASCII Python identifiers, none of them
// a keyword: only such a name may stand in an `import` statement, where any
// other text could be code.
bool pypi_module_path_valid(std::string_view module);

}  // namespace kest
