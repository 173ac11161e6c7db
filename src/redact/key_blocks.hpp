#pragma once
// Where private-key blocks lie in a text that is read in pieces or only in
// part. The redactor replaces a block whole, from its begin line through its
// end line (or to the end of the text), so a part of a text that starts
// inside a block holds key body that no rule would recognise on its own.
// Following the text from its start tells whether a place is inside one.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kest {

// What the redactor puts in place of a secret, a key block included.
inline constexpr std::string_view kRedactedText = "[REDACTED]";

// Follows a text fed in order, piece by piece, as the redactor reads it:
// colour sequences are passed over as the output tail removes them before
// redaction, and a block opens at a private-key begin line and closes at the
// first private-key end line after it.
class KeyBlockFollower {
 public:
  // Reads `piece`, which continues the text. Stops right after the end line
  // that closes an open block when `stop_at_close` is set; returns how many
  // bytes of the piece it read.
  std::size_t feed(std::string_view piece, bool stop_at_close = false);

  // Whether a block is open where the text read so far ends, and where (the
  // offset in the whole text) its begin line starts.
  bool open() const { return open_; }
  std::uint64_t open_since() const { return open_since_; }

  // How many private-key begin and end lines were read.
  std::uint64_t markers_seen() const { return markers_seen_; }

 private:
  enum class Phase : std::uint8_t { dashes, word, label, closing };
  enum class Intro : std::uint8_t { none, esc, caret, caret_bracket, params };

  void step(unsigned char c, std::uint64_t at);
  void restart(unsigned char c, std::uint64_t at);
  void matched(std::uint64_t at);
  bool label_is_private_key() const;

  // The boundary text being matched.
  Phase phase_ = Phase::dashes;
  std::uint8_t count_ = 0;    // dashes seen (dashes, closing) or letters of the word matched
  bool begin_word_ = false;   // "BEGIN " rather than "END "
  std::uint64_t start_ = 0;   // where the boundary text's dashes began
  std::uint64_t dash_at_[5] = {};  // where the last dashes were read
  std::uint64_t dash_count_ = 0;
  char label_tail_[17] = {};  // the label's last characters
  std::uint8_t label_size_ = 0;

  // A colour sequence being read: it vanishes when it ends in a letter.
  Intro intro_ = Intro::none;

  bool open_ = false;
  std::uint64_t open_since_ = 0;
  std::uint64_t markers_seen_ = 0;
  bool closed_now_ = false;
  std::uint64_t covered_ = 0;  // the end of the last block closed
  std::uint64_t offset_ = 0;  // bytes read so far
};

}  // namespace kest
