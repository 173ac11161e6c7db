#include "secrets/line_scan.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "redact/redact.hpp"
#include "secrets/line_rules.hpp"

namespace kest {

namespace {

constexpr std::string_view kGenericKind = "generic_secret_assignment";
constexpr std::string_view kNpmrcKind = "npmrc_credential";
// The redactor's kind for a private-key begin line.
constexpr std::string_view kPrivateKeyKind = "private_key";

constexpr bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Where a quote could open a generic value: a quote preceded, within its line,
// by optional white space and ":" or "=". The rule's quote always is, so a
// line without one cannot match; the rule itself decides the rest. White
// space outside ASCII is not decoded here: it lets the line through. The
// quotes of the text come from the span finder's pass over it; only these
// are kept.
class AssignmentQuotes {
 public:
  explicit AssignmentQuotes(std::string_view text) : text_(text) {}

  void take(const std::size_t* offsets, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
      if (follows_assignment(offsets[k])) kept_.push_back(offsets[k]);
    }
  }

  // The first such quote at or after `from`, or npos.
  std::size_t next(std::size_t from) {
    while (at_ < kept_.size() && kept_[at_] < from) ++at_;
    return at_ < kept_.size() ? kept_[at_] : std::string_view::npos;
  }

 private:
  bool follows_assignment(std::size_t q) const {
    // Most quotes follow a letter, a bracket or a comma: one look decides.
    if (q == 0 || kOtherByte[static_cast<unsigned char>(text_[q - 1])]) [[likely]]
      return false;
    std::size_t i = q;
    while (i > 0) {
      const auto c = static_cast<unsigned char>(text_[--i]);
      if (c == '\n') return false;
      if (c >= 0x80) return true;
      // The rule's ":" or "=" is the first one after a keyword, so it follows
      // the keyword's last letter, never another ":" or "=" ("==", ":=").
      if (c == ':' || c == '=') return i > 0 && !is_operator_or_line_end(text_[i - 1]);
      if (!is_ascii_white_space(c)) return false;
    }
    return false;
  }

  static bool is_operator_or_line_end(char c) { return c == ':' || c == '=' || c == '\n'; }

  // The ASCII bytes that end the look back at once with a no: neither white
  // space nor ":" nor "=".
  static constexpr std::array<bool, 256> kOtherByte = [] {
    std::array<bool, 256> other{};
    for (unsigned c = 0; c < 0x80; ++c)
      other[c] = !is_ascii_white_space(static_cast<unsigned char>(c)) && c != ':' && c != '=';
    return other;
  }();

  std::string_view text_;
  std::vector<std::size_t> kept_;
  std::size_t at_ = 0;  // kept quotes before it lie before every later `from`
};

// The start of the line that holds `pos`, looking back no further than
// `from` (a line start). Most lines are short: a few bytes back first; a
// long one is searched forward through the line ends in between, which the
// C library finds many bytes at a time.
std::size_t line_start(std::string_view text, std::size_t from, std::size_t pos) {
  const std::size_t near = pos - std::min<std::size_t>(pos - from, 256);
  for (std::size_t i = pos; i > near; --i) {
    if (text[i - 1] == '\n') return i;
  }
  while (const void* nl = std::memchr(text.data() + from, '\n', near - from))
    from = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data()) + 1;
  return from;
}

// Whether the text holds the allow marker, found through its colon: a long
// line of prefixes ("sk-sk-...") holds the marker's first letter everywhere.
bool holds_allow_marker(std::string_view line) {
  constexpr std::size_t colon = kAllowSecretMarker.find(':');
  for (std::size_t at = colon; at < line.size();) {
    const auto* found = static_cast<const char*>(std::memchr(line.data() + at, ':', line.size() - at));
    if (!found) return false;
    const auto i = static_cast<std::size_t>(found - line.data());
    if (line.compare(i - colon, kAllowSecretMarker.size(), kAllowSecretMarker) == 0) return true;
    at = i + 1;
  }
  return false;
}

