#pragma once
// Paths from the tool's UTF-8 texts. On Windows a path holds UTF-16, and the
// standard library reads a narrow text in the C run-time's code page rather
// than as UTF-8; every path built from a text that may hold more than ASCII
// is built here instead.

#include <filesystem>
#include <string_view>

namespace kest {

// The path named by `text` (UTF-8 where the platform names files in Unicode;
// the bytes unchanged elsewhere). Never fails: an invalid sequence becomes
// U+FFFD on Windows.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace kest
