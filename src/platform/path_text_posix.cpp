#include "platform/path_text.hpp"

#include <string>

namespace kest {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::filesystem::path path_beneath(const std::filesystem::path& root, std::string_view rel) {
  return root / std::string(rel);
}

std::string path_text(const std::filesystem::path& path) { return path.native(); }

}  // namespace kest