// Line numbers for increasing offsets, counted only as far as asked.
class LineNumbers {
 public:
  explicit LineNumbers(std::string_view text) : text_(text) {}
  std::uint64_t at(std::size_t pos) {
    line_ += static_cast<std::uint64_t>(std::count(text_.data() + counted_, text_.data() + pos, '\n'));
    counted_ = pos;
    return line_;
  }

 private:
  std::string_view text_;
  std::size_t counted_ = 0;
  std::uint64_t line_ = 1;
};

// The line before the one that starts at `start`, without its line end; none
// for the text's first line.
std::optional<std::string_view> line_before(std::string_view text, std::size_t start) {
  if (start == 0) return std::nullopt;
  const std::size_t nl = start - 1;  // the line end that ends it
  const std::size_t before = nl == 0 ? std::string_view::npos : text.rfind('\n', nl - 1);
  const std::size_t from = before == std::string_view::npos ? 0 : before + 1;
  std::string_view line = text.substr(from, nl - from);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// The starts of the lines of an `.npmrc` that hold a credential as it is.
std::vector<std::size_t> npmrc_credential_lines(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (secrets_npmrc_credential(text.substr(start, end - start))) starts.push_back(start);
    start = end + 1;
  }
  return starts;
}

// Where a private-key block ends, for blocks met in text order: once no end
// line follows one place, none follows a later one either.
class KeyBlockEnds {
 public:
  explicit KeyBlockEnds(std::string_view text) : text_(text) {}
  std::size_t after(std::size_t begin) {
    if (begin >= none_from_) return std::string_view::npos;
    const std::size_t end = redact_private_key_block_end(text_, begin);
    if (end == std::string_view::npos) none_from_ = begin;
    return end;
  }

 private:
  std::string_view text_;
  std::size_t none_from_ = std::string_view::npos;
};

// Blanks (spaces and tabs) a long line keeps of a run of them. No rule
// counts more: a blank ends every token's run and every value, the bearer
// scheme takes any number after its word, white space is passed over
// whole, and a key's label needs only its last 17 characters. So every
// token stays shorter than the overlap of a long line's parts.
constexpr std::size_t kBlankRun = 32;

// How far a long line's parts reach past the bytes each one judges, on both
// sides. Whether a token is kept can hang on a chain of spans that overlap
// it, each of an earlier row of the table (an earlier row wins where two
// overlap): such a chain is no longer than every row's longest span put
// together, so twice that, and a few bytes that a word boundary looks back
// at, make each part judge its tokens as the whole line does.
std::size_t long_line_margin() {
  static const std::size_t margin = [] {
    std::size_t spans = kBlankRun;
    for (const TokenRule& rule : TOKEN_RULES) spans += rule.prefix.size() + rule.max_chars;
    return 2 * spans + 64;
  }();
  return margin;
}

}  // namespace

// One line longer than the window, read in parts of at least four margins
// that overlap by two: each part judges the tokens that start in its middle
// (what lies before it and after it decides them as the whole line would),
// and the rules that follow the line from its start read each byte once.
class LineScan::LongLine {
 public:
  LongLine(bool npmrc, std::size_t window)
      : npmrc_(npmrc), margin_(long_line_margin()), part_(std::max(window, 4 * long_line_margin())) {}

