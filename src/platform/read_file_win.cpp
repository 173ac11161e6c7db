#include "platform/read_file.hpp"

#include <algorithm>

#include "platform/path_text.hpp"
#include "platform/wide_win.hpp"

namespace kest {

RegularFileReader::RegularFileReader(const std::filesystem::path& root, std::size_t limit)
    : root_(root), limit_(limit) {}

RegularFileReader::~RegularFileReader() = default;

ReadStatus RegularFileReader::read(const std::string& rel, std::string_view& content) {
  content = {};
  const std::filesystem::path path = path_beneath(root_, rel);
  // Asked before opening: opening a device can have effects of its own.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return ReadStatus::unreadable;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ReadStatus::not_regular;
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ReadStatus::unreadable;
  Handle file(h);
  // A name such as "nul" or "con" opens a device, not a file.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return ReadStatus::not_regular;
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.get(), &size)) return ReadStatus::unreadable;
  if (static_cast<std::uint64_t>(size.QuadPart) > limit_) return ReadStatus::too_large;
  if (buffer_.size() < limit_ + 1) buffer_.resize(limit_ + 1);
  std::size_t got = 0;
  while (got <= limit_) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(limit_ + 1 - got, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer_.data() + got, want, &n, nullptr)) return ReadStatus::unreadable;
    if (n == 0) break;
    got += n;
    if (n < want && got >= static_cast<std::size_t>(size.QuadPart)) break;
  }
  if (got > limit_) return ReadStatus::too_large;
  content = std::string_view(buffer_.data(), got);
  return ReadStatus::ok;
}

}  // namespace kest
