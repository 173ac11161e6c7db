#pragma once
// Escaping a value that a generated file places between double quotes (a
// TOML basic string, a Rust or Python string literal).

#include <string>
#include <string_view>

namespace kest {

// Every backslash doubled, then every double quote preceded by a backslash.
std::string registry_quote_escape(std::string_view text);

// The inside of a TOML basic string (also a valid Python string literal's):
// backslashes and double quotes escaped as above, and every control
// character that TOML forbids raw (all but tab, and DEL) as \u00XX.
std::string registry_toml_escape(std::string_view text);

}  // namespace kest
