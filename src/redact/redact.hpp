#pragma once
// Finds well-known kinds of credentials in a text and replaces them with
// "[REDACTED]". Applied to everything the tool prints or logs; the secret
// scanner uses the span finder on every line of a project file.

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kest {

struct SecretSpan {
  std::string_view kind;  // static text, e.g. "github_token"
  std::size_t start = 0;  // byte offset of the first byte of the prefix
  std::size_t end = 0;    // one past the last byte
  bool operator==(const SecretSpan&) const = default;
};

using CharClass = bool (*)(char32_t);

// The character classes of the token rules. Defined here, constant, so that
// the scanner's tables are computed by the compiler: every process that
// prints anything pays for them otherwise.
constexpr bool redact_is_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
constexpr bool redact_is_word_char(char32_t c) { return redact_is_alnum(c) || c == '_'; }
constexpr bool redact_is_dash_word_char(char32_t c) { return redact_is_word_char(c) || c == '-'; }
constexpr bool redact_is_upper_alnum(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
constexpr bool redact_is_token68_char(char32_t c) {
  switch (c) {
    case '-': case '.': case '_': case '~': case '+': case '/': case '=':
      return true;
    default:
      return redact_is_alnum(c);
  }
}

struct TokenRule {
  std::string_view prefix;
  std::string_view kind;
  CharClass cls;
  std::size_t min_chars;
  std::size_t max_chars;
};

// Tried in this order: an earlier row wins where two rows match one place.
extern const std::array<TokenRule, 21> TOKEN_RULES;

// All secret spans, ordered by start, pairwise disjoint: token rules, then at
// most one private-key header line. Linear in the text's length.
std::vector<SecretSpan> redact_find_spans(std::string_view text);

// What redact_find_spans finds in each line of `text` taken on its own (lines
// end at "\n"), with offsets into `text`: one pass over a whole file instead
// of one call per line. No span crosses a line end, so only the private-key
// header rule differs from a whole-text search: here it applies per line.
std::vector<SecretSpan> redact_find_line_spans(std::string_view text);

// Takes offsets of quote bytes: `count` of them from `offsets` on.
using QuoteSink = std::function<void(const std::size_t* offsets, std::size_t count)>;

// The same, and the offset of every quote byte (" or ') of the text, in
// order, handed to `quotes` a few hundred at a time: the secret scanner's
// assignment rule opens at a quote, and one pass over the text finds both.
std::vector<SecretSpan> redact_find_line_spans(std::string_view text, const QuoteSink& quotes);

// Where the private-key block that opens at `begin` (its begin line's
// dashes) ends: one past the closing dashes of the first private-key end line
// after it; npos when none follows, where redact replaces the rest of the
// text.
std::size_t redact_private_key_block_end(std::string_view text, std::size_t begin);

// The text with every span replaced by "[REDACTED]". Unlike the span finder,
// every private-key block is replaced whole, from its begin line through its
// end line (or to the end of the text when no end line follows), so a key's
// body never survives.
std::string redact(std::string_view text);

// A lower-cased (ASCII) copy of `raw` for a message. Redacted before the case
// changes, since a lower-cased token no longer looks like one; the
// "[REDACTED]" marks keep their case.
std::string redact_ascii_lower(std::string_view raw);

}  // namespace kest
