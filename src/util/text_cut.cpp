#include "util/text_cut.hpp"

#include <algorithm>

namespace kest {

std::string text_cut_marker(std::size_t cut) { return "[… " + std::to_string(cut) + " bytes cut]"; }

std::string text_cut(std::string_view text, std::size_t max_bytes, std::size_t left_out) {
  if (text.size() <= max_bytes && left_out == 0) return std::string(text);
  std::size_t keep = std::min(max_bytes, text.size());
  // Back off over continuation bytes, so that no character is split.
  while (keep > 0 && keep < text.size() && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  std::string out(text.substr(0, keep));
  out += text_cut_marker(text.size() - keep + left_out);
  return out;
}

}  // namespace kest
