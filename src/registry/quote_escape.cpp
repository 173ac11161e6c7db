#include "registry/quote_escape.hpp"

#include <cstdio>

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

std::string registry_toml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(c);
    } else if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", byte);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace kest
