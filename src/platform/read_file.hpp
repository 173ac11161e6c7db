#pragma once
// Reading project files whose kind and size are not trusted: only a regular
// file is read (a FIFO or a device could block or never end), and never more
// than a limit, even when the file grows while it is read.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace kest {

// `missing`: nothing at the name (also a link to nothing, or a path through a
// file); `folder`: a folder. Both are kinds of not being readable as a file.
// `foreign_name`: the name is not one `path_beneath` joins to the root here
// (absolute, "..", or on Windows a drive, ":" or "\"), so it was not looked
// at: it would name another place than the listed file.
enum class ReadStatus { ok, not_regular, too_large, unreadable, missing, folder, foreign_name };

// Reads files of one folder tree, one at a time, into one reused buffer. One
// reader per thread.
class RegularFileReader {
 public:
  RegularFileReader(const std::filesystem::path& root, std::size_t limit);
  ~RegularFileReader();
  RegularFileReader(const RegularFileReader&) = delete;
  RegularFileReader& operator=(const RegularFileReader&) = delete;

  // Reads `rel` (relative to the root; links followed) when it is a regular
  // file of at most `limit` bytes; `content` views the bytes until the next
  // call. Reading stops after limit + 1 bytes.
  ReadStatus read(const std::string& rel, std::string_view& content);

 private:
  // Room for at least `size` bytes, keeping the first `kept`.
  void reserve(std::size_t size, std::size_t kept);

  std::filesystem::path root_;
  int root_fd_ = -1;  // the root folder, when it could be opened
  std::size_t limit_;
  // Sized to the files read so far (up to twice the largest, at most the
  // limit and one byte), not to the limit, and never zero-filled: only the
  // bytes read are looked at.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
};

}  // namespace kest
