#pragma once
// The commands of the Python package index that more than one operation
// builds.

#include <filesystem>
#include <string>

#include "proc/cmd.hpp"

namespace kest {

// `uv build --sdist --out-dir {out}` in `dir`, 1800 s.
Cmd pypi_sdist_build_cmd(const std::filesystem::path& dir, const std::string& out);

// `tar -tzf {archive}`.
Cmd pypi_sdist_list_cmd(const std::string& archive);

}  // namespace kest
