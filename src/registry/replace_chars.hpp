#pragma once
// Replacing characters where a name or description must lose them.

#include <string>
#include <string_view>

namespace kest {

// The text with every occurrence of `a` or `b` (Unicode characters) replaced
// by the ASCII character `replacement`. Invalid UTF-8 bytes are copied as they
// are.
std::string registry_replace_chars(std::string_view text, char32_t a, char32_t b, char replacement);

}  // namespace kest
