#pragma once
// Environment lookups with the rule the tool applies everywhere: a variable
// with an empty value counts as unset.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kest {

// The variable's value when it is set and not empty.
std::optional<std::string> env_nonempty(const char* name);

// The user's profile folder: USERPROFILE when set and not empty, else (on
// POSIX only) HOME when set and not empty.
std::optional<std::filesystem::path> user_profile_dir();

}  // namespace kest
