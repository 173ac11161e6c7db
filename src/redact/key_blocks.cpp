#include "redact/key_blocks.hpp"

#include <cstring>

namespace kest {

namespace {

constexpr std::string_view kBeginWord = "BEGIN ";
constexpr std::string_view kEndWord = "END ";
constexpr std::string_view kKeyLabel = "PRIVATE KEY";
constexpr std::string_view kKeyBlockLabel = "PRIVATE KEY BLOCK";
constexpr std::uint8_t kDashes = 5;

bool is_label_char(unsigned char c) { return c == ' ' || (c >= 'A' && c <= 'Z'); }
bool is_param_char(unsigned char c) { return (c >= '0' && c <= '9') || c == ';'; }
bool is_letter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

std::size_t KeyBlockFollower::feed(std::string_view piece, bool stop_at_close) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
  const std::size_t n = piece.size();
  std::size_t i = 0;
  while (i < n) {
    // Nothing begun: only a dash can start a boundary text, and a colour
    // sequence between here and there changes nothing.
    if (phase_ == Phase::dashes && count_ == 0 && intro_ == Intro::none) {
      const void* dash = std::memchr(bytes + i, '-', n - i);
      if (dash == nullptr) {
        i = n;
        break;
      }
      i = static_cast<std::size_t>(static_cast<const unsigned char*>(dash) - bytes);
    }
    step(bytes[i], offset_ + i);
    ++i;
    if (stop_at_close && closed_now_) break;
  }
  closed_now_ = false;
  offset_ += i;
  return i;
}

void KeyBlockFollower::step(unsigned char c, std::uint64_t at) {
  // A colour sequence (ESC "[" or "^[[", digits and semicolons, a letter) is
  // gone before the redactor reads the text; an introducer that no letter
  // ends is text, and ends whatever it interrupts.
  switch (intro_) {
    case Intro::none:
      if (c == 0x1b) {
        intro_ = Intro::esc;
        return;
      }
      if (c == '^') {
        intro_ = Intro::caret;
        return;
      }
      break;
    case Intro::esc:
    case Intro::caret_bracket:
      if (c == '[') {
        intro_ = Intro::params;
        return;
      }
      intro_ = Intro::none;
      restart(c, at);
      return;
    case Intro::caret:
      if (c == '[') {
        intro_ = Intro::caret_bracket;
        return;
      }
      intro_ = Intro::none;
      restart(c, at);
      return;
    case Intro::params:
      if (is_param_char(c)) return;
      intro_ = Intro::none;
      if (is_letter(c)) return;
      restart(c, at);
      return;
  }

  switch (phase_) {
    case Phase::dashes:
      if (c == '-') {
        dash_at_[dash_count_++ % kDashes] = at;
        if (count_ < kDashes) ++count_;
        return;
      }
      if (count_ == kDashes && (c == 'B' || c == 'E')) {
        start_ = dash_at_[dash_count_ % kDashes];
        begin_word_ = c == 'B';
        phase_ = Phase::word;
        count_ = 1;
        return;
      }
      count_ = 0;
      dash_count_ = 0;
      return;
    case Phase::word: {
      const std::string_view word = begin_word_ ? kBeginWord : kEndWord;
      if (c != static_cast<unsigned char>(word[count_])) {
        restart(c, at);
        return;
      }
      if (++count_ == word.size()) {
        phase_ = Phase::label;
        label_size_ = 0;
      }
      return;
    }
    case Phase::label:
      if (is_label_char(c)) {
        if (label_size_ == sizeof label_tail_) std::memmove(label_tail_, label_tail_ + 1, sizeof label_tail_ - 1);
        else ++label_size_;
        label_tail_[label_size_ - 1] = static_cast<char>(c);
        return;
      }
      if (c == '-' && label_is_private_key()) {
        phase_ = Phase::closing;
        count_ = 1;
        dash_at_[dash_count_++ % kDashes] = at;
        return;
      }
      restart(c, at);
      return;
    case Phase::closing:
      if (c != '-') {
        restart(c, at);
        return;
      }
      dash_at_[dash_count_++ % kDashes] = at;
      if (++count_ < kDashes) return;
      matched(at);
      // The closing dashes may open the next boundary text.
      phase_ = Phase::dashes;
      count_ = kDashes;
      return;
  }
}

// What was being matched failed at `c`, which may itself begin a new match.
void KeyBlockFollower::restart(unsigned char c, std::uint64_t at) {
  phase_ = Phase::dashes;
  count_ = 0;
  dash_count_ = 0;
  step(c, at);
}

void KeyBlockFollower::matched(std::uint64_t at) {
  ++markers_seen_;
  if (begin_word_) {
    // A begin line that starts inside the end line of the block before it
    // belongs to that block, as the redactor reads it.
    if (!open_ && start_ >= covered_) {
      open_ = true;
      open_since_ = start_;
    }
    return;
  }
  if (open_) {
    open_ = false;
    closed_now_ = true;
    covered_ = at + 1;
  }
}

bool KeyBlockFollower::label_is_private_key() const {
  const std::string_view label(label_tail_, label_size_);
  return label.ends_with(kKeyLabel) || label.ends_with(kKeyBlockLabel);
}

}  // namespace kest
