#pragma once
// The members of the package archives a publish uploads: npm's tarball and
// the Python index's source distribution (gzip-compressed tar) and wheel
// (zip). Read as a stream, one member at a time, so that the secret scanner
// sees exactly the bytes that go out and nothing large is held.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "output/error.hpp"

namespace kest {

struct ArchiveMember {
  enum class Type { file, folder, other };  // other: a link, a device, ...
  std::string name;  // as the archive names it, "/" separated
  Type type = Type::file;
  std::uint64_t size = 0;
  // A file's bytes; none when it is larger than the reader's limit.
  std::optional<std::string_view> content;
};

using ArchiveVisitor = std::function<void(const ArchiveMember&)>;

// The most an archive may unpack to: far beyond any package, short of what
// a small file crafted to expand would take.
inline constexpr std::uint64_t kArchiveUnpackedLimit = std::uint64_t{8} << 30;

// Whether archive_read reads a file of this name (".tgz", ".tar.gz",
// ".crate", ".whl", ".zip").
bool archive_is_known(std::string_view file_name);

// Hands each member of the archive at `path` to `visit`, in archive order,
// with the content of every file of at most `limit` bytes. E_IO "cannot read
// {file}: {reason}" for a file that is not such an archive or is damaged.
Result<void> archive_read(const std::filesystem::path& path, std::size_t limit, const ArchiveVisitor& visit);

// The two formats, for archive_read; `name` is the file name errors show.
Result<void> archive_read_tar_gz(std::istream& in, std::string_view name, std::size_t limit,
                                 const ArchiveVisitor& visit);
Result<void> archive_read_zip(std::istream& in, std::string_view name, std::size_t limit,
                              const ArchiveVisitor& visit);

}  // namespace kest
