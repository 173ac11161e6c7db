#pragma once
// UTF-8 text helpers shared by every module: validation, lossy decoding and
// the Unicode White_Space property (trimming, splitting).

#include <cstddef>
#include <string>
#include <string_view>

namespace kest {

// True when `s` is well-formed UTF-8 (no overlongs, surrogates or values
// above U+10FFFF).
bool utf8_valid(std::string_view s);

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence by one
// U+FFFD, so output of child programs is never lost for a bad byte.
std::string utf8_lossy(std::string_view bytes);

// Decodes one code point at `pos`; `len` receives its length in bytes (1 for
// an invalid byte, which decodes as U+FFFD).
char32_t utf8_decode_at(std::string_view s, std::size_t pos, std::size_t& len);

// Appends the UTF-8 form of `cp`.
void utf8_append(std::string& out, char32_t cp);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// Number of bytes of white space at the start / end of `s`.
std::size_t leading_white_space(std::string_view s);
std::size_t trailing_white_space(std::string_view s);

std::string_view trim_view(std::string_view s);
std::string_view trim_start_view(std::string_view s);
std::string_view trim_end_view(std::string_view s);
std::string trim(std::string_view s);
std::string trim_end(std::string_view s);

// An ASCII letter or digit.
constexpr bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// ASCII case mapping (other bytes unchanged).
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
// Whether `s` is `lower` (lower-case already) in any ASCII letter case.
constexpr bool ascii_lower_equals(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (c != lower[i]) return false;
  }
  return true;
}

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view needle);

}  // namespace kest
