#pragma once
// Splitting a shell command line into words the way the hook and the README
// screening need it: single and double quotes group, no escapes.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kest {

// The words of `text`, or none when a quote is left open. Quotes are dropped;
// quoted and unquoted parts next to each other form one word; "''" is an
// empty word; Unicode white space outside quotes separates words; a
// backslash is an ordinary character.
std::optional<std::vector<std::string>> split_shell_words(std::string_view text);

// The words of `text` split at Unicode white space only (quotes are ordinary
// characters); runs of white space give no empty words.
std::vector<std::string> split_white_space(std::string_view text);

// Reads the words of a text one at a time, in a reused buffer, as
// split_shell_words (quotes on) or split_white_space (quotes off) gives them:
// a command of any length is read in one pass, holding one word at a time.
// With quotes on, the caller checks shell_quotes_closed first. With
// redirections on, a redirection outside quotes (">", ">>", "<", "<<", "<>",
// ">|", ">&", "<&", "&>", "&>>", each with an optional file-descriptor number
// before it, attached or not) ends the word before it, and the operator and
// its target word are passed over: they are not words of the command.
class ShellWordCursor {
 public:
  ShellWordCursor(std::string_view text, bool quotes, bool redirections)
      : text_(text), quotes_(quotes), redirections_(redirections) {}

  // The next word in `word`; false at the end of the text.
  bool next(std::string& word);

 private:
  enum class Stop { end, white_space, redirection };
  // Reads one word from pos_ on (white space before it skipped); `started`
  // tells whether any character or quote was met, `plain_digits` whether the
  // word is an unquoted number.
  Stop read_word(std::string& word, bool& started, bool& plain_digits);
  bool redirection_at(std::size_t pos) const;
  void skip_redirection();

  std::string_view text_;
  bool quotes_;
  bool redirections_;
  std::size_t pos_ = 0;
  std::string scratch_;
};

// False when a single or double quotation mark is left open at the end.
bool shell_quotes_closed(std::string_view text);

}  // namespace kest
