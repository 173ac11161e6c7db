#include "registry/registry_dirs.hpp"

#include <vector>

#include "platform/fs.hpp"
#include "platform/own_dir.hpp"
#include "tempdir/tempdir.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace fs = std::filesystem;

namespace {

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
  if (made) return error_from_io(made);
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
