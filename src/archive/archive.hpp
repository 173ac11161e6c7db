#pragma once
// The members of the package archives a publish uploads: npm's tarball and
// the Python index's source distribution (gzip-compressed tar) and wheel
// (zip). Read as a stream, one member at a time, each member's bytes handed
// on in pieces, so that the secret scanner sees exactly the bytes that go
// out, whatever their size, and nothing large is held.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "output/error.hpp"

namespace kest {

struct ArchiveMember {
  enum class Type { file, folder, other };  // other: a link, a device, ...
  std::string name;  // as the archive names it, "/" separated
  Type type = Type::file;
  std::uint64_t size = 0;  // as the archive's header gives it
};

// Takes the members of one archive, in archive order.
class ArchiveVisitor {
 public:
  virtual ~ArchiveVisitor() = default;
  // A member begins. True asks for its bytes (a file's: other kinds give
  // none); they follow in pieces through `bytes`, then `end`.
  virtual bool begin(const ArchiveMember& member) = 0;
  virtual void bytes(std::string_view piece) = 0;
  // All the member's bytes were handed on. A zip member's check sum was
  // checked before; a gzip file's covers the whole tar stream and is checked
  // when the stream ends: an archive that fails it is an error of
  // archive_read all the same.
  virtual void end() = 0;
};

// The most one archive may unpack to, all its members together: far beyond
// any package, short of what a small file crafted to expand would take.
inline constexpr std::uint64_t kArchiveUnpackedLimit = std::uint64_t{8} << 30;

// Whether archive_read reads a file of this name (".tgz", ".tar.gz",
// ".crate", ".whl", ".zip").
bool archive_is_known(std::string_view file_name);

// Hands each member of the archive at `path` to `visit`, in archive order,
// with the bytes of the files it asks for. `unpacked_limit` bounds the bytes
// the whole archive unpacks to, as they are unpacked. E_IO "cannot read
// {file}: {reason}" for a file that is not such an archive, is damaged or
// unpacks to more.
Result<void> archive_read(const std::filesystem::path& path, ArchiveVisitor& visit,
                          std::uint64_t unpacked_limit = kArchiveUnpackedLimit);

// The two formats, for archive_read; `name` is the file name errors show.
Result<void> archive_read_tar_gz(std::istream& in, std::string_view name, ArchiveVisitor& visit,
                                 std::uint64_t unpacked_limit);
Result<void> archive_read_zip(std::istream& in, std::string_view name, ArchiveVisitor& visit,
                              std::uint64_t unpacked_limit);

}  // namespace kest
