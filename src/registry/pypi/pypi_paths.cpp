// Paths of the Python package index's commands.

#include "registry/pypi/pypi_paths.hpp"

#include "registry/registry_dirs.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

std::string pypi_path_text(const fs::path& path) { return utf8_lossy(path.string()); }

fs::path pypi_temp_dir(const fs::path& dir, std::string_view label) { return registry_temp_dir("uv", dir, label); }

}  // namespace kest
