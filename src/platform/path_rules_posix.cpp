#include "platform/path_rules.hpp"

namespace kest {

bool path_is_absolute(const std::filesystem::path& path) { return path.is_absolute(); }

std::filesystem::path path_from_current(const std::filesystem::path& cwd, const std::filesystem::path& path) {
  return cwd / path;
}

// A POSIX name holds every byte but "/" and NUL, which never reach here as
// part of one name.
std::optional<std::string> name_problem(std::string_view) { return std::nullopt; }

std::optional<std::string> folder_path_problem(const std::filesystem::path&) { return std::nullopt; }

}  // namespace kest
