#pragma once
// Cargo.toml read as text.

#include <optional>
#include <string_view>

namespace kest {

// The quoted version of [package], unquoted: what the tool takes for the
// crate's version. None when it is missing or not a quoted string.
std::optional<std::string_view> cargo_manifest_version(std::string_view text);

}  // namespace kest
