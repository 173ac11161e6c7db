#pragma once
// The scan of one file's bytes, which arrive in pieces, in order (a member of
// an archive as it is unpacked), or at once (a file of the project tree, a
// version in the history): every road's scan of a file. The bytes are read
// as their text (UTF-16 after a byte-order mark decoded to UTF-8, an unpaired
// surrogate or a last odd byte as U+FFFD) unless they are binary, which is
// decided on the first 8192 bytes of that text; the text goes through the
// line scan (line_scan.hpp), whatever its size, in bounded memory.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "secrets/line_scan.hpp"
#include "secrets/secrets.hpp"

namespace kest {

// The text of one file's bytes, scanned as they arrive; findings go to
// `out` (named `file`; both outlive the scan), none for binary bytes.
class SecretsContentScan {
 public:
  SecretsContentScan(const std::string& file, FindingList& out, std::size_t window = kSecretsStreamWindow);

  // The next bytes; `last` when the file ends with them (what finish() does
  // follows, and its answer is kept for it).
  void feed(std::string_view bytes, bool last = false);

  // The file's end: whether the bytes were text (false: binary, nothing
  // reported).
  bool finish();

 private:
  enum class Form : std::uint8_t { unknown, plain, utf16_le, utf16_be };

  void decode_utf16(std::string_view bytes, bool last);
  void take_text(std::string_view text, bool last);

  LineScan lines_;
  Form form_ = Form::unknown;
  std::string head_;  // the first text, until it is known not to be binary
  // UTF-16: an odd byte and a high surrogate waiting for what follows.
  bool odd_ = false;
  unsigned char odd_byte_ = 0;
  char32_t high_ = 0;
  std::string decoded_;
  bool decided_ = false;  // whether the text is known not to be binary
  bool binary_ = false;
  bool finished_ = false;
};

// The findings of one file's bytes read at once; false for binary bytes.
bool secrets_scan_content(std::string_view bytes, const std::string& file, FindingList& out);

// One file of a scan report, its bytes arriving in pieces: its name's
// findings at once, then its text's; or its entry in `skipped` when the
// bytes are binary. What secrets_scan_file gives for the same bytes read at
// once.
class SecretsStreamScan {
 public:
  // `window` is for tests.
  SecretsStreamScan(std::string file, ScanReport& report, std::size_t window = kSecretsStreamWindow);

  void feed(std::string_view bytes) { content_.feed(bytes); }

  // The file's end: counts the file, or names it in `skipped` as binary.
  void finish();

 private:
  std::string file_;
  ScanReport& report_;
  SecretsContentScan content_;
};

}  // namespace kest
