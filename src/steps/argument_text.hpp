#pragma once
// The texts a caller gives a step that end up in a file or in a child
// program's arguments (release notes, a commit message, a description):
// control characters other than tab and line feed are refused before
// anything is planned. A NUL byte would stop the child from starting after
// earlier commands (a push) had run; others hide text or make a file binary.

#include <string_view>

#include "output/error.hpp"

namespace kest {

// E_INPUT naming the field (its --input key) and the first such character.
Result<void> argument_text_check(std::string_view field, std::string_view text);

}  // namespace kest
