#include "platform/read_file.hpp"

namespace kest {

RegularFileReader::RegularFileReader(const std::filesystem::path& root, std::size_t limit)
    : root_(root), limit_(limit) {}

RegularFileReader::~RegularFileReader() = default;

ReadStatus RegularFileReader::read(const std::string&, std::string_view& content) {
  content = {};
  return ReadStatus::unreadable;
}

}  // namespace kest
