#pragma once
// Escaping a value that a generated file places between double quotes (a
// TOML basic string, a Rust or Python string literal).

#include <string>
#include <string_view>

namespace kest {

// Every backslash doubled, then every double quote preceded by a backslash.
std::string registry_quote_escape(std::string_view text);

}  // namespace kest
