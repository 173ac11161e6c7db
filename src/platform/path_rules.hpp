#pragma once
// How this platform reads a path given by the user, and which names it can
// hold: on Windows a share or a "\\?\" path is absolute, "\p" lies on the
// current drive, and a name such as "con" or "p." cannot be a file's; POSIX
// reads "/" alone and holds every name.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kest {

// Whether `path` names the same place whatever the current folder.
bool path_is_absolute(const std::filesystem::path& path);

// A path that is not absolute, read from the current folder `cwd` as the
// system reads it: on Windows "\p" lands on cwd's drive or share and "C:p"
// in drive C's own current folder.
std::filesystem::path path_from_current(const std::filesystem::path& cwd, const std::filesystem::path& path);

// Why a file or folder cannot be given the UTF-8 `name` (names separated by
// "/" are taken one by one), as a message naming the name; none when it
// can.
std::optional<std::string> name_problem(std::string_view name);

// Why the folder at `path` cannot be used as a project folder under the
// name it is given (a name the system would rewrite or read as a device, or
// one no UTF-8 text can carry); none when it can.
std::optional<std::string> folder_path_problem(const std::filesystem::path& path);

}  // namespace kest
