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

// The folder name in the build output folder of `dir`: its last normal
// component (a trailing "." passed over), empty for a root, ".." or ".".
std::string pypi_folder_name(const std::filesystem::path& dir);

// The build output folder of `dir` for `label`: "kest-uv-{folder}-{label}-{pid}"
// in the system temporary folder. Every character of the folder name and the
// label outside [A-Za-z0-9._-] becomes "_", so neither can lead the folder,
// or its later recursive deletion, anywhere else. Not created here.
std::filesystem::path pypi_temp_dir(const std::filesystem::path& dir, std::string_view label);

}  // namespace kest
