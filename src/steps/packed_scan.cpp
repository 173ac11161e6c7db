#include "steps/packed_scan.hpp"

#include <string>
#include <utility>

#include "platform/entry.hpp"
#include "platform/path_text.hpp"
#include "steps/upload_scan.hpp"

namespace kest {

namespace fs = std::filesystem;

Result<std::optional<ScanReport>> scan_packed_archive(const fs::path& dir, std::string_view archive) {
  // Not followed: a link would be scanned as the archive it points at.
  const auto path = path_beneath(dir, archive);
  if (!path || entry_kind(*path) != EntryKind::file) return std::optional<ScanReport>();
  ScanReport report;
  KEST_TRY(scan_upload_archive(*path, std::string(archive), report));
  return std::optional<ScanReport>(std::move(report));
}

}  // namespace kest
