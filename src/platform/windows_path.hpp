#pragma once
// How Windows reads a path text, as pure functions over its UTF-16 form:
// which kind of path it is, where its drive, share or device part ends, and
// which names it cannot hold. The Windows layer decides with these; they
// hold no system call, so that every platform can test them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kest {

// "\" and "/" both separate names, except after "\\?\", where the text goes
// to the file system as it stands.
enum class WinPathKind {
  Relative,       // "p", "..\p": below the current folder
  DriveRelative,  // "C:p": below drive C's current folder
  RootRelative,   // "\p": at the root of the current folder's drive or share
  DriveAbsolute,  // "C:\p"
  Unc,            // "\\server\share\p", "//server/share/p"
  Extended,       // "\\?\C:\p", "\\?\UNC\server\share\p": no name is rewritten
  Device,         // "\\.\C:\p", "\\.\pipe\name"
};

WinPathKind win_path_kind(std::wstring_view path);

// A path that names the same place whatever the current folder and drive:
// a drive path, a share, an extended or a device path.
bool win_path_is_absolute(std::wstring_view path);

// The length of the part that names a drive, share or device rather than a
// folder on it: "C:" in "C:\p" and "C:p", "\\server\share" in a share,
// "\\?\C:" and "\\?\UNC\server\share" in extended paths, "\\.\C:" in device
// paths; 0 for a relative or root-relative path.
std::size_t win_path_root_length(std::wstring_view path);

// The device that a "\\.\" or "\\?\" path names by its first name when
// that name is neither a drive ("C:") nor "UNC" (a share): "NUL" in
// "\\.\NUL", "pipe" in "\\.\pipe\x", "Volume{...}" in "\\?\Volume{...}\p".
// Such a path reaches a folder only when that device is a volume; its
// first name is the device part that win_path_root_length skips. None for
// every other path.
std::optional<std::wstring_view> win_path_device(std::wstring_view path);

// The names after the drive, share or device part, in order, as offsets
// into the path ("\\" and "/" both separate names here).
struct WinPathName {
  std::size_t begin, end;
};
std::vector<WinPathName> win_path_names(std::wstring_view path);

// Why Windows cannot hold `name` as a file or folder name (a device name
// such as "con" or "lpt1.txt", an end in a dot or a space, one of <>:"|?*,
// a control character), as a clause to follow "the name ... "; none when it
// can. "." and ".." name folders and pass.
std::optional<std::string> win_name_problem(std::wstring_view name);

// Whether `rel`, names separated by "/" as a listing gives them (git's, a
// packer's), stays beneath the folder it is joined to when Windows reads
// it: no root ("/x", "\\x"), no drive ("c:x"), no ":" at all (it would
// name a drive or a file's data stream), no "\" (Windows reads it as a
// separator, so "a\b" would be another file than the one listed) and no
// "." or ".." name. Empty names ("a//b") are passed over.
bool win_is_plain_relative(std::wstring_view rel);

// The "\\?\" form of a full path (a drive path, a share, a device or an
// extended path, as GetFullPathNameW gives it), in which the system reads
// every name as it stands: no dot or space dropped at a name's end, no
// device name. Without a trailing "\" (a drive's root is "\\?\C:").
// Another path is given back unchanged.
std::wstring win_extended_path(std::wstring_view full);

// Whether an entry with these attributes (and, when FILE_ATTRIBUTE_REPARSE_POINT
// is among them, this reparse tag) is a link that leads elsewhere: a
// symbolic link, a junction or another name surrogate. Other reparse points
// (a file kept in the cloud, a deduplicated file) are the entry itself. A
// reparse point whose tag is unknown (0: wine gives none) counts as a link.
bool win_is_link(std::uint32_t attributes, std::uint32_t reparse_tag);

}  // namespace kest
