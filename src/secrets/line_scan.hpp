#pragma once
// The scan of a file's text, line by line, as it arrives in pieces: the one
// reading of the line rules that every road's scan goes through (a file
// read at once is one piece). Whole lines are scanned straight from the
// piece that completes them; only an unfinished line is held. A line longer
// than the window is read in parts that overlap, and every rule gives for
// it what it gives for the line read whole.
//
// Findings of the lines inside a private-key block whose begin line is
// marked (the line before it holds the allow marker) are held until the
// block's end line, which drops them, or the text's end, which keeps them:
// the marker allows the block only through an end line that follows.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "secrets/secrets.hpp"

namespace kest {

// The longest piece of one line that is held at once.
inline constexpr std::size_t kSecretsStreamWindow = std::size_t{4} << 20;

class LineScan {
 public:
  // Findings go to `out`, named `file`; both outlive the scan. `window` is
  // for tests.
  LineScan(const std::string& file, FindingList& out, std::size_t window = kSecretsStreamWindow);
  ~LineScan();
  LineScan(const LineScan&) = delete;
  LineScan& operator=(const LineScan&) = delete;

  // The next piece of the text; `last` when the text ends with it (what
  // finish() does follows).
  void feed(std::string_view text, bool last = false);

  // The text's end.
  void finish();

 private:
  class LongLine;

  FindingList& sink() { return in_block_ ? held_ : out_; }
  void scan_lines(std::string_view text, bool last);
  void start_long_line(std::string_view start);
  void end_long_line();

  const std::string& file_;
  FindingList& out_;
  std::size_t window_;
  bool npmrc_;

  std::uint64_t line_ = 1;     // the number of the next line
  bool after_marker_ = false;  // the line before it holds the allow marker
  bool in_block_ = false;      // a marked key block is open, its end line not read yet
  FindingList held_;           // the findings since the block's begin line
  std::string tail_;           // an unfinished line, shorter than the window
  std::unique_ptr<LongLine> long_;
};

}  // namespace kest
