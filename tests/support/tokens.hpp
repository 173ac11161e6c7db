#pragma once
// Token-shaped test values are built at run time (prefix + filler), never
// written as literals: the tool's own secret scan must find this repository
// clean.

#include <string>
#include <string_view>

namespace kest::test {

// `prefix` followed by `n` filler characters cycling through `alphabet`.
inline std::string fake_token(std::string_view prefix, std::size_t n,
                              std::string_view alphabet = "aB3dE5gH7jK9mN1pQ") {
  std::string out(prefix);
  for (std::size_t i = 0; i < n; ++i) out.push_back(alphabet[i % alphabet.size()]);
  return out;
}

// The four-character classic GitHub prefix with 36 letters and digits.
inline std::string fake_github_token() { return fake_token(std::string("gh") + "p_", 36); }

}  // namespace kest::test
