#include "registry/registry_dirs.hpp"

#include <vector>

#include "platform/fs.hpp"
#include "platform/own_dir.hpp"
#include "platform/process_info.hpp"
#include "tempdir/tempdir.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

bool is_safe_name_char(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'.' ||
         c == U'_' || c == U'-';
}

// One "_" per character (or invalid byte) outside the safe set.
std::string safe_name_part(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    const char32_t c = utf8_decode_at(text, i, len);
    out.push_back(is_safe_name_char(c) ? static_cast<char>(c) : '_');
    i += len;
  }
  return out;
}

// The last normal component of `dir`, as text.
std::string folder_name(const fs::path& dir) {
  fs::path last;
  for (const auto& part : dir.relative_path()) {
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (last.empty() || last == "..") return "";
  return utf8_lossy(last.string());
}

// The system temporary folder; the tool's own folder when there is none, so
// that the commands and the later clean-up still name the same place.
fs::path temp_base() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (!ec) return base;
  base = fs::current_path(ec);
  return ec ? fs::path() : base;
}

StepError not_ours(const fs::path& dir) {
  return StepError(ErrorCode::E_IO, "build folder " + utf8_lossy(dir.string()) +
                                        " already exists and is not this user's private folder; remove it, then "
                                        "run again");
}

// The folder, new and private; an own leftover of an earlier run is replaced.
Result<void> make_fresh(const fs::path& dir) {
  std::error_code made = create_private_dir(dir);
  if (made == std::errc::file_exists) {
    if (!is_own_private_dir(dir)) return not_ours(dir);
    // Nobody else could have written into it; what an earlier run left there
    // must still not be uploaded with this one.
    temp_dir_remove(dir);
    made = create_private_dir(dir);
    if (made == std::errc::file_exists) return not_ours(dir);
  }
  if (made) return error_from_io_at("cannot create the folder", dir, made);
  return {};
}

// Each folder made fresh, in order, until one fails; `made` lists those made.
Result<void> make_all_fresh(const std::vector<fs::path>& dirs, std::vector<fs::path>& made) {
  for (const fs::path& dir : dirs) {
    KEST_TRY(make_fresh(dir));
    made.push_back(dir);
  }
  return {};
}

}  // namespace

fs::path registry_temp_dir(std::string_view tool, const fs::path& dir, std::string_view label) {
  const std::string name = "kest-" + std::string(tool) + "-" + safe_name_part(folder_name(dir)) + "-" +
                           safe_name_part(label) + "-" + std::to_string(current_process_id());
  return temp_base() / name;
}

Result<void> registry_prepare_dirs(const Registry& registry, const fs::path& folder, std::string_view label) {
  std::vector<fs::path> made;
  auto all = make_all_fresh(registry.temp_dirs(folder, label), made);
  if (!all)
    for (const fs::path& done : made) temp_dir_remove(done);
  return all;
}

void registry_cleanup_dirs(const Registry& registry, const fs::path& folder, std::string_view label) {
  for (const fs::path& dir : registry.temp_dirs(folder, label)) temp_dir_remove(dir);
}

}  // namespace kest
