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

}  // namespace kest
