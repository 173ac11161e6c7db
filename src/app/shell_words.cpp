/*
 * Walks UTF-8 text one code point at a time to cut it into words, so multi-byte white space
 * separates them too; one splitter honours quotes, the other does not.
 */
#include "app/shell_words.hpp"

#include "util/utf8.hpp"

namespace kest {

std::optional<std::vector<std::string>> split_shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Set by an opening quote as well as by a character, so a '' b gives three words, the middle one
  // empty.
  bool started = false;
  char quote = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len;
    const char32_t cp = utf8_decode_at(text, i, len);
    const char c = text[i];
    if (quote) {
      // The group ends at the kind of quote that opened it: "it's" gives it's.
      if (c == quote) quote = 0;
      else word.append(text.substr(i, len));
    } else if (is_unicode_white_space(cp)) {
      if (started) {
        words.push_back(std::move(word));
        word.clear();
        started = false;
      }
    } else if (c == '\'' || c == '"') {
      quote = c;
      started = true;
    } else {
      word.append(text.substr(i, len));
      started = true;
    }
    i += len;
  }
  if (quote) return std::nullopt;
  if (started) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0, start = 0;
  bool in_word = false;
  while (i < text.size()) {
    std::size_t len;
    const char32_t cp = utf8_decode_at(text, i, len);
    if (is_unicode_white_space(cp)) {
      if (in_word) words.emplace_back(text.substr(start, i - start));
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      start = i;
    }
    i += len;
  }
  // Text that ends inside a word has no white space after it to close that word.
  if (in_word) words.emplace_back(text.substr(start));
  return words;
}

}  // namespace kest
