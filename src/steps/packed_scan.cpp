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
  KEST_TRY_LET(all, scan_upload_build(dir));
  const std::string prefix = std::string(archive) + "/";
  ScanReport report;
  report.files_scanned = all->files_scanned;
  for (Finding& finding : all->findings)
    if (finding.file.starts_with(prefix)) report.findings.push_back(std::move(finding));
  for (Json& skipped : all->skipped)
    if (skipped.value("file", std::string()).starts_with(prefix)) report.skipped.push_back(std::move(skipped));
  return std::optional<ScanReport>(std::move(report));
}

}  // namespace kest
