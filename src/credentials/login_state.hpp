#pragma once
// Whether a registry tool or GitHub holds a usable login, as far as can be
// told offline. Only the presence of a credential counts: no token value is
// ever kept here.

#include <optional>
#include <string>

namespace kest {

struct LoginState {
  bool logged_in = false;
  std::optional<std::string> source;  // where the credential comes from, e.g. "env:NPM_TOKEN"
  std::optional<std::string> note;    // a hint when none was found or its state cannot be read offline
};

}  // namespace kest
