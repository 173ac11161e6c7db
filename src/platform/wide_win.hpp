#pragma once
// The Windows layer's own helpers: UTF-16 at the system's edge, UTF-8 inside,
// and the system's error numbers as error codes. For *_win.cpp files only.

#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace kest {

// UTF-8 to UTF-16; an invalid sequence becomes U+FFFD.
std::wstring to_wide(std::string_view utf8);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view wide);

// UTF-16 to UTF-8 for texts that must not change silently (the command
// line): an unpaired surrogate, which UTF-8 has no form for, is written in
// the three-byte form UTF-8 forbids for surrogates ("WTF-8"). A validity
// check then refuses the text, and wide_from_wtf8 gives it back unchanged.
std::string wtf8_from_wide(std::wstring_view wide);

// The inverse of wtf8_from_wide: UTF-8, where the three-byte form of a
// surrogate becomes that surrogate; any other invalid sequence becomes
// U+FFFD.
std::wstring wide_from_wtf8(std::string_view text);

// A system error number as an error code: compares equal to the matching
// std::errc (file_exists, no_such_file_or_directory, ...), and its message
// is the system's own text.
std::error_code win_error(DWORD code);
inline std::error_code last_win_error() { return win_error(::GetLastError()); }

// A handle closed when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace kest
