#include "platform/file_read_error.hpp"

#include <algorithm>
#include <limits>
#include <string>

namespace kest {

namespace {

// The value is the limit in bytes for a file too large, -1 for one that is
// not a regular file.
constexpr int kNotRegular = -1;

class FileReadCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "kest.file_read"; }
  std::string message(int value) const override {
    if (value == kNotRegular) return "not a regular file";
    const auto limit = static_cast<unsigned>(value);
    if (limit % (1u << 20) == 0) return "larger than " + std::to_string(limit >> 20) + " MiB";
    if (limit % 1024 == 0) return "larger than " + std::to_string(limit >> 10) + " KiB";
    return "larger than " + std::to_string(limit) + " bytes";
  }
};

}  // namespace

const std::error_category& file_read_category() {
  static const FileReadCategory category;
  return category;
}

std::error_code file_not_regular_error() { return {kNotRegular, file_read_category()}; }

std::error_code file_too_large_error(std::size_t limit) {
  constexpr std::size_t kLargest = std::numeric_limits<int>::max();
  return {static_cast<int>(std::clamp<std::size_t>(limit, 1, kLargest)), file_read_category()};
}

}  // namespace kest
