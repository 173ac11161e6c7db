#pragma once
// What `cargo package --list` says a publish would upload.

#include <string>
#include <string_view>
#include <vector>

namespace kest {

// One path per non-blank line, trimmed, in cargo's order (neither sorted nor
// deduplicated). A backslash becomes "/" only where it separates folders.
std::vector<std::string> cargo_pack_listing(std::string_view output);

}  // namespace kest
