#include "platform/read_file.hpp"

#include <algorithm>
#include <cstring>

namespace kest {

void RegularFileReader::reserve(std::size_t size, std::size_t kept) {
  if (size <= capacity_) return;
  // At least doubled: a reader that meets ever larger files (each thread of a
  // scan does) then allocates, and has fresh memory mapped in, a few times
  // rather than at every larger file.
  size = std::max(size, std::min(2 * capacity_, limit_ + 1));
  auto bigger = std::make_unique_for_overwrite<char[]>(size);
  if (kept) std::memcpy(bigger.get(), buffer_.get(), kept);
  buffer_ = std::move(bigger);
  capacity_ = size;
}

}  // namespace kest
