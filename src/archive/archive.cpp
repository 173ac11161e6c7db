/*
 * Chooses the zip or the tar reader by the ending of the file name, ignoring ASCII case, and hands
 * it the opened stream.
 */
#include "archive/archive.hpp"

#include <fstream>

#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

bool archive_is_known(std::string_view file_name) {
  const std::string name = ascii_lower(file_name);
  return name.ends_with(".tgz") || name.ends_with(".tar.gz") || name.ends_with(".crate") || name.ends_with(".whl") ||
         name.ends_with(".zip");
}

Result<void> archive_read(const fs::path& path, ArchiveVisitor& visit, std::uint64_t unpacked_limit) {
  const std::string name = utf8_lossy(path.filename().string());
  // Text mode would alter the archive's bytes on Windows.
  std::ifstream in(path, std::ios::binary);
  if (!in) return StepError(ErrorCode::E_IO, "cannot read " + name + ": it cannot be opened");
  const std::string lower = ascii_lower(name);
  if (lower.ends_with(".whl") || lower.ends_with(".zip")) return archive_read_zip(in, name, visit, unpacked_limit);
  // Any other name lands here too, known or not; content without the gzip signature then fails
  // with E_IO.
  return archive_read_tar_gz(in, name, visit, unpacked_limit);
}

}  // namespace kest
