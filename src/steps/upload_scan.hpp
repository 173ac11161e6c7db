#pragma once
// What a publish uploads, scanned after it is built and before it goes:
// every file the registry's build wrote into its private folder, and the
// members of each archive among them (npm's tarball, a source distribution,
// a wheel) as they will be unpacked, with the secret scanner's rules: every
// text member read whole, whatever its size, as it is unpacked. A
// package script that writes a token into the package is caught here; the
// inspection, which runs no scripts, cannot see it.

#include <filesystem>
#include <string>

#include "output/error.hpp"
#include "secrets/secrets.hpp"

namespace kest {

// The scan of the build folder `dir`: an archive's members are named
// "{archive}/{member}", other files by their path below `dir`. E_IO for an
// archive that cannot be read; E_CHECK_FAILED for an entry that is neither a
// regular file nor a folder (a link would upload what it points at, unread).
Result<ScanReport> scan_upload_build(const std::filesystem::path& dir);

// The members of the one archive at `path`, named "{name}/{member}", added to
// `report` as scan_upload_build adds them. E_IO for an archive that cannot be
// read.
Result<void> scan_upload_archive(const std::filesystem::path& path, const std::string& name, ScanReport& report);

}  // namespace kest
