#include "platform/file_read_error.hpp"

#include <string>

namespace kest {

namespace {

// The value is the limit in KiB for a file too large, -1 for one that is not
// a regular file.
constexpr int kNotRegular = -1;

class FileReadCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "kest.file_read"; }
  std::string message(int value) const override {
    if (value == kNotRegular) return "not a regular file";
    const auto kib = static_cast<unsigned>(value);
    if (kib % 1024 == 0) return "larger than " + std::to_string(kib / 1024) + " MiB";
    return "larger than " + std::to_string(kib) + " KiB";
  }
};

}  // namespace

const std::error_category& file_read_category() {
  static const FileReadCategory category;
  return category;
}

std::error_code file_not_regular_error() { return {kNotRegular, file_read_category()}; }

std::error_code file_too_large_error(std::size_t limit) {
  const std::size_t kib = limit / 1024;
  return {static_cast<int>(kib == 0 ? 1 : kib > 0x7fffffff ? 0x7fffffff : kib), file_read_category()};
}

}  // namespace kest
