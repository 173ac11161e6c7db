#pragma once
// The rules that judge one line of a text, beside the redactor's spans: a
// quoted, secret-looking value assigned to a secret-like key, a credential
// written into an `.npmrc` as it is, and the private-key boundary lines
// that a marked key block runs between. Each reads its line in pieces and
// gives for the pieces what it gives for the line read whole, one piece: a
// line longer than what the scanner holds at once is read in parts.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "util/utf8.hpp"

namespace kest {

// The characters of a text given in pieces, decoded as utf8_decode_at
// decodes them in the whole text (an invalid byte is one U+FFFD): a
// character cut where a piece ends waits for the next piece.
class Utf8Pieces {
 public:
  // Calls `take(c, end)` for each character that the piece completes, in
  // order: `end` is where in the piece the character ends (0 for one that
  // ends in the bytes held from before). Stops when `take` returns false.
  template <typename Take>
  void feed(std::string_view piece, Take&& take) {
    std::size_t i = 0;
    while (held_size_ > 0) {
      // What was held, completed with the piece's first bytes.
      std::array<char, 8> both{};
      std::size_t n = held_size_;
      for (std::size_t k = 0; k < held_size_; ++k) both[k] = held_[k];
      for (std::size_t k = 0; k < piece.size() && n < 4 + held_size_; ++k) both[n++] = piece[k];
      const std::string_view joined(both.data(), n);
      if (n < 4 && n - held_size_ == piece.size()) {
        // Still too few bytes to tell: all of them wait.
        hold(joined);
        return;
      }
      std::size_t len = 1;
      const char32_t c = utf8_decode_at(joined, 0, len);
      if (len >= held_size_) {
        i = len - held_size_;
        held_size_ = 0;
        if (!take(c, i)) return;
      } else {
        hold(joined.substr(len, held_size_ - len));
        if (!take(c, 0)) return;
      }
    }
    while (i < piece.size()) {
      const auto byte = static_cast<unsigned char>(piece[i]);
      if (byte < 0x80) {
        ++i;
        if (!take(char32_t{byte}, i)) return;
        continue;
      }
      if (piece.size() - i < 4) {
        hold(piece.substr(i));
        return;
      }
      std::size_t len = 1;
      const char32_t c = utf8_decode_at(piece, i, len);
      i += len;
      if (!take(c, i)) return;
    }
  }

  // The text's end: the characters of the bytes still held.
  template <typename Take>
  void finish(Take&& take) {
    const std::string rest(held_.data(), held_size_);
    held_size_ = 0;
    for (std::size_t i = 0; i < rest.size();) {
      std::size_t len = 1;
      const char32_t c = utf8_decode_at(rest, i, len);
      i += len;
      if (!take(c, std::size_t{0})) return;
    }
  }

 private:
  void hold(std::string_view bytes) {
    held_size_ = bytes.size();
    for (std::size_t k = 0; k < held_size_; ++k) held_[k] = bytes[k];
  }

  std::array<char, 3> held_{};
  std::size_t held_size_ = 0;
};

// The tests on an assigned value: at least 12 bytes (as decoded), no white
// space, no placeholder fragment, and three of the four kinds of character.
class ValueCheck {
 public:
  void feed(std::string_view bytes);
  // The value's last bytes, and its end: whether it looks like a secret.
  bool passes(std::string_view rest);

 private:
  void judge(std::string_view bytes);

  std::string held_;          // bytes not judged yet: a value is most often judged whole
  std::uint64_t judged_ = 0;  // bytes judged
  std::string tail_;          // the last bytes judged, lower-cased, for a fragment cut between pieces
  Utf8Pieces chars_;
  bool white_ = false;
  bool placeholder_ = false;
  bool lower_ = false;
  bool upper_ = false;
  bool digit_ = false;
  bool symbol_ = false;
};

// The assignment rule: from the first secret-like keyword of the line on,
// the first ":" or "=", then white space, then a value in quotes that looks
// like a secret (ValueCheck).
class AssignmentRule {
 public:
  // The next piece of the line; `readable` bytes from the piece's start on
  // may be read (at least the piece's own).
  void feed(std::string_view piece, std::size_t readable);
  void feed(std::string_view piece) { feed(piece, piece.size()); }
  // The line's first piece, which starts with its first keyword (the
  // caller found it).
  void feed_from_keyword(std::string_view piece, std::size_t readable) {
    step_ = Step::op;
    feed(piece, readable);
  }
  // The line's end: whether the rule holds.
  bool found();

