/*
 * Looks for two fixed phrases in a lowercase copy of the output, then tests each "429" in the
 * original by its neighbouring characters.
 */
#include "registry/rate_limit.hpp"

#include "util/utf8.hpp"

namespace kest {

namespace {


// Expects pos to be the start of a found "429", so pos + 3 is at most the size. "(429)" passes and
// "1429" fails; with npm_error_code, "code E429" passes but "size429" fails.
bool status_429_at(std::string_view text, std::size_t pos, RateLimitWords words) {
  if (pos > 0) {
    const char before = text[pos - 1];
    const bool opens = before == ' ' || before == '(' || (words.npm_error_code && (before == 'e' || before == 'E'));
    if (!opens) return false;
    // "e429" counts only as npm's code: the "e" must itself start a word.
    if ((before == 'e' || before == 'E') && pos >= 2 && is_ascii_alnum(text[pos - 2])) return false;
  }
  const std::size_t after = pos + 3;
  if (after < text.size()) {
    const char c = text[after];
    if (is_ascii_alnum(c) || c == '.' || c == ':') return false;
  }
  return true;
}

}  // namespace

bool output_reports_rate_limit(std::string_view output, RateLimitWords words) {
  const std::string lower = ascii_lower(output);
  if (lower.find("too many requests") != std::string::npos || lower.find("rate limit") != std::string::npos) return true;
  // A rejected match does not end the search: in "429.5 (429)" the second one counts.
  for (std::size_t pos = output.find("429"); pos != std::string_view::npos; pos = output.find("429", pos + 1))
    if (status_429_at(output, pos, words)) return true;
  return false;
}

}  // namespace kest
