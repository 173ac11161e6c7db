/*
 * Converts text between UTF-16 and UTF-8 and turns system error numbers into std::error_code. The
 * plain pair, to_wide and to_utf8, leaves everything to the system and accepts replaced
 * characters. The WTF-8 pair first tries the system's strict conversion, which handles well-formed
 * text whole, and goes through the text by hand only when that fails, so that lone surrogates
 * survive a round trip. Errors pass through win_error, whose single category object supplies both
 * the message and the match with std::errc.
 */
#include "platform/wide_win.hpp"

#include <cerrno>

namespace kest {

std::wstring to_wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call only measures. As the length is passed explicitly, the count includes no
  // terminator and is exactly the size of the string to fill; 0 means failure and gives an empty
  // text.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

namespace {

// Writes the shortest form: U+20AC becomes E2 82 AC. Surrogates are not refused but take the
// three-byte branch, so D800 becomes ED A0 80; wtf8_from_wide depends on that.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The code point of the sequence at `pos` and its length; a surrogate in
// the three-byte form counts as a code point here. 0 as the length: no
// sequence starts there.
std::size_t decode_generalized(std::string_view s, std::size_t pos, char32_t& cp) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  // Lead bytes: the count of bytes that follow, the least code point that
  // length may carry (anything less is an overlong form), the lead's bits.
  struct Lead {
    unsigned char from, to;
    std::size_t need;
    char32_t least;
    unsigned char mask;
  };
  // C0 and C1 are left out because they could only begin overlong forms, and F5 upwards because
  // they would pass U+10FFFF. A continuation byte (80 to BF) matches no row either, so no sequence
  // starts at one.
  static constexpr Lead kLeads[] = {{0xC2, 0xDF, 1, 0x80, 0x1F}, {0xE0, 0xEF, 2, 0x800, 0x0F},
                                    {0xF0, 0xF4, 3, 0x10000, 0x07}};
  const Lead* lead = nullptr;
  for (const Lead& l : kLeads)
    if (b0 >= l.from && b0 <= l.to) lead = &l;
  if (lead == nullptr) return 0;
  const std::size_t need = lead->need;
  cp = b0 & lead->mask;
  // `pos + need` is the index of the last byte, which has to lie inside the text; a sequence cut
  // off by the end is refused before it is read.
  if (pos + need >= s.size()) return 0;
  for (std::size_t k = 1; k <= need; ++k) {
    const unsigned char b = byte(pos + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below 0x800, and F4 90 80 80
  // to 0x110000.
  if (cp < lead->least || cp > 0x10FFFF) return 0;
  return need + 1;
}

}  // namespace

std::string wtf8_from_wide(std::wstring_view wide) {
  if (wide.empty()) return {};
  // The strict flag makes the call fail on an unpaired surrogate. Without it the system would put
  // U+FFFD there and the loop below would not be reached.
  const int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  if (n > 0) {
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
  }
  std::string out;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char32_t c = static_cast<char16_t>(wide[i]);
    if (is_high_surrogate(c) && i + 1 < wide.size() && is_low_surrogate(static_cast<char16_t>(wide[i + 1]))) {
      const char32_t low = static_cast<char16_t>(wide[++i]);
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A pair has to be joined here, as
      // writing its halves separately would not be valid UTF-8.
      append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

std::wstring wide_from_wtf8(std::string_view text) {
  if (text.empty()) return {};
  // Strict again: surrogates in the three-byte form are invalid UTF-8 to the system, so a text
  // holding one falls through to the loop.
  const int n =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n > 0) {
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
  }
  std::wstring out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    const std::size_t len = decode_generalized(text, i, cp);
    if (len == 0) {
      // Only one byte is skipped, so that a good sequence right after a bad byte is still found;
      // two bad bytes in a row give two U+FFFD.
      out += L'\uFFFD';
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // The reverse of the joining above: 0x1F600 less 0x10000 is 0xF600, whose upper bits give
      // D83D and lower ten bits DE00.
      out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(cp);
    }
    i += len;
  }
  return out;
}

namespace {

// The errno value that callers compare against, for the errors they tell
// apart; 0 for the others.
int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
      return EINVAL;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_BAD_EXE_FORMAT:
      return ENOEXEC;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return 0;
  }
}

class WindowsCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }

  std::string message(int code) const override {
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in `text`, hence the cast and the
    // LocalFree below. Inserts are ignored because no arguments are passed for placeholders in a
    // message.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (n > 0 && text != nullptr) out = to_utf8(std::wstring_view(text, n));
    if (text != nullptr) ::LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
      out.pop_back();
    // The system has no text for some numbers; the number is then shown, unsigned so that a high
    // bit does not print as a minus.
    if (out.empty()) out = "system error " + std::to_string(static_cast<unsigned long>(code));
    return out;
  }

  std::error_condition default_error_condition(int code) const noexcept override {
    // This mapping is what makes a comparison with std::errc work. A number without a match stays
    // a condition of this category, so it equals no generic one.
    if (const int e = errno_of(static_cast<DWORD>(code))) return {e, std::generic_category()};
    return {code, *this};
  }
};

}  // namespace

std::error_code win_error(DWORD code) {
  // Error codes compare their categories by address, so all of them must share this one object.
  static const WindowsCategory category;
  if (code == 0) code = ERROR_GEN_FAILURE;  // a failure is never reported as success
  return {static_cast<int>(code), category};
}

}  // namespace kest
