#pragma once
// Building the commands that npm runs for a project.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "proc/cmd.hpp"

namespace kest {

// Packs, installs, publishes and scripts may take long on a slow network.
inline constexpr std::chrono::seconds kNpmTimeout{1800};

// The npm program with `args`, run in `folder`, with a time-out of 1800 s.
Cmd npm_cmd(std::vector<std::string> args, const std::filesystem::path& folder);

// A path given to a child as an argument. The bytes go unchanged: a path
// whose name is not valid UTF-8 must still name the same folder (displays
// and logs replace such bytes when they render the command).
std::string npm_path_arg(const std::filesystem::path& path);

// The private folder a publish of `version` packs the tarball into:
// registry_temp_dir with the tool "npm".
std::filesystem::path npm_build_dir(const std::filesystem::path& folder, std::string_view version);

}  // namespace kest
