#include "platform/folder_lock.hpp"

#include <cstdint>
#include <mutex>
#include <set>

#include "platform/wide_win.hpp"

namespace kest {

namespace {

// The names this process holds: a mutex is its owning thread's again at
// every wait, so a second take here must be refused by hand.
std::mutex held_guard;
std::set<std::string> held_names;

std::string hex(std::uint64_t value, std::size_t digits) {
  std::string out(digits, '0');
  for (std::size_t i = digits; i-- > 0; value >>= 4) out[i] = "0123456789abcdef"[value & 0xF];
  return out;
}

// The mutex's name, from what the folder is rather than how it was spelled:
// the volume's serial number and the folder's index on it are the same
// whether it is reached as "C:\p", "\\?\C:\p", "\\.\C:\p", through another
// drive letter that a `subst` maps onto it, through a link or a junction,
// and before and after a `git init` inside it.
//
// "Local\" holds the name in this logon session's namespace: runs in
// another session (another user signed in, a service, a remote desktop
// session) do not see it, and do not wait for it.
std::error_code lock_name(const std::filesystem::path& folder, std::string& name) {
  // Links are followed; the folder is only asked about, never read, and
  // anybody may go on reading, writing, renaming or removing it.
  const Handle opened(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened) return last_win_error();
  // A device ("\\.\NUL") has no index to name it by.
  if (::GetFileType(opened.get()) != FILE_TYPE_DISK) return std::make_error_code(std::errc::not_a_directory);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(opened.get(), &info)) return last_win_error();
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return std::make_error_code(std::errc::not_a_directory);
  const std::uint64_t index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  name = "Local\\kest-folder-" + hex(info.dwVolumeSerialNumber, 8) + "-" + hex(index, 16);
  return {};
}

}  // namespace

void FolderLock::release() noexcept {
  if (native_ == kNone) return;
  const HANDLE mutex = reinterpret_cast<HANDLE>(native_);
  ::ReleaseMutex(mutex);
  ::CloseHandle(mutex);
  {
    const std::lock_guard<std::mutex> guard(held_guard);
    held_names.erase(name_);
  }
  native_ = kNone;
  name_.clear();
}

std::error_code folder_lock_try(const std::filesystem::path& folder, FolderLock& lock) {
  std::string name;
  if (const std::error_code ec = lock_name(folder, name)) return ec;
  const auto busy = std::make_error_code(std::errc::resource_unavailable_try_again);
  Handle mutex;
  {
    const std::lock_guard<std::mutex> guard(held_guard);
    if (held_names.count(name) != 0) return busy;
    // Not inheritable (no security attributes): no child holds the lock on.
    mutex = Handle(::CreateMutexW(nullptr, FALSE, to_wide(name).c_str()));
    if (!mutex) return last_win_error();
    // Abandoned: its holder ended without giving it up, and it is free.
    const DWORD waited = ::WaitForSingleObject(mutex.get(), 0);
    if (waited == WAIT_TIMEOUT) return busy;
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return last_win_error();
    held_names.insert(name);
  }
  lock.release();
  lock.native_ = reinterpret_cast<std::intptr_t>(mutex.release());
  lock.name_ = name;
  return {};
}

}  // namespace kest
