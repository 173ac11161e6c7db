#pragma once
// Making a folder with its missing parents, for folders the user sees (the
// project folder): made with the usual permissions, and a failure names the
// folder that could not be made and the system's own reason.

#include <filesystem>
#include <optional>
#include <system_error>

namespace kest {

struct FolderFailure {
  std::filesystem::path folder;  // the first folder on the way that could not be made
  std::error_code ec;            // the system's reason (not_a_directory: something else stands there)
};

std::optional<FolderFailure> create_folders(const std::filesystem::path& dir);

}  // namespace kest
