#pragma once
// The scan of one package archive that a packer wrote among working files of
// its own (cargo keeps a copy of the crate beside it): that archive's members
// only, as the upload scan reads them.

#include <filesystem>
#include <optional>
#include <string_view>

#include "output/error.hpp"
#include "secrets/secrets.hpp"

namespace kest {

// The upload scan of the members of `archive` (relative to `dir`, "/"
// separated), named "{archive}/{member}"; the packer's other working files
// are not read. None when `archive` is not a regular file there: what the
// packer wrote cannot be vouched for. E_IO for an archive that cannot be
// read.
Result<std::optional<ScanReport>> scan_packed_archive(const std::filesystem::path& dir, std::string_view archive);

}  // namespace kest
