#pragma once
// Paths from the tool's UTF-8 texts. On Windows a path holds UTF-16, and the
// standard library reads a narrow text in the C run-time's code page rather
// than as UTF-8; every path built from a text that may hold more than ASCII
// is built here instead.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kest {

// The path named by `text` (UTF-8 where the platform names files in Unicode;
// the bytes unchanged elsewhere). Never fails. On Windows an invalid
// sequence becomes U+FFFD, except the three-byte form of a UTF-16 surrogate
// that the command line gives for an unpaired one: that becomes the
// surrogate again, so that a folder named on the command line keeps its
// name.
std::filesystem::path path_from_utf8(std::string_view text);

// `root` joined with `rel`, a relative UTF-8 path with "/" between its
// names as a listing gives it (git's, a packer's), so that the file system
// reads every name exactly as listed. None when `rel` is not a plain
// relative path here, so that joined it would name a place outside `root`
// or another file than the one listed: an absolute path or a "." or ".."
// name anywhere, and on Windows a drive, root or share ("c:x", "\x"), any
// ":" (a data stream) or "\" (a separator there). The one way a listed
// name is joined to a folder.
//
// On Windows the names go in the platform's own separator (Windows reads no
// "/" as one after a "\\?\" root), and a name that Windows would read
// otherwise (a final dot or space, a device name) is reached through the
// "\\?\" form of the root, which takes every name as it stands.
std::optional<std::filesystem::path> path_beneath(const std::filesystem::path& root, std::string_view rel);

// Whether path_beneath joins `rel`: for a caller that looks the name up from
// the open root folder and needs no joined path.
bool path_stays_beneath(std::string_view rel);

// The path's text, never failing: its bytes where the platform names files
// in bytes, UTF-8 on Windows (an unpaired surrogate becomes U+FFFD).
std::string path_text(const std::filesystem::path& path);

}  // namespace kest
