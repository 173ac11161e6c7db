#include "secrets/line_rules.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KEST_SECRETS_BLOCKS 1
#endif

#include "secrets/secrets.hpp"

namespace kest {

namespace {

constexpr std::array<std::string_view, 12> kSecretKeywords = {
    "password", "passwd",     "secret",      "token",         "api_key",    "apikey",
    "api-key",  "access_key", "private_key", "client_secret", "auth_token", "_authtoken",
};
// A keyword that begins in one piece may end in the next.
constexpr std::size_t kLongestKeyword = 13;

constexpr std::array<std::string_view, 17> kPlaceholders = {
    "example", "xxxx", "your", "changeme", "placeholder", "dummy",       "redacted",   "<",      "${",
    "{{",      "***",  "...",  "env(",     "secrets.",    "process.env", "os.environ", "getenv",
};
constexpr std::size_t kLongestPlaceholder = 11;
// The longest value held before it is judged in parts.
constexpr std::size_t kHeldValue = 4096;

constexpr std::array<std::string_view, 3> kNpmrcCredentialKeys = {"_authtoken", "_auth", "_password"};
constexpr std::size_t kLongestNpmrcKey = 10;

char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool is_quote(char32_t c) { return c == '"' || c == '\''; }

// The keywords' first two letters, for a quick look at each position: as
// bits by byte pair, and as a list of pairs with every letter's case bit set
// (0x20: what the blocks below compare; an underscore becomes 0x7F).
class KeywordStarts {
 public:
  KeywordStarts() {
    for (const auto keyword : kSecretKeywords) {
      const auto a = static_cast<unsigned char>(keyword[0]);
      const auto b = static_cast<unsigned char>(keyword[1]);
      const unsigned key = a | (b << 8);
      bits_[key >> 6] |= std::uint64_t{1} << (key & 63);
      const std::pair<unsigned char, unsigned char> pair{a | 0x20, b | 0x20};
      if (std::find(pairs_.begin(), pairs_.begin() + pair_count_, pair) == pairs_.begin() + pair_count_)
        pairs_[pair_count_++] = pair;
    }
  }
  bool may_start(char a, char b) const {
    const unsigned key = static_cast<unsigned char>(a) | (static_cast<unsigned char>(b) << 8);
    return (bits_[key >> 6] >> (key & 63)) & 1;
  }
  const std::pair<unsigned char, unsigned char>* pairs() const { return pairs_.data(); }
  std::size_t pair_count() const { return pair_count_; }

 private:
  std::array<std::uint64_t, 1024> bits_{};
  std::array<std::pair<unsigned char, unsigned char>, kSecretKeywords.size()> pairs_{};
  std::size_t pair_count_ = 0;
};

bool keyword_at(std::string_view line, std::size_t i) {
  const char c = ascii_lower_char(line[i]);
  for (const auto keyword : kSecretKeywords) {
    if (keyword.front() != c || line.size() - i < keyword.size()) continue;
    std::size_t k = 1;
    while (k < keyword.size() && ascii_lower_char(line[i + k]) == keyword[k]) ++k;
    if (k == keyword.size()) return true;
  }
  return false;
}

}  // namespace

// Positions are tried in order, every keyword at each, so the first hit is
// the smallest start of any keyword. A short line is looked at in whole
// blocks too when the text goes on behind it.
std::size_t secrets_first_keyword(std::string_view line, std::size_t readable) {
  static const KeywordStarts starts;
  std::size_t i = 0;
#ifdef KEST_SECRETS_BLOCKS
  // Sixteen positions at a time, where the compiler targets SSE2 (every
  // x86-64 compiler does): a position passes when its two bytes, case bits
  // set, equal a keyword's first two letters so; the exact test follows.
  const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
  const __m128i case_bit = _mm_set1_epi8(0x20);
  __m128i first[kSecretKeywords.size()];
  __m128i second[kSecretKeywords.size()];
  for (std::size_t k = 0; k < starts.pair_count() && i + 17 <= readable; ++k) {
    first[k] = _mm_set1_epi8(static_cast<char>(starts.pairs()[k].first));
    second[k] = _mm_set1_epi8(static_cast<char>(starts.pairs()[k].second));
  }
  for (; i + 1 < line.size() && i + 17 <= readable; i += 16) {
    const __m128i here = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), case_bit);
    const __m128i next = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 1)), case_bit);
    __m128i hits = _mm_setzero_si128();
    for (std::size_t k = 0; k < starts.pair_count(); ++k)
      hits = _mm_or_si128(hits, _mm_and_si128(_mm_cmpeq_epi8(here, first[k]), _mm_cmpeq_epi8(next, second[k])));
    for (auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(hits)); mask; mask &= mask - 1) {
      const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
      if (at + 1 >= line.size()) return std::string_view::npos;  // past the line's last pair
      if (keyword_at(line, at)) return at;
    }
  }
