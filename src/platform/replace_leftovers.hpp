#pragma once
// The sibling files that a staged replacement writes before it renames them
// into place ("<file>.kest-tmp-<pid>-<n>", see stage_replace): a run killed
// between the two halves leaves them behind.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kest {

// A sibling's name taken apart: the name of the file it was to replace, and
// the id of the process that wrote it (0 when too large to be one).
struct ReplaceLeftoverName {
  std::string target;
  long pid = 0;
};

// The parts of a file name (no folder) that is such a sibling's; none for
// any other name.
std::optional<ReplaceLeftoverName> replace_leftover_name(std::string_view name);

// Whether a file name (no folder) is such a sibling's.
bool is_replace_leftover_name(std::string_view name);

// Removes the siblings of `target` that processes no longer running left
// behind (regular files only; a link is never followed or removed), and
// returns their paths. A sibling of a running process may still be renamed
// into place and stays.
std::vector<std::filesystem::path> remove_replace_leftovers(const std::filesystem::path& target);

}  // namespace kest
