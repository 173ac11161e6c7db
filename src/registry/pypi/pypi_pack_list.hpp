#pragma once
// The files of a source distribution, as `tar -tzf` lists its archive.

#include <optional>
#include <string>
#include <string_view>

namespace kest {

// The path of one listing line below the archive's top folder; none for a
// blank line, a folder, or the top folder itself.
std::optional<std::string> pypi_sdist_entry(std::string_view line);

}  // namespace kest
