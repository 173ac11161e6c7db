#pragma once
// The folders that a registry's own commands write into (`temp_dirs`): made
// private before the commands run, removed after them.

#include <filesystem>
#include <string_view>

#include "output/error.hpp"
#include "registry/registry.hpp"

namespace kest {

// The build output folder of the project folder `dir` for a registry's
// `tool` and `label`: "kest-{tool}-{folder}-{label}-{pid}" in the system
// temporary folder, where {folder} is the last normal component of `dir` (a
// trailing "." passed over; empty for a root, ".." or "."). Every character
// of the folder name and the label outside [A-Za-z0-9._-] becomes "_", so
// neither can lead the folder, or its later recursive deletion, anywhere
// else. Not created here.
std::filesystem::path registry_temp_dir(std::string_view tool, const std::filesystem::path& dir,
                                        std::string_view label);

// Creates each of the registry's temporary folders for `label`, exclusively
// and private to the user, so that nobody else can put files into what a
// command then uploads. A folder of that name that is already the user's own
// private folder is emptied and made again; one that is not (another user's,
// a link, a file, open to others) stops with E_IO and is left alone. On
// failure the folders made here are removed again.
Result<void> registry_prepare_dirs(const Registry& registry, const std::filesystem::path& folder,
                                   std::string_view label);

// Deletes each of the registry's temporary folders for `label` with
// everything in it; every error (a missing folder included) is ignored.
void registry_cleanup_dirs(const Registry& registry, const std::filesystem::path& folder, std::string_view label);

}  // namespace kest
