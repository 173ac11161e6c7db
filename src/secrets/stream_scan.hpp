#pragma once
// The scan of one file whose bytes arrive in pieces, in order: a member of
// an archive as it is unpacked. It is scanned whole, whatever its size, and
// gives what secrets_scan_file gives for the same bytes read at once: the
// name's finding, then the findings of its text, or its entry in `skipped`
// when the bytes are binary (decided on the first 8192 bytes, of the decoded
// text for UTF-16 with a byte-order mark).
//
// Memory stays bounded: lines are scanned as soon as they are whole. A line
// longer than the window (a bundler's one-line output) is scanned in parts of
// that size that overlap, so that a token split between two parts lies whole
// in one; its findings wait for the line's end, where the allow marker
// anywhere in the line clears them and a token kind wins over the generic
// rule, as for a line read whole.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "secrets/secrets.hpp"

namespace kest {

// The longest piece of one line that is held at once.
inline constexpr std::size_t kSecretsStreamWindow = std::size_t{4} << 20;

class SecretsStreamScan {
 public:
  // Adds the name's finding to `report` at once; `window` is for tests.
  SecretsStreamScan(std::string file, ScanReport& report, std::size_t window = kSecretsStreamWindow);

  // The next bytes of the file.
  void feed(std::string_view bytes);

  // The file's end: scans what is left and counts the file, or names it in
  // `skipped` as binary.
  void finish();

 private:
  enum class Form : std::uint8_t { unknown, plain, utf16_le, utf16_be };

  void decode_utf16(std::string_view bytes);
  void take_text(std::string_view text);
  void decide();
  void scan(bool last);
  void scan_lines(std::string_view text);
  void scan_part(std::string_view part, bool last_of_line);
  void end_long_line();

  std::string file_;
  ScanReport& report_;
  std::size_t window_;
  std::size_t overlap_;

  Form form_ = Form::unknown;
  std::string head_;  // the first bytes, until the form is known
  // UTF-16: an odd byte and a high surrogate waiting for what follows.
  bool odd_ = false;
  unsigned char odd_byte_ = 0;
  char32_t high_ = 0;

  bool decided_ = false;  // whether the text is known not to be binary
  bool binary_ = false;
  std::string text_;      // text not scanned yet, from the start of a line or inside a long one
  std::uint64_t line_ = 1;
  bool in_long_line_ = false;  // text_ continues a long line; its first `overlap_` bytes were scanned
  std::vector<std::string_view> long_kinds_;
  bool long_generic_ = false;
  bool long_allowed_ = false;
};

}  // namespace kest
