/*
 * Splits command text into words with a cursor that only moves forward. `read_word` fills a buffer
 * and reports why it stopped; from that, `next` decides whether to hand out the word or pass over
 * a redirection and read on. Both split functions collect the words of this cursor, differing in
 * whether quotes group.
 */
#include "util/shell_words.hpp"

#include "util/utf8.hpp"

namespace kest {

bool shell_quotes_closed(std::string_view text) {
  // Holds the mark that is open, or 0, so an apostrophe inside double quotes opens nothing.
  char quote = 0;
  for (const char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    }
  }
  return quote == 0;
}

bool ShellWordCursor::redirection_at(std::size_t pos) const {
  const char c = text_[pos];
  if (c == '>' || c == '<') return true;
  // An "&" counts only directly before ">", so "&&" stays ordinary text.
  return c == '&' && pos + 1 < text_.size() && text_[pos + 1] == '>';
}

ShellWordCursor::Stop ShellWordCursor::read_word(std::string& word, bool& started, bool& plain_digits) {
  word.clear();
  started = false;
  plain_digits = true;
  char quote = 0;
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    std::size_t len = 1;
    // An invalid byte decodes as U+FFFD with length 1, yet the original byte is what gets copied
    // into the word.
    const char32_t cp = static_cast<unsigned char>(c) < 0x80 ? static_cast<char32_t>(c) : utf8_decode_at(text_, pos_, len);
    if (quote) {
      if (c == quote) quote = 0;
      else word.append(text_.substr(pos_, len));
    } else if (is_unicode_white_space(cp)) {
      if (started) {
        pos_ += len;
        return Stop::white_space;
      }
    } else if (quotes_ && (c == '\'' || c == '"')) {
      quote = c;
      // The mark alone starts a word, which is how a pair of quotes with nothing between them
      // yields an empty one.
      started = true;
      plain_digits = false;
    } else if (redirections_ && redirection_at(pos_)) {
      // pos_ stays on the operator, where `skip_redirection` expects it.
      return Stop::redirection;
    } else {
      word.append(text_.substr(pos_, len));
      started = true;
      plain_digits = plain_digits && c >= '0' && c <= '9';
    }
    pos_ += len;
  }
  return Stop::end;
}

void ShellWordCursor::skip_redirection() {
  // The operator: "&" before it, then its run of "<" and ">", then a "&",
  // "|" or "-" that belongs to it.
  if (text_[pos_] == '&') ++pos_;
  while (pos_ < text_.size() && (text_[pos_] == '<' || text_[pos_] == '>')) ++pos_;
  // In "2>&1" the "&" is taken here, leaving "1" to be read as the target.
  if (pos_ < text_.size() && (text_[pos_] == '&' || text_[pos_] == '|' || text_[pos_] == '-')) ++pos_;
  // The target: the next word, which may itself end at another redirection.
  bool started, plain_digits;
  // The target goes to scratch_ and is dropped. If it ends at another operator, the loop in `next`
  // handles that one too.
  read_word(scratch_, started, plain_digits);
}

bool ShellWordCursor::next(std::string& word) {
  while (true) {
    bool started, plain_digits;
    const Stop stop = read_word(word, started, plain_digits);
    // White space ends only a word that has started, so false here means the text is used up.
    if (stop != Stop::redirection) return started;
    // "2>" names the stream redirected: that number is no word. Any other
    // word ends at the operator, which the next call passes over.
    if (started && !plain_digits) return true;
    skip_redirection();
  }
}

std::optional<std::vector<std::string>> split_shell_words(std::string_view text) {
  if (!shell_quotes_closed(text)) return std::nullopt;
  std::vector<std::string> words;
  ShellWordCursor cursor(text, true, false);
  for (std::string word; cursor.next(word);) words.push_back(word);
  return words;
}

std::vector<std::string> split_white_space(std::string_view text) {
  std::vector<std::string> words;
  ShellWordCursor cursor(text, false, false);
  for (std::string word; cursor.next(word);) words.push_back(word);
  return words;
}

}  // namespace kest