  void append(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::string_view now = bytes.substr(0, part_ - buf_.size());
      put(now);
      bytes.remove_prefix(now.size());
      if (buf_.size() >= part_) judge(false);
    }
  }

  // The line's end.
  void end() { judge(true); }

  const std::vector<std::string_view>& kinds() const { return kinds_; }
  std::uint64_t kinds_not_kept() const { return more_; }
  bool marker() const { return marker_; }
  bool npmrc_credential() { return npmrc_ && npmrc_rule_.found(); }
  bool generic_assignment() { return generic_.found(); }
  bool key_header() const { return key_begin_.has_value(); }
  bool end_line() const { return end_line_; }
  bool end_line_after_key() const { return end_after_key_; }

 private:
  void put(std::string_view bytes) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != ' ' && bytes[i] != '\t') {
        blanks_ = 0;
      } else if (blanks_ < kBlankRun) {
        ++blanks_;
      } else {
        buf_.append(bytes.substr(from, i - from));
        from = i + 1;
      }
    }
    buf_.append(bytes.substr(from));
  }

  // Judges the bytes from `owned_` to a margin before what is held (to its
  // end for the line's last part), then lets go of what no later part needs.
  void judge(bool last) {
    const std::uint64_t held_end = base_ + buf_.size();
    const std::uint64_t until = last ? held_end : held_end - margin_;
    const std::string_view part(buf_);
    if (!marker_) marker_ = holds_allow_marker(part);
    std::uint64_t at = owned_;
    for (const SecretSpan& span : redact_find_line_spans(part)) {
      const std::uint64_t start = base_ + span.start;
      if (span.kind == kPrivateKeyKind || start < owned_ || start >= until) continue;
      follow(at, start);
      at = start;
      max_token_end_ = std::max<std::uint64_t>(max_token_end_, base_ + span.end);
      add_kind(span.kind);
    }
    follow(at, until);
    std::string_view own = part.substr(owned_ - base_, until - owned_);
    if (last && own.ends_with('\r')) own.remove_suffix(1);
    generic_.feed(own, part.size() - (owned_ - base_));
    if (npmrc_) npmrc_rule_.feed(own);
    if (last) return;
    const std::uint64_t keep = until - margin_;
    buf_.erase(0, keep - base_);
    base_ = keep;
    owned_ = until;
  }

  // The boundary lines read from `from` to `to`: the first begin line that
  // no token overlaps is the line's key header, as the redactor keeps it;
  // an end line marks where a key block closes.
  void follow(std::uint64_t from, std::uint64_t to) {
    boundaries_.feed(std::string_view(buf_).substr(from - base_, to - from), from,
                     [this](bool begin, std::uint64_t start, std::uint64_t) {
                       if (!begin) {
                         end_line_ = true;
                         if (key_begin_ && start >= *key_begin_) end_after_key_ = true;
                         return;
                       }
                       if (header_decided_) return;
                       header_decided_ = true;
                       // Every token that starts before the header's end is
                       // read: one that reaches past its start overlaps it.
                       if (max_token_end_ > start) return;
                       add_kind(kPrivateKeyKind);
                       key_begin_ = start;
                     });
  }

  // Neighbouring spans of one kind make one finding.
  void add_kind(std::string_view kind) {
    if (kind == last_kind_) return;
    last_kind_ = kind;
    if (kinds_.size() < kSecretsFindingsKept) kinds_.push_back(kind);
    else ++more_;
  }

  bool npmrc_;
  std::size_t margin_;
  std::size_t part_;

  std::string buf_;  // the line's bytes from `base_` on
  std::uint64_t base_ = 0;
  std::uint64_t owned_ = 0;  // where the bytes not judged yet begin
  std::size_t blanks_ = 0;   // the blanks that end what is held

  std::vector<std::string_view> kinds_;
  std::uint64_t more_ = 0;
  std::string_view last_kind_;
  bool marker_ = false;
  AssignmentRule generic_;
  NpmrcRule npmrc_rule_;
  KeyBoundaries boundaries_;
  std::uint64_t max_token_end_ = 0;
  bool header_decided_ = false;
  std::optional<std::uint64_t> key_begin_;
  bool end_line_ = false;
  bool end_after_key_ = false;
};

LineScan::LineScan(const std::string& file, FindingList& out, std::size_t window)
    : file_(file),
      out_(out),
      window_(std::max<std::size_t>(window, 1)),
      npmrc_(secrets_is_npmrc(file)),
      held_(out.limit()) {}

LineScan::~LineScan() = default;

