#pragma once

#include <string_view>

namespace kest {

// Whether `name` is lower-case words of letters and digits joined by single
// `separator`s: kebab case with '-', snake case with '_'. Used by the
// compile-time checks of the subcommand rows and the record field tables,
// which must agree since an option's name is its field's with '-' for '_'.
constexpr bool words_joined_by(std::string_view name, char separator) {
  if (name.empty() || name.front() == separator || name.back() == separator) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == separator ? name[i - 1] == separator : !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
      return false;
  }
  return true;
}

}  // namespace kest
