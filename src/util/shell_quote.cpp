/*
 * Wraps a word in single quotes for either shell, copying its bytes unchanged and treating
 * specially only the quote characters that would end the quoting early.
 */
#include "util/shell_quote.hpp"

namespace kest {

namespace {

// The length of the single quote that starts `text` (`'`, or U+2018 to
// U+201B in UTF-8), or 0.
std::size_t single_quote_at(std::string_view text) {
  if (text.starts_with('\'')) return 1;
  if (text.size() >= 3 && text.starts_with("\xE2\x80")) {
    // The four typographic quotes differ only in this third byte; as a signed char it could
    // compare as negative.
    const auto last = static_cast<unsigned char>(text[2]);
    if (last >= 0x98 && last <= 0x9B) return 3;
  }
  return 0;
}

}  // namespace

std::string shell_quote_posix(std::string_view word) {
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string shell_quote_powershell(std::string_view word) {
  std::string out = "'";
  while (!word.empty()) {
    const std::size_t quote = single_quote_at(word);
    const std::size_t taken = quote == 0 ? 1 : quote;
    out.append(word.substr(0, taken));
    // Repeats the very quote just copied, so a three-byte one takes six bytes.
    if (quote != 0) out.append(word.substr(0, quote));
    word.remove_prefix(taken);
  }
  out.push_back('\'');
  return out;
}

}  // namespace kest