#endif
  for (; i + 1 < line.size(); ++i) {
    const char c = ascii_lower_char(line[i]);
    if (!starts.may_start(c, ascii_lower_char(line[i + 1]))) [[likely]]
      continue;
    if (keyword_at(line, i)) return i;
  }
  return std::string_view::npos;
}

// Every test reads the value as it would be decoded: the ASCII bytes stay
// where they are, and a character outside ASCII, valid or not, is a symbol
// and never a letter or digit; only the size and the white-space test need
// the characters themselves.
void ValueCheck::feed(std::string_view bytes) {
  // A value is held until it is long: most are judged whole at their end.
  if (held_.size() + bytes.size() <= kHeldValue) {
    held_.append(bytes);
    return;
  }
  judge(held_);
  held_.clear();
  judge(bytes);
}

// Once one test fails, the value is no secret: nothing more is looked at.
void ValueCheck::judge(std::string_view bytes) {
  judged_ += bytes.size();
  if (bytes.empty() || white_ || placeholder_) return;
  chars_.feed(bytes, [this](char32_t c, std::size_t) {
    white_ = is_unicode_white_space(c);
    return !white_;
  });
  if (white_) return;
  std::string lower(tail_.size() + bytes.size(), '\0');
  std::copy(tail_.begin(), tail_.end(), lower.begin());
  std::transform(bytes.begin(), bytes.end(), lower.begin() + static_cast<std::ptrdiff_t>(tail_.size()),
                 ascii_lower_char);
  for (const auto fragment : kPlaceholders) {
    if (lower.find(fragment) != std::string::npos) {
      placeholder_ = true;
      return;
    }
  }
  tail_.assign(lower, lower.size() - std::min(lower.size(), kLongestPlaceholder - 1));
  lower_ = lower_ || secrets_has_lower(bytes);
  upper_ = upper_ || secrets_has_upper(bytes);
  digit_ = digit_ || secrets_has_digit(bytes);
  symbol_ = symbol_ || secrets_has_symbol(bytes);
}

bool ValueCheck::passes(std::string_view rest) {
  // Too short, as decoded: decoding never makes a value shorter, so only a
  // value of fewer bytes is decoded to tell.
  if (judged_ + held_.size() + rest.size() < kSecretsMinValueBytes &&
      utf8_lossy(held_ + std::string(rest)).size() < kSecretsMinValueBytes)
    return false;
  judge(held_);
  held_.clear();
  judge(rest);
  if (!white_ && !placeholder_) {
    chars_.finish([this](char32_t c, std::size_t) {
      white_ = is_unicode_white_space(c);
      return !white_;
    });
  }
  const int classes = int{lower_} + int{upper_} + int{digit_} + int{symbol_};
  return !white_ && !placeholder_ && classes >= 3;
}

void AssignmentRule::feed(std::string_view piece, std::size_t readable) {
  std::size_t i = 0;
  if (step_ == Step::keyword) {
    // A keyword begun in the pieces before, then one within this piece.
    bool found = false;
    if (!tail_.empty()) {
      const std::string both = tail_ + std::string(piece.substr(0, kLongestKeyword));
      for (std::size_t k = 0; k < tail_.size() && !found; ++k) found = keyword_at(both, k);
    }
    if (!found) {
      const std::size_t at = secrets_first_keyword(piece, readable);
      if (at == std::string_view::npos) {
        tail_ += piece;
        tail_.erase(0, tail_.size() - std::min(tail_.size(), kLongestKeyword - 1));
        return;
      }
      i = at;
    }
    tail_.clear();
    step_ = Step::op;
  }
  if (step_ == Step::op) {
    // No keyword holds a ":" or "=": the first one after its start is the
    // first one after the keyword.
    const std::size_t op = piece.find_first_of(":=", i);
    if (op == std::string_view::npos) return;
    step_ = Step::space;
    i = op + 1;
  }
  if (step_ == Step::space) {
    chars_.feed(piece.substr(i), [&](char32_t c, std::size_t end) {
      if (is_unicode_white_space(c)) return true;
      if (is_quote(c)) {
        quote_ = static_cast<char>(c);
        step_ = Step::value;
        i += end;
      } else {
        step_ = Step::no;
      }
      return false;
    });
    if (step_ != Step::value) return;
  }
  if (step_ == Step::value) {
    const std::size_t close = piece.find(quote_, i);
    if (close == std::string_view::npos) {
      value_.feed(piece.substr(i));
      return;
    }
    step_ = value_.passes(piece.substr(i, close - i)) ? Step::yes : Step::no;
  }
}

