#pragma once
// Editing one string value of a JSON file as text, so that the file's own
// layout, key order and escapes stay byte for byte.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kest {

// The text with the first string value at `path` replaced by `new_value`
// (backslashes and double quotes escaped), or none when there is no string
// there. `path` names object keys from the outermost object down; "[]" stands
// for an array level. A single forward pass that builds no document: keys are
// compared as written, escapes undecoded, and a number or other non-string
// value never matches. ["version"] is the top-level "version";
// ["packages", "", "version"] that of the "" entry inside "packages".
std::optional<std::string> json_set_string(std::string_view text, const std::vector<std::string>& path,
                                           std::string_view new_value);

}  // namespace kest
