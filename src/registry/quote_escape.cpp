#include "registry/quote_escape.hpp"

namespace kest {

std::string registry_quote_escape(std::string_view text) {
  // One pass does both steps: a backslash is doubled before any quote gets
  // its backslash, so the two never mix.
  std::string out;
  out.reserve(text.size() + 8);
  for (const char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace kest
