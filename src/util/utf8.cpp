/*
 * Validates, decodes, repairs and trims UTF-8 text. Validation, lossy copying and decoding all
 * rely on `valid_sequence` to judge the bytes at one position; the white space counters use the
 * decoder, and the trim functions cut by their counts.
 */
#include "util/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace kest {

namespace {

// Length of the valid sequence starting at `pos`, or 0 when the bytes there
// are not a complete valid sequence; `bad` receives the length of the maximal
// subpart that must be replaced by one U+FFFD.
std::size_t valid_sequence(std::string_view s, std::size_t pos, std::size_t& bad, char32_t& cp) {
  // Bytes are compared as unsigned, since a plain char may be negative from 0x80 up. `pos` must
  // lie inside the text: the first byte is read without a check.
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = at(pos);
  const std::size_t n = s.size();
  bad = 1;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t need;
  // Range of the first continuation byte. Certain lead bytes narrow it below, which is what
  // excludes overlongs, surrogates and values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // E0 A0 80 is U+0800, the first value that needs three bytes; a smaller second byte would be
    // an overlong form.
    if (b0 == 0xE0) lo = 0xA0;
    // ED 9F BF is U+D7FF, the last value before the surrogates.
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    // F0 90 80 80 is U+10000, the first value that needs four bytes.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Stray continuation bytes, C0, C1 and F5 to FF cannot start a sequence; `bad` stays 1.
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (pos + k >= n) return 0;
    const unsigned char b = at(pos + k);
    const unsigned char l = (k == 1) ? lo : 0x80;
    const unsigned char h = (k == 1) ? hi : 0xBF;
    if (b < l || b > h) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    // Counts the bytes accepted so far. For E2 82 41 it ends at 2, so the 41 is read afterwards as
    // a character of its own.
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

bool utf8_valid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII eight bytes at a time: a child's output is mostly that.
    for (std::uint64_t word; i + 8 <= s.size(); i += 8) {
      // memcpy reads the eight bytes without needing them aligned.
      std::memcpy(&word, s.data() + i, 8);
      // A set top bit in one of the bytes means non-ASCII; the test does not depend on byte order.
      if (word & 0x8080808080808080ull) break;
    }
    if (i == s.size()) break;
    // Steps over ASCII that shares a block with a non-ASCII byte, or that is left in a tail
    // shorter than eight bytes.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad;
    char32_t cp;
    const std::size_t len = valid_sequence(s, i, bad, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// `pos` must be below the size of `s`. A genuine U+FFFD in the text has length 3, which tells it
// apart from an invalid byte.
char32_t utf8_decode_at(std::string_view s, std::size_t pos, std::size_t& len) {
  std::size_t bad;
  char32_t cp;
  len = valid_sequence(s, pos, bad, cp);
  if (len == 0) {
    len = 1;
    return 0xFFFD;
  }
  return cp;
}

// The lead byte marks the length and each later byte carries six bits: U+00E9 becomes C3 A9. `cp`
// itself is not checked.
void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a starting size: one bad byte becomes three, so the result can outgrow it.
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    // Copy runs of ASCII without decoding.
    std::size_t j = i;
    while (j < n && static_cast<unsigned char>(bytes[j]) < 0x80) ++j;
    out.append(bytes.data() + i, j - i);
    i = j;
    if (i >= n) break;
    std::size_t bad;
    char32_t cp;
    const std::size_t len = valid_sequence(bytes, i, bad, cp);
    if (len == 0) {
      out.append("\xEF\xBF\xBD");
      // `bad` is at least 1, so the loop moves on even at an invalid byte.
      i += bad;
    } else {
      out.append(bytes.data() + i, len);
      i += len;
    }
  }
  return out;
}

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // U+200B, just past this range, is not white space and survives trimming.
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::size_t leading_white_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len;
    const char32_t cp = utf8_decode_at(s, i, len);
    if (!is_unicode_white_space(cp) || cp == 0xFFFD) break;
    // Counts bytes, not characters: one U+3000 adds 3.
    i += len;
  }
  return i;
}

std::size_t trailing_white_space(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len;
    const char32_t cp = utf8_decode_at(s, start, len);
    // The decoded character must end exactly at `end`. After a space followed by a stray 80, the
    // step back lands on the space, whose length 1 falls short of 2, so nothing is trimmed.
    if (start + len != end || !is_unicode_white_space(cp)) break;
    end = start;
  }
  return s.size() - end;
}

// The views point into the caller's bytes and must not outlive them; `trim` and `trim_end` return
// copies instead.
std::string_view trim_start_view(std::string_view s) { return s.substr(leading_white_space(s)); }
std::string_view trim_end_view(std::string_view s) { return s.substr(0, s.size() - trailing_white_space(s)); }
std::string_view trim_view(std::string_view s) { return trim_end_view(trim_start_view(s)); }
std::string trim(std::string_view s) { return std::string(trim_view(s)); }
std::string trim_end(std::string_view s) { return std::string(trim_end_view(s)); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Bytes of multi-byte characters lie outside A to Z, so they pass unchanged whatever the locale.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
// An empty needle is found at position 0, so the answer is then true.
bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

}  // namespace kest
