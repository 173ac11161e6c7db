#pragma once
// The sibling files that a staged replacement writes before it renames them
// into place ("<file>.kest-tmp-<pid>-<n>", see stage_replace): a run killed
// between the two halves leaves them behind.

#include <filesystem>
#include <string_view>
#include <vector>

namespace kest {

// Whether a file name (no folder) is such a sibling's.
bool is_replace_leftover_name(std::string_view name);

// Removes the siblings of `target` that processes no longer running left
// behind (regular files only; a link is never followed or removed), and
// returns their paths. A sibling of a running process may still be renamed
// into place and stays.
std::vector<std::filesystem::path> remove_replace_leftovers(const std::filesystem::path& target);

}  // namespace kest
