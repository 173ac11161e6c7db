#include "steps/packed_scan.hpp"

#include <string>
#include <utility>

#include "platform/path_text.hpp"
#include "steps/upload_scan.hpp"

namespace kest {

namespace fs = std::filesystem;

Result<std::optional<ScanReport>> scan_packed_archive(const fs::path& dir, std::string_view archive) {
  std::error_code ec;
  // Not followed: a link would be scanned as the archive it points at.
  if (!fs::is_regular_file(fs::symlink_status(path_beneath(dir, archive), ec)))
    return std::optional<ScanReport>();
  ScanReport report;
  KEST_TRY(scan_upload_archive(path_beneath(dir, archive), std::string(archive), report));
  return std::optional<ScanReport>(std::move(report));
}

}  // namespace kest
