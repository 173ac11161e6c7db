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

// FNV-1a of the folder's full path, for a short name of fixed form.
std::string path_key(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  std::string hex(16, '0');
  for (std::size_t i = hex.size(); i-- > 0; hash >>= 4) hex[i] = "0123456789abcdef"[hash & 0xF];
  return hex;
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
  std::error_code ec;
  // One name for the folder, whichever way or letter case it was reached
  // by: names differing only in case are one file's here.
  const std::filesystem::path full = std::filesystem::canonical(folder, ec);
  if (ec) return ec;
  std::wstring spelled = full.native();
  ::CharLowerBuffW(spelled.data(), static_cast<DWORD>(spelled.size()));
  const std::string name = "Local\\kest-folder-" + path_key(to_utf8(spelled));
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
