#pragma once
// pyproject.toml read and edited as text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "output/error.hpp"

namespace kest {

// The whole text of `dir`/pyproject.toml; E_NOT_FOUND "cannot read {}: {}"
// when it is missing, unreadable or not UTF-8.
Result<std::string> pypi_read_pyproject(const std::filesystem::path& dir);

// The plain quoted version of [project], unquoted: what the tool takes for
// the project's version. None when it is missing or not a quoted string.
std::optional<std::string> pypi_manifest_version(std::string_view text);

// The first script name of [project.scripts] (following every header of the
// file, single or double brackets), its quotes removed; none without one.
std::optional<std::string> pypi_first_script(std::string_view text);

}  // namespace kest
