#pragma once
// What the file system holds at a name, asked without opening anything for
// reading, and where links lead. A link is told apart from what it leads
// to: a symbolic link, and on Windows a junction too (a reparse point read
// without following it), is a link whatever it leads to, also to nothing.

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace kest {

// `other`: a FIFO, a device, a socket, or a name that could not be asked
// about for another reason than its absence (something may be there).
enum class EntryKind { missing, file, folder, link, other };

// The entry at `path` itself; a link is not followed.
EntryKind entry_kind(const std::filesystem::path& path);

// What `path` leads to, links followed (`missing` for a link to nothing),
// and its size in bytes when it is a file.
struct EntryFollowed {
  EntryKind kind = EntryKind::missing;
  std::uint64_t size = 0;
};
EntryFollowed entry_followed(const std::filesystem::path& path);

// The absolute path of what `path` leads to, every link on the way
// resolved, as the system names it, into `out`; an error when nothing is
// there (also for a link to nothing) or the system cannot tell.
std::error_code path_resolved(const std::filesystem::path& path, std::filesystem::path& out);

}  // namespace kest
