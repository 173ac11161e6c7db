#pragma once
// A Windows command line from an argument list, such that the C run-time's
// parser (and CommandLineToArgvW) reads each argument back unchanged. Header
// only and standard-library only: the process layer uses it, and so do the
// test support's own child processes (the fake program links nothing else).

#include <string>
#include <string_view>
#include <vector>

namespace kest {

// One argument appended to `line` (after a space when the line is not
// empty): quoted when empty or holding white space or a quote; backslashes
// are doubled only where a quote follows them, the closing quote included.
inline void append_win_argument(std::wstring& line, std::wstring_view arg) {
  if (!line.empty()) line.push_back(L' ');
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote every backslash is doubled and one more escapes the quote.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line.push_back(c);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

inline std::wstring win_command_line(const std::vector<std::wstring>& args) {
  std::wstring line;
  for (const auto& a : args) append_win_argument(line, a);
  return line;
}

}  // namespace kest
