#include "util/text_cut.hpp"

namespace kest {

std::string text_cut_marker(std::size_t cut) { return "[… " + std::to_string(cut) + " bytes cut]"; }

std::string text_cut(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t keep = max_bytes;
  // Back off over continuation bytes, so that no character is split.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  std::string out(text.substr(0, keep));
  out += text_cut_marker(text.size() - keep);
  return out;
}

}  // namespace kest
