#pragma once
// The scan of one package archive that a packer wrote among working files of
// its own (cargo keeps a copy of the crate beside it): the upload scan of the
// folder, keeping what it says about that archive's members only.

#include <filesystem>
#include <optional>
#include <string_view>

#include "output/error.hpp"
#include "secrets/secrets.hpp"

namespace kest {

// scan_upload_build(dir) with only the findings and skipped entries of the
// members of `archive` (relative to `dir`, "/" separated), named
// "{archive}/{member}"; `files_scanned` counts every file the folder's scan
// read. None when `archive` is not a regular file there: what the packer
// wrote cannot be vouched for. Errors as scan_upload_build's.
Result<std::optional<ScanReport>> scan_packed_archive(const std::filesystem::path& dir, std::string_view archive);

}  // namespace kest
