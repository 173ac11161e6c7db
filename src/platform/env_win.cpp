#include "platform/env.hpp"

#include "platform/path_text.hpp"
#include "platform/wide_win.hpp"

namespace kest {

std::optional<std::string> env_nonempty(const char* name) {
  const std::wstring wname = to_wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) return std::nullopt;  // unset, or set to the empty text
    if (n < value.size()) {
      value.resize(n);
      return to_utf8(value);
    }
    value.assign(n, L'\0');  // n counts the terminating NUL when too small
  }
}

std::optional<std::filesystem::path> user_profile_dir() {
  // Windows names the profile in USERPROFILE alone; a HOME set by a POSIX
  // tool kit is not the user's profile.
  if (auto profile = env_nonempty("USERPROFILE")) return path_from_utf8(*profile);
  return std::nullopt;
}

}  // namespace kest
