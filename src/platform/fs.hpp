#pragma once
// File-system operations whose safe form is platform-specific.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/file_read_error.hpp"

namespace kest {

// Creates one folder that must not exist yet, readable only by its owner.
// Returns std::errc::file_exists when the name is taken.
std::error_code create_private_dir(const std::filesystem::path& dir);

// Creates a folder and its missing parents; a folder made here is private to
// its owner (mode 0700 on POSIX).
std::error_code create_private_dirs(const std::filesystem::path& dir);

// Creates `path` with `content` only when nothing exists there yet.
// Returns std::errc::file_exists when something does.
std::error_code write_file_exclusive(const std::filesystem::path& path, std::string_view content);

// Why `create_file_beneath` did not create its file.
struct CreateBeneathFailure {
  enum class Stage { Folder, Open, Write } stage = Stage::Open;
  std::error_code ec;
  // Folder stage: the relative folder that could not be made or entered
  // (std::errc::too_many_symbolic_link_levels when it is a link).
  std::string folder;
};

// Creates `root`/`rel` (`rel` relative, "/" between its names) with `content`
// only when nothing, not even a dangling link, exists there; the missing
// folders between are created. No symbolic link below `root` is followed,
// whoever puts it there meanwhile. A file whose write fails is removed again.
// Open stage with std::errc::file_exists: something exists at the path.
std::optional<CreateBeneathFailure> create_file_beneath(const std::filesystem::path& root, std::string_view rel,
                                                        std::string_view content);

// Replaces `path` with `content` through a sibling temporary file renamed over
// it; the original's permission bits are kept.
std::error_code replace_file(const std::filesystem::path& path, std::string_view content);

// A replacement in two halves, so that several files can be written out in
// full before any of them changes: stage_replace writes the new content to a
// sibling temporary file of the target (created exclusively, never reusing an
// existing name, with the original's permission bits; a link is followed, so
// the link stays and its target is replaced); commit_replace renames it over
// the target; discard_replace removes it. A file killed between the halves is
// either old or new, never partial.
struct StagedReplace {
  std::filesystem::path target;  // the file that is replaced (a link resolved)
  std::filesystem::path temp;    // the written sibling
};
std::error_code stage_replace(const std::filesystem::path& path, std::string_view content, StagedReplace& staged);
std::error_code commit_replace(const StagedReplace& staged);
// Removes the temporary file; a failure to remove is ignored.
void discard_replace(const StagedReplace& staged) noexcept;

// The most kest reads of a project file (a manifest, a lock file, a
// changelog, a workflow): far beyond any real one, and little enough to hold.
inline constexpr std::size_t kProjectFileLimit = std::size_t{16} << 20;

// Reads the regular file that `path` names (links followed) whole into
// `out`. Anything else is refused before it is opened for reading, and
// nothing is ever waited for: a folder (EISDIR), a FIFO, a device or a
// socket (file_not_regular_error), which could block or never end. A file
// larger than `limit` is refused too (file_too_large_error), also one that
// grows while it is read.
std::error_code read_file(const std::filesystem::path& path, std::string& out,
                          std::size_t limit = kProjectFileLimit);

// Reads whatever `path` names, a pipe or a device too (the user named it on
// purpose), into `out`: at most `limit` bytes. A folder is an error (EISDIR),
// not an empty file.
std::error_code read_named_file(const std::filesystem::path& path, std::string& out, std::size_t limit);

// Appends `content` to `path` in one write, creating the file (readable only
// by its owner) when missing. The folder is not created.
std::error_code append_file(const std::filesystem::path& path, std::string_view content);

}  // namespace kest