 private:
  enum class Step : std::uint8_t { keyword, op, space, value, yes, no };
  Step step_ = Step::keyword;
  std::string tail_;  // the keyword step: the line's last bytes, where a keyword may have begun
  Utf8Pieces chars_;
  char quote_ = 0;
  ValueCheck value_;
};

// A line of an `.npmrc` that sets `_authToken`, `_auth` or `_password`
// (also scoped, "//host/:_authToken") to a value that is not only `${VAR}`
// references, read as npm reads its ini lines: trimmed, ";" and "#" open a
// comment line, the key ends at the first "=", a scoped key names its
// registry before the last ":", and the value may stand in quotes.
class NpmrcRule {
 public:
  void feed(std::string_view piece);
  bool found();

 private:
  enum class Step : std::uint8_t { lead, key, value_lead, value, no };
  // What a character of the value outside `${...}` references does.
  enum class Ref : std::uint8_t { outside, dollar, inside };
  bool take(char32_t c);
  void take_value(char32_t c);

  Step step_ = Step::lead;
  Utf8Pieces chars_;
  // The key's part after its last ":", up to its last character that is not
  // white space; white space seen after that character; a part that cannot
  // be one of the three names.
  std::string name_;
  bool name_space_ = false;
  bool name_bad_ = false;
  // The value: its opening quote, and a quote that may be its closing one
  // (white space only after it); what is left once the references are taken
  // out holds a character that is not white space.
  char32_t quote_ = 0;
  bool closing_ = false;
  Ref ref_ = Ref::outside;
  bool literal_ = false;
};

// The private-key boundary lines in a line read in pieces, as the redactor
// finds them in the whole line: "-----BEGIN " or "-----END ", a label of
// capitals and spaces that ends with the private-key words, five hyphens.
// Each is reported once its last hyphen is read: `on(begin, start, end)`,
// offsets in the line, `end` one past the last hyphen.
class KeyBoundaries {
 public:
  template <typename On>
  void feed(std::string_view piece, std::uint64_t offset, On&& on) {
    for (std::size_t i = 0; i < piece.size(); ++i) {
      // Nothing begun: only a hyphen can begin a boundary line.
      if (phase_ == Phase::dashes && count_ == 0) {
        const void* dash = std::memchr(piece.data() + i, '-', piece.size() - i);
        if (dash == nullptr) return;
        i = static_cast<std::size_t>(static_cast<const char*>(dash) - piece.data());
      }
      step(static_cast<unsigned char>(piece[i]), offset + i, on);
    }
  }

 private:
  enum class Phase : std::uint8_t { dashes, word, label, closing };

  template <typename On>
  void step(unsigned char c, std::uint64_t at, On& on) {
    switch (phase_) {
      case Phase::dashes:
        if (c == '-') {
          if (count_ < kDashes) ++count_;
          return;
        }
        if (count_ == kDashes && (c == 'B' || c == 'E')) {
          begin_ = c == 'B';
          start_ = at - kDashes;
          phase_ = Phase::word;
          count_ = 1;
          return;
        }
        count_ = 0;
        return;
      case Phase::word: {
        const std::string_view word = begin_ ? kBeginWord : kEndWord;
        if (c != static_cast<unsigned char>(word[count_])) return restart(c, at, on);
        if (++count_ == word.size()) {
          phase_ = Phase::label;
          label_.clear();
        }
        return;
      }
      case Phase::label:
        if (c == ' ' || (c >= 'A' && c <= 'Z')) {
          if (label_.size() == kLabelKept) label_.erase(0, 1);
          label_.push_back(static_cast<char>(c));
          return;
        }
        if (c == '-' && names_private_key()) {
          phase_ = Phase::closing;
          count_ = 1;
          return;
        }
        return restart(c, at, on);
      case Phase::closing:
        if (c != '-') return restart(c, at, on);
        if (++count_ < kDashes) return;
        on(begin_, start_, at + 1);
        // Its last hyphens may open the next boundary line.
        phase_ = Phase::dashes;
        return;
    }
  }

  template <typename On>
  void restart(unsigned char c, std::uint64_t at, On& on) {
    phase_ = Phase::dashes;
    count_ = 0;
    step(c, at, on);
  }

  bool names_private_key() const;

  static constexpr std::uint8_t kDashes = 5;
  static constexpr std::string_view kBeginWord = "BEGIN ";
  static constexpr std::string_view kEndWord = "END ";
  static constexpr std::size_t kLabelKept = 17;  // "PRIVATE KEY BLOCK"

  Phase phase_ = Phase::dashes;
  std::uint8_t count_ = 0;
  bool begin_ = false;
  std::uint64_t start_ = 0;
  std::string label_;  // the label's last characters
};

// Where the first secret-like keyword starts in the line (ASCII case
// ignored), or npos; `readable` bytes from the line's start on may be read.
std::size_t secrets_first_keyword(std::string_view line, std::size_t readable);

}  // namespace kest
