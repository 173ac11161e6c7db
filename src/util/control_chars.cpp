/*
 * Scans text by decoded code point for control characters and formats a code point in hexadecimal.
 */
#include "util/control_chars.hpp"

#include <cstdint>

#include "util/utf8.hpp"

namespace kest {

std::optional<char32_t> first_control_char(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t len = 1;
    const char32_t cp = utf8_decode_at(text, pos, len);
    const bool control = cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    // A carriage return without a line feed after it is still reported.
    const bool line_end = cp == '\n' || (cp == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n');
    if (control && cp != '\t' && !line_end) return cp;
    pos += len;
  }
  return std::nullopt;
}

std::string code_point_label(char32_t cp) {
  std::string digits;
  // Digits are prepended lowest first and zero-padded to four: 0x1B gives "B", "1B", then "001B".
  for (auto v = static_cast<std::uint32_t>(cp); v != 0 || digits.size() < 4; v >>= 4)
    digits.insert(digits.begin(), "0123456789ABCDEF"[v & 0xF]);
  return "U+" + digits;
}

}  // namespace kest
