#pragma once
// Reading project files whose kind and size are not trusted: only a regular
// file is read (a FIFO or a device could block or never end), and never more
// than a limit, even when the file grows while it is read.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace kest {

enum class ReadStatus { ok, not_regular, too_large, unreadable };

// Reads files of one folder tree, one at a time, into one reused buffer.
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
  std::filesystem::path root_;
  int root_fd_ = -1;  // the root folder, when it could be opened
  std::size_t limit_;
  std::string buffer_;
};

}  // namespace kest