void LineScan::feed(std::string_view text, bool last) {
  while (!text.empty()) {
    if (long_) {
      const std::size_t nl = text.find('\n');
      long_->append(text.substr(0, nl));
      if (nl == std::string_view::npos) break;
      end_long_line();
      text.remove_prefix(nl + 1);
    } else if (!tail_.empty()) {
      const std::size_t nl = text.find('\n');
      if (tail_.size() + (nl == std::string_view::npos ? text.size() : nl) > window_) {
        start_long_line(tail_);
        tail_.clear();
        continue;
      }
      if (nl == std::string_view::npos) {
        tail_ += text;
        break;
      }
      tail_ += text.substr(0, nl + 1);
      text.remove_prefix(nl + 1);
      scan_lines(tail_, false);
      tail_.clear();
    } else if (text.size() <= window_) {
      // The whole lines straight from the piece; what follows the last line
      // end waits for the rest of its line.
      if (last) {
        scan_lines(text, true);
        break;
      }
      const std::size_t cut = text.rfind('\n');
      if (cut == std::string_view::npos) {
        tail_ = text;
        break;
      }
      scan_lines(text.substr(0, cut + 1), false);
      tail_ = text.substr(cut + 1);
      break;
    } else {
      const std::size_t cut = text.substr(0, window_ + 1).rfind('\n');
      if (cut == std::string_view::npos) {
        start_long_line({});
        continue;
      }
      scan_lines(text.substr(0, cut + 1), false);
      text.remove_prefix(cut + 1);
    }
  }
  if (last) finish();
}

void LineScan::finish() {
  if (long_) {
    end_long_line();
  } else if (!tail_.empty()) {
    scan_lines(tail_, true);
    tail_.clear();
  }
  // A marked block that no end line closes: its begin line alone was
  // allowed.
  if (in_block_) {
    out_.append(std::move(held_));
    in_block_ = false;
  }
}

