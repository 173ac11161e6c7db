#pragma once
// Control characters in a person's text (notes, a message, a description):
// such a character is never meant there, and one that reaches a child
// program or a file may cut the text short, hide part of it or stop the
// program from starting at all.

#include <optional>
#include <string>
#include <string_view>

namespace kest {

// The first control character of `text` (C0, DEL or C1) other than tab and
// line feed; a carriage return directly before a line feed belongs to that
// line end and passes. None when there is no such character.
std::optional<char32_t> first_control_char(std::string_view text);

// "U+001B": a code point as people name it.
std::string code_point_label(char32_t cp);

}  // namespace kest
