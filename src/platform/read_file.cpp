#include "platform/read_file.hpp"

#include <cstring>

namespace kest {

void RegularFileReader::reserve(std::size_t size, std::size_t kept) {
  if (size <= capacity_) return;
  auto bigger = std::make_unique_for_overwrite<char[]>(size);
  if (kept) std::memcpy(bigger.get(), buffer_.get(), kept);
  buffer_ = std::move(bigger);
  capacity_ = size;
}

}  // namespace kest
