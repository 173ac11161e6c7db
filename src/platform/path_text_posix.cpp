/*
 * Carries path bytes through unconverted; path_beneath joins a listed name only once
 * path_stays_beneath accepts it.
 */
#include "platform/path_text.hpp"

#include <string>

namespace kest {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

bool path_stays_beneath(std::string_view rel) {
  // A leading "/" would make the join in path_beneath drop the root altogether.
  if (rel.empty() || rel.front() == '/') return false;
  for (std::size_t from = 0; from <= rel.size();) {
    std::size_t to = rel.find('/', from);
    if (to == std::string_view::npos) to = rel.size();
    const std::string_view name = rel.substr(from, to - from);
    // Whole names are compared: "a/../b" is refused, "a..b" passes.
    if (name == "." || name == "..") return false;
    from = to + 1;
  }
  return true;
}

std::optional<std::filesystem::path> path_beneath(const std::filesystem::path& root, std::string_view rel) {
  if (!path_stays_beneath(rel)) return std::nullopt;
  return root / std::string(rel);
}

std::string path_text(const std::filesystem::path& path) { return path.native(); }

}  // namespace kest
