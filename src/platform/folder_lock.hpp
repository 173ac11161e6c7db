#pragma once
// An exclusive lock on a folder, for runs of kest that must not overlap.
// Nothing is written for it, neither in the folder nor beside it. The system
// releases it when the holder gives it up or ends, however it ends (also
// when killed), and no child program inherits it: a program the run started
// that outlives it does not keep the folder locked.
//
// Whatever name the folder is reached by (a link, another spelling of the
// same path), it is one lock: POSIX locks the open folder itself (flock);
// Windows, which locks no folder, holds a mutex named after the folder's
// identity on its volume, which the system gives up when its holder ends.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace kest {

class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(FolderLock&& other) noexcept
      : native_(std::exchange(other.native_, kNone)), name_(std::move(other.name_)) {}
  FolderLock& operator=(FolderLock&& other) noexcept {
    if (this != &other) {
      release();
      native_ = std::exchange(other.native_, kNone);
      name_ = std::move(other.name_);
    }
    return *this;
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() { release(); }

  bool held() const { return native_ != kNone; }
  // Gives the lock up; nothing when none is held.
  void release() noexcept;

 private:
  friend std::error_code folder_lock_try(const std::filesystem::path& folder, FolderLock& lock);
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t native_ = kNone;  // the open folder, or the mutex on Windows
  std::string name_;              // what this process holds it under (Windows)
};

// Takes the lock on `folder` (links followed) without waiting. An error
// when it is no folder (a device on Windows).
// std::errc::resource_unavailable_try_again when another holder has it,
// also one in this process; `lock` is then unchanged.
// std::errc::operation_not_supported when the folder's file system keeps
// no such locks (a network file system may not).
std::error_code folder_lock_try(const std::filesystem::path& folder, FolderLock& lock);

}  // namespace kest
