#pragma once
// Whether a folder that already exists may be trusted as one's own.

#include <filesystem>

namespace kest {

// True when `dir` itself (not a link to it) is a folder that belongs to the
// current user and that no one else may read, write or enter.
bool is_own_private_dir(const std::filesystem::path& dir);

}  // namespace kest
