#include "platform/path_text.hpp"

#include "platform/wide_win.hpp"

namespace kest {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(wide_from_wtf8(text)); }

std::filesystem::path path_beneath(const std::filesystem::path& root, std::string_view rel) {
  return root / path_from_utf8(rel).make_preferred();
}

std::string path_text(const std::filesystem::path& path) { return to_utf8(path.native()); }

}  // namespace kest
