#include "registry/replace_chars.hpp"

#include "util/utf8.hpp"

namespace kest {

std::string registry_replace_chars(std::string_view text, char32_t a, char32_t b, char replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 1;
    const char32_t c = utf8_decode_at(text, i, len);
    // An invalid byte decodes as U+FFFD; it is not that character, so it stays.
    const bool valid = !(c == U'\uFFFD' && len == 1);
    if (valid && (c == a || c == b)) out.push_back(replacement);
    else out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

}  // namespace kest
