#pragma once
// Paths that the Python package index's commands name: virtual environment
// executables and the build output folders under the system temporary folder.

#include <filesystem>
#include <string>
#include <string_view>

namespace kest {

// A path as command text, any character that is not valid UTF-8 replaced by
// U+FFFD.
std::string pypi_path_text(const std::filesystem::path& path);

// The executable `name` of the virtual environment `venv` (the platform's
// layout: bin/{name} on POSIX, Scripts\{name}.exe on Windows).
std::filesystem::path pypi_venv_exe(const std::filesystem::path& venv, std::string_view name);

// The build output folder of `dir` for `label`: registry_temp_dir with the
// tool "uv". Not created here.
std::filesystem::path pypi_temp_dir(const std::filesystem::path& dir, std::string_view label);

}  // namespace kest
