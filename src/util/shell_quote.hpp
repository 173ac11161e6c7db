#pragma once
// One word of a command that a person copies from a message and pastes into
// a shell: quoted so that the shell hands the program exactly that word,
// whatever it holds (blanks, `$(...)`, quotes, a leading `-`), and runs
// nothing of it.

#include <string>
#include <string_view>

namespace kest {

// For POSIX shells: in single quotes, where nothing is special, each `'`
// written as `'\''` (close, an escaped quote, open again).
std::string shell_quote_posix(std::string_view word);

// For PowerShell: in single quotes, where nothing is special, each single
// quote doubled; PowerShell also reads the typographic single quotes
// (U+2018 to U+201B) as one, so those are doubled too.
std::string shell_quote_powershell(std::string_view word);

// For the shell this platform's users paste into: a POSIX shell, or
// PowerShell (Windows's own terminal and its editors open it by default).
std::string shell_quote_for_paste(std::string_view word);

}  // namespace kest