// Whole lines, or the text's last ones: searched as a whole, not line by
// line. Tokens, quotes and the allow marker are ASCII and no token crosses a
// line end, so what is found in the raw bytes is what each decoded line
// holds, and only the few lines that can yield a finding are looked at on
// their own.
void LineScan::scan_lines(std::string_view text, bool last) {
  std::size_t from = 0;  // the start of the first line not looked at yet
  if (in_block_) {
    const std::size_t block_end = redact_private_key_block_end(text, 0);
    if (block_end != std::string_view::npos) {
      held_.clear();
      in_block_ = false;
      const std::size_t nl = text.find('\n', block_end);
      from = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    }
  }
  if (from <= text.size()) {
    AssignmentQuotes quotes(text);
    const std::vector<SecretSpan> spans = redact_find_line_spans(
        text, [&quotes](const std::size_t* offsets, std::size_t count) { quotes.take(offsets, count); });
    // An `.npmrc` is small; its credential lines are found apart.
    const std::vector<std::size_t> npmrc_lines = npmrc_ ? npmrc_credential_lines(text) : std::vector<std::size_t>();
    KeyBlockEnds block_ends(text);
    LineNumbers numbers(text);
    std::size_t next_span = 0;
    std::size_t next_npmrc = 0;
    while (next_span < spans.size() && spans[next_span].start < from) ++next_span;
    while (next_npmrc < npmrc_lines.size() && npmrc_lines[next_npmrc] < from) ++next_npmrc;
    std::size_t next_quote = quotes.next(from);
    std::vector<std::string_view> kinds;
    while (true) {
      const std::size_t span_pos = next_span < spans.size() ? spans[next_span].start : std::string_view::npos;
      const std::size_t npmrc_pos = next_npmrc < npmrc_lines.size() ? npmrc_lines[next_npmrc] : std::string_view::npos;
      const std::size_t pos = std::min({span_pos, next_quote, npmrc_pos});
      if (pos == std::string_view::npos) break;
      const std::size_t start = line_start(text, from, pos);
      const std::size_t nl_after = text.find('\n', pos);
      const std::size_t end = nl_after == std::string_view::npos ? text.size() : nl_after;
      std::string_view line = text.substr(start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);

      kinds.clear();
      std::size_t key_begin = std::string_view::npos;
      for (; next_span < spans.size() && spans[next_span].start < end; ++next_span) {
        if (spans[next_span].kind == kPrivateKeyKind && key_begin == std::string_view::npos)
          key_begin = spans[next_span].start;
        // Neighbouring spans of one kind make one finding.
        if (kinds.empty() || kinds.back() != spans[next_span].kind) kinds.push_back(spans[next_span].kind);
      }
      const bool npmrc_line = next_npmrc < npmrc_lines.size() && npmrc_lines[next_npmrc] == start;
      if (npmrc_line) ++next_npmrc;
      if (kinds.empty() && npmrc_line) kinds.push_back(kNpmrcKind);
      if (kinds.empty()) {
        // Most lines hold no keyword: the rule starts from the first one.
        const std::size_t keyword = secrets_first_keyword(line, text.size() - start);
        if (keyword != std::string_view::npos) {
          AssignmentRule rule;
          rule.feed_from_keyword(line.substr(keyword), text.size() - start - keyword);
          if (rule.found()) kinds.push_back(kGenericKind);
        }
      }
      // The marker is looked for only on a line that would yield a finding. A
      // key block is marked on the line before its begin line, as the marker
      // on the begin line itself would make the key unreadable; the block is
      // allowed through its end line, and only its begin line when none
      // follows.
      bool allowed_line = !kinds.empty() && holds_allow_marker(line);
      std::size_t last_end = end;  // the end of the last line looked at
      if (!allowed_line && key_begin != std::string_view::npos) {
        const auto before = line_before(text, start);
        if (before ? holds_allow_marker(*before) : after_marker_) {
          allowed_line = true;
          const std::size_t block_end = block_ends.after(key_begin);
          if (block_end == std::string_view::npos) {
            // Its end line may come later; what lies between waits for it.
            in_block_ = true;
          } else if (block_end > end) {
            last_end = text.find('\n', block_end);
            if (last_end == std::string_view::npos) last_end = text.size();
          }
        }
      }
      if (!kinds.empty() && !allowed_line) {
        const std::uint64_t number = line_ - 1 + numbers.at(start);
        FindingList& to = sink();
        for (const auto kind : kinds) to.push_back(Finding{file_, number, std::string(kind)});
      }
      from = last_end + 1;
      if (from > text.size()) break;
      while (next_span < spans.size() && spans[next_span].start < from) ++next_span;
      if (next_quote < from) next_quote = quotes.next(from);
      while (next_npmrc < npmrc_lines.size() && npmrc_lines[next_npmrc] < from) ++next_npmrc;
    }
  }
  if (last) return;
  // Whole lines only: the text ends with a line end.
  after_marker_ = holds_allow_marker(*line_before(text, text.size()));
  line_ += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

void LineScan::start_long_line(std::string_view start) {
  long_ = std::make_unique<LongLine>(npmrc_, window_);
  long_->append(start);
}

// The same judgement as a whole line's, from what the parts found.
void LineScan::end_long_line() {
  LongLine& line = *long_;
  line.end();
  const bool closes_block = in_block_ && line.end_line();
  if (closes_block) {
    held_.clear();
    in_block_ = false;
  } else {
    std::vector<std::string_view> kinds = line.kinds();
    if (kinds.empty() && line.npmrc_credential()) kinds.push_back(kNpmrcKind);
    if (kinds.empty() && line.generic_assignment()) kinds.push_back(kGenericKind);
    bool allowed_line = !kinds.empty() && line.marker();
    if (!allowed_line && line.key_header() && after_marker_) {
      allowed_line = true;
      if (!line.end_line_after_key()) in_block_ = true;
    }
    if (!kinds.empty() && !allowed_line) {
      FindingList& to = sink();
      for (const auto kind : kinds) to.push_back(Finding{file_, line_, std::string(kind)});
      to.count_more(line.kinds_not_kept());
    }
  }
  after_marker_ = line.marker();
  ++line_;
  long_.reset();
}

}  // namespace kest