bool AssignmentRule::found() {
  if (step_ == Step::space) {
    chars_.finish([this](char32_t c, std::size_t) {
      if (is_unicode_white_space(c)) return true;
      step_ = Step::no;  // no quote comes from bytes held: they are not ASCII
      return false;
    });
  }
  return step_ == Step::yes;
}

void NpmrcRule::feed(std::string_view piece) {
  if (step_ == Step::no) return;
  chars_.feed(piece, [this](char32_t c, std::size_t) { return take(c); });
}

bool NpmrcRule::take(char32_t c) {
  const bool white = is_unicode_white_space(c);
  switch (step_) {
    case Step::lead:
      if (white) return true;
      if (c == ';' || c == '#') {
        step_ = Step::no;
        return false;
      }
      step_ = Step::key;
      [[fallthrough]];
    case Step::key:
      if (c == '=') {
        if (name_bad_ || std::find(kNpmrcCredentialKeys.begin(), kNpmrcCredentialKeys.end(), ascii_lower(name_)) ==
                             kNpmrcCredentialKeys.end()) {
          step_ = Step::no;
          return false;
        }
        step_ = Step::value_lead;
        return true;
      }
      if (c == ':') {
        name_.clear();
        name_space_ = false;
        name_bad_ = false;
        return true;
      }
      if (white) {
        name_space_ = true;
        return true;
      }
      // White space before a character of the name, or a name too long to
      // be one of the three, or a character outside ASCII: none of them.
      if (name_space_ || name_.size() == kLongestNpmrcKey || c >= 0x80) name_bad_ = true;
      name_space_ = false;
      if (!name_bad_) name_.push_back(static_cast<char>(c));
      return true;
    case Step::value_lead:
      if (white) return true;
      step_ = Step::value;
      if (is_quote(c)) {
        quote_ = c;
        return true;
      }
      take_value(c);
      return true;
    case Step::value:
      if (quote_ == 0) {
        take_value(c);
        return true;
      }
      // Within quotes: a quote followed by nothing but white space closes
      // them, so it is held until something else follows.
      if (closing_) {
        if (white) return true;
        take_value(quote_);
        closing_ = false;
      }
      if (c == quote_) {
        closing_ = true;
        return true;
      }
      take_value(c);
      return true;
    case Step::no: return false;
  }
  return false;
}

// npm fills each `${VAR}` in from the environment; what is left of the value
// is what was written into the file as it is.
void NpmrcRule::take_value(char32_t c) {
  switch (ref_) {
    case Ref::outside:
      if (c == '$') {
        ref_ = Ref::dollar;
        return;
      }
      break;
    case Ref::dollar:
      if (c == '{') {
        ref_ = Ref::inside;
        return;
      }
      literal_ = true;  // the "$" itself
      ref_ = Ref::outside;
      return take_value(c);
    case Ref::inside:
      if (c == '}') ref_ = Ref::outside;
      return;
  }
  if (!is_unicode_white_space(c)) literal_ = true;
}

bool NpmrcRule::found() {
  chars_.finish([this](char32_t c, std::size_t) { return take(c); });
  if (step_ != Step::value) return false;
  // An opening quote that no quote closes is part of the value as it is.
  if (quote_ != 0 && !closing_) return true;
  // A "$" at the end, or a reference never closed, is text as it is.
  return literal_ || ref_ != Ref::outside;
}

bool KeyBoundaries::names_private_key() const {
  const std::string_view label(label_);
  return label.ends_with("PRIVATE KEY") || label.ends_with("PRIVATE KEY BLOCK");
}

}  // namespace kest
