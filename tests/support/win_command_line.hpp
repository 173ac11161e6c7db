#pragma once
// A Windows command line from an argument list, for the test support's own
// child processes (the fake program's hand-off to a real tool, the runs of
// kest.exe): each argument comes back unchanged from the C run-time's
// splitting. Header-only and standard-library only, because the fake program
// links nothing else.

#include <string>
#include <vector>

namespace kest::test {

// Quoted when empty or holding white space or a quote; backslashes are
// doubled only where a quote follows them.
inline void append_win_argument(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line.push_back(L' ');
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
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

}  // namespace kest::test
