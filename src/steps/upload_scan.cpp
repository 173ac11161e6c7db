#include "steps/upload_scan.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.hpp"
#include "platform/path_text.hpp"
#include "secrets/stream_scan.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

// A path relative to the build folder as the tool's text ("/" separators,
// UTF-8 where the platform names files in Unicode).
std::string relative_text(const fs::path& path, const fs::path& dir) {
  const std::u8string text = fs::relative(path, dir).generic_u8string();
  return std::string(text.begin(), text.end());
}

// The regular files below `dir`, by their path relative to it, sorted; an
// entry of another kind stops the scan.
Result<std::vector<std::string>> build_files(const fs::path& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::file_type type = it->symlink_status(ec).type();
    if (ec) break;
    const std::string rel = relative_text(it->path(), dir);
    if (type == fs::file_type::directory) continue;
    if (type != fs::file_type::regular)
      return StepError(ErrorCode::E_CHECK_FAILED, "the build wrote " + utf8_lossy(rel) +
                                                      ", which is not a regular file, so it cannot be scanned; "
                                                      "nothing was uploaded");
    files.push_back(rel);
  }
  if (ec) return error_from_io(ec);
  std::sort(files.begin(), files.end());
  return files;
}

// Scans each member of one archive as it is unpacked, named
// "{archive}/{member}": every file whole, whatever its size.
class MemberScan final : public ArchiveVisitor {
 public:
  MemberScan(std::string archive, ScanReport& report) : archive_(std::move(archive)), report_(report) {}

  bool begin(const ArchiveMember& member) override {
    if (member.type == ArchiveMember::Type::folder) return false;
    std::string name = archive_ + "/" + member.name;
    if (member.type == ArchiveMember::Type::other) {
      secrets_scan_file(name, {}, kSkipNotRegular, report_);
      return false;
    }
    scan_.emplace(std::move(name), report_);
    return true;
  }
  void bytes(std::string_view piece) override { scan_->feed(piece); }
  void end() override {
    scan_->finish();
    scan_.reset();
  }

 private:
  std::string archive_;
  ScanReport& report_;
  std::optional<SecretsStreamScan> scan_;
};

}  // namespace

Result<void> scan_upload_archive(const fs::path& path, const std::string& name, ScanReport& report) {
  MemberScan members(name, report);
  return archive_read(path, members);
}

Result<ScanReport> scan_upload_build(const fs::path& dir) {
  KEST_TRY_LET(files, build_files(dir));
  ScanReport report;
  std::vector<std::string> plain;
  for (const std::string& rel : *files) {
    // A name that cannot be joined here is left to the scan, which names it
    // as not scanned.
    const auto path = path_beneath(dir, rel);
    if (!archive_is_known(rel) || !path) {
      plain.push_back(rel);
      continue;
    }
    KEST_TRY(scan_upload_archive(*path, rel, report));
  }
  ScanReport rest = secrets_scan(dir, plain);
  report.findings.append(std::move(rest.findings));
  report.skipped.insert(report.skipped.end(), rest.skipped.begin(), rest.skipped.end());
  report.files_scanned += rest.files_scanned;
  return report;
}

}  // namespace kest
