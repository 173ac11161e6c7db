#include "platform/read_file.hpp"

#include <algorithm>

#include "platform/path_text.hpp"
#include "platform/wide_win.hpp"

namespace kest {

namespace {

bool is_missing_error(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

}  // namespace

RegularFileReader::RegularFileReader(const std::filesystem::path& root, std::size_t limit)
    : root_(root), limit_(limit) {}

RegularFileReader::~RegularFileReader() = default;

ReadStatus RegularFileReader::read(const std::string& rel, std::string_view& content) {
  content = {};
  const auto joined = path_beneath(root_, rel);
  if (!joined) return ReadStatus::foreign_name;
  const std::filesystem::path& path = *joined;
  // Asked before opening: opening a device can have effects of its own.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
    return is_missing_error(::GetLastError()) ? ReadStatus::missing : ReadStatus::unreadable;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ReadStatus::folder;
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A link to nothing is only found out here.
  if (h == INVALID_HANDLE_VALUE) {
    return is_missing_error(::GetLastError()) ? ReadStatus::missing : ReadStatus::unreadable;
  }
  Handle file(h);
  // A name such as "nul" or "con" opens a device, not a file.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return ReadStatus::not_regular;
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.get(), &size)) return ReadStatus::unreadable;
  if (static_cast<std::uint64_t>(size.QuadPart) > limit_) return ReadStatus::too_large;
  const auto expected = static_cast<std::size_t>(size.QuadPart);
  // Room for the file and one byte more: a file that grew since is noticed
  // by the same read.
  std::size_t room = expected + 1;
  reserve(room, 0);
  std::size_t got = 0;
  while (got <= limit_) {
    if (got == room) {
      room = std::min(limit_ + 1, std::max(2 * room, room + 65536));
      reserve(room, got);
    }
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(room - got, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(file.get(), buffer_.get() + got, want, &n, nullptr)) return ReadStatus::unreadable;
    if (n == 0) break;
    got += n;
    if (n < want && got >= expected) break;
  }
  if (got > limit_) return ReadStatus::too_large;
  content = std::string_view(buffer_.get(), got);
  return ReadStatus::ok;
}

}  // namespace kest
