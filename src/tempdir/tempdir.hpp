#pragma once
// Scratch folders under the system temporary folder, owned and removed by the
// code that made them.

#include <filesystem>
#include <string_view>

#include "output/error.hpp"

namespace kest {

// Creates a new, empty folder "{prefix}-{pid}-{hex nanoseconds}" under the
// system temporary folder. The folder is created exclusively and private to
// the user; when the name is taken another time stamp is tried.
Result<std::filesystem::path> temp_dir_create(std::string_view prefix);

// Deletes the folder and everything in it; every error is ignored.
void temp_dir_remove(const std::filesystem::path& dir);

// Removes a folder when it goes out of scope, on every way out of a block.
class TempDirRemover {
 public:
  explicit TempDirRemover(std::filesystem::path dir) : dir_(std::move(dir)) {}
  ~TempDirRemover() { temp_dir_remove(dir_); }
  TempDirRemover(const TempDirRemover&) = delete;
  TempDirRemover& operator=(const TempDirRemover&) = delete;

 private:
  std::filesystem::path dir_;
};

// The folder name for a prefix, process id and time in nanoseconds.
std::string temp_dir_name(std::string_view prefix, long pid, std::uint64_t nanos);

}  // namespace kest
