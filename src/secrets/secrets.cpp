#include "secrets/secrets.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KEST_SECRETS_BLOCKS 1
#endif

#include "platform/read_file.hpp"
#include "redact/redact.hpp"
#include "util/parallel.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

constexpr std::string_view kGenericKind = "generic_secret_assignment";
constexpr std::string_view kNpmrcKind = "npmrc_credential";
// The redactor's kind for a private-key begin line.
constexpr std::string_view kPrivateKeyKind = "private_key";

// Tested in this order on the lower-cased last path component.
constexpr std::array<std::string_view, 4> kEnvExamples = {".env.dist", ".env.sample", ".env.example", ".env.template"};
constexpr std::array<std::string_view, 4> kSshKeys = {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"};
constexpr std::array<std::string_view, 4> kKeyStoreEndings = {".p12", ".pfx", ".jks", ".keystore"};
constexpr std::array<std::string_view, 5> kCredentialFiles = {".netrc", "_netrc", ".pypirc", "credentials.toml",
                                                              ".git-credentials"};

constexpr std::array<std::string_view, 12> kSecretKeywords = {
    "password", "passwd",     "secret",      "token",         "api_key",    "apikey",
    "api-key",  "access_key", "private_key", "client_secret", "auth_token", "_authtoken",
};

constexpr std::array<std::string_view, 17> kPlaceholders = {
    "example", "xxxx", "your", "changeme", "placeholder", "dummy",       "redacted",   "<",      "${",
    "{{",      "***",  "...",  "env(",     "secrets.",    "process.env", "os.environ", "getenv",
};

template <std::size_t N>
bool is_one_of(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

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

// Whether the line holds the allow marker, found through its colon: a long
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

// Where the first of the keywords starts in the line, compared in ASCII
// lower case, or npos. Positions are tried in order, every keyword at each,
// so the first hit is the smallest start of any keyword. `readable` bytes
// from the line's start on may be read (the line's own, and what follows it
// in the text): a short line is then looked at in whole blocks too.
std::size_t first_keyword(std::string_view line, std::size_t readable) {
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

std::optional<std::string_view> generic_assignment(std::string_view line, std::size_t readable);

}  // namespace

bool secrets_has_lower(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}
bool secrets_has_upper(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}
bool secrets_has_digit(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool secrets_has_symbol(std::string_view text) {
  // Every byte of a character outside ASCII is at least 0x80, so it counts.
  return std::any_of(text.begin(), text.end(), [](char c) {
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  });
}

std::optional<std::string_view> secrets_sensitive_file_kind(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = ascii_lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name == ".env" || (name.starts_with(".env.") && !is_one_of(name, kEnvExamples))) return "env_file";
  if (is_one_of(name, kSshKeys)) return "ssh_private_key_file";
  for (const auto ending : kKeyStoreEndings) {
    if (name.ends_with(ending)) return "key_store_file";
  }
  if (is_one_of(name, kCredentialFiles)) return "credentials_file";
  return std::nullopt;
}

std::optional<std::string_view> secrets_generic_assignment(std::string_view line) {
  return generic_assignment(line, line.size());
}

bool secrets_is_npmrc(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return ascii_lower(slash == std::string_view::npos ? path : path.substr(slash + 1)) == ".npmrc";
}

std::optional<std::string_view> secrets_npmrc_credential(std::string_view line) {
  // As npm reads its ini lines: trimmed, ";" and "#" open a comment line,
  // the key ends at the first "=". A scoped key names its registry before
  // the last ":".
  line = trim_view(line);
  if (line.empty() || line.front() == ';' || line.front() == '#') return std::nullopt;
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = trim_view(line.substr(0, eq));
  if (const std::size_t colon = key.rfind(':'); colon != std::string_view::npos) key.remove_prefix(colon + 1);
  const std::string name = ascii_lower(key);
  if (name != "_authtoken" && name != "_auth" && name != "_password") return std::nullopt;
  std::string_view value = trim_view(line.substr(eq + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  // What is left once every `${VAR}` reference is taken out: npm fills those
  // in from the environment.
  std::string rest;
  for (std::size_t at = 0; at < value.size();) {
    const std::size_t open = value.find("${", at);
    const std::size_t close = open == std::string_view::npos ? open : value.find('}', open);
    if (close == std::string_view::npos) {
      rest += value.substr(at);
      break;
    }
    rest += value.substr(at, open - at);
    at = close + 1;
  }
  if (trim_view(rest).empty()) return std::nullopt;
  return kNpmrcKind;
}

namespace {

std::optional<std::string_view> generic_assignment(std::string_view line, std::size_t readable) {
  const std::size_t first = first_keyword(line, readable);
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t op = line.find_first_of(":=", first);
  if (op == std::string_view::npos) return std::nullopt;
  const std::string_view after = trim_start_view(line.substr(op + 1));
  if (after.empty() || (after.front() != '"' && after.front() != '\'')) return std::nullopt;
  const std::size_t close = after.find(after.front(), 1);
  if (close == std::string_view::npos) return std::nullopt;
  // Bounded by ASCII quotes, the value decodes exactly as it would inside the
  // decoded line.
  const std::string value = utf8_lossy(after.substr(1, close - 1));
  if (value.size() < kSecretsMinValueBytes) return std::nullopt;
  for (std::size_t i = 0; i < value.size();) {
    std::size_t len = 1;
    if (is_unicode_white_space(utf8_decode_at(value, i, len))) return std::nullopt;
    i += len;
  }
  const std::string lower_value = ascii_lower(value);
  for (const auto fragment : kPlaceholders) {
    if (lower_value.find(fragment) != std::string::npos) return std::nullopt;
  }
  const int classes = int{secrets_has_lower(value)} + int{secrets_has_upper(value)} + int{secrets_has_digit(value)} +
                      int{secrets_has_symbol(value)};
  if (classes < 3) return std::nullopt;
  return kGenericKind;
}

}  // namespace

std::optional<std::string_view> secrets_text_of(std::string_view bytes, std::string& decoded) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const bool little = bytes.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE;
  const bool big = bytes.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF;
  if (!little && !big) {
    if (std::memchr(bytes.data(), 0, std::min(bytes.size(), kSecretsBinaryProbeBytes))) return std::nullopt;
    return bytes;
  }
  const auto unit = [&](std::size_t i) -> char32_t {
    return little ? byte(i) | (byte(i + 1) << 8) : (byte(i) << 8) | byte(i + 1);
  };
  decoded.clear();
  decoded.reserve(bytes.size() + bytes.size() / 2);
  std::size_t i = 2;
  for (; i + 1 < bytes.size(); i += 2) {
    char32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    utf8_append(decoded, c);
  }
  if (i < bytes.size()) utf8_append(decoded, 0xFFFD);
  // A byte-order mark in front of binary data does not make it text.
  if (std::memchr(decoded.data(), 0, std::min(decoded.size(), kSecretsBinaryProbeBytes))) return std::nullopt;
  return std::string_view(decoded);
}

namespace {

// The line before the one that starts at `start`, without its line end; none
// for the first line.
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

}  // namespace

void secrets_scan_text(std::string_view text, const std::string& file, FindingList& out) {
  // The text is searched as a whole, not line by line: tokens, quotes and the
  // allow marker are ASCII and no token crosses a line end, so what is found
  // in the raw bytes is what each decoded line holds, and only the few lines
  // that can yield a finding are looked at on their own.
  AssignmentQuotes quotes(text);
  const std::vector<SecretSpan> spans = redact_find_line_spans(
      text, [&quotes](const std::size_t* offsets, std::size_t count) { quotes.take(offsets, count); });
  // An `.npmrc` is small; its credential lines are found apart.
  const std::vector<std::size_t> npmrc_lines = secrets_is_npmrc(file) ? npmrc_credential_lines(text)
                                                                      : std::vector<std::size_t>();
  KeyBlockEnds block_ends(text);
  LineNumbers numbers(text);
  std::size_t next_span = 0;
  std::size_t next_quote = quotes.next(0);
  std::size_t next_npmrc = 0;
  std::size_t from = 0;  // the start of the first line not looked at yet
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
      if (auto kind = generic_assignment(line, text.size() - start)) kinds.push_back(*kind);
    }
    // The marker is looked for only on a line that would yield a finding. A
    // key block is marked on the line before its begin line, as the marker
    // on the begin line itself would make the key unreadable; the block is
    // allowed through its end line, and only its begin line when none
    // follows.
    bool allowed_line = !kinds.empty() && holds_allow_marker(line);
    std::size_t last = end;  // the end of the last line looked at
    if (!allowed_line && key_begin != std::string_view::npos) {
      const auto before = line_before(text, start);
      if (before && holds_allow_marker(*before)) {
        allowed_line = true;
        const std::size_t block_end = block_ends.after(key_begin);
        if (block_end != std::string_view::npos && block_end > end) {
          last = text.find('\n', block_end);
          if (last == std::string_view::npos) last = text.size();
        }
      }
    }
    if (!kinds.empty() && !allowed_line) {
      const std::uint64_t number = numbers.at(start);
      for (const auto kind : kinds) out.push_back(Finding{file, number, std::string(kind)});
    }
    from = last + 1;
    if (from > text.size()) break;
    while (next_span < spans.size() && spans[next_span].start < from) ++next_span;
    if (next_quote < from) next_quote = quotes.next(from);
    while (next_npmrc < npmrc_lines.size() && npmrc_lines[next_npmrc] < from) ++next_npmrc;
  }
}

namespace {

// Files are handed out to the threads in slices this long: short enough to
// share a few large files out, long enough that handing out costs nothing.
constexpr std::size_t kFilesPerSlice = 4;
constexpr std::size_t kMaxScanThreads = 8;

// What the scan of one file gave, kept until the report is put together in
// list order.
struct FileScan {
  bool passed_over = false;      // gone or a folder, in a listing taken before
  std::string_view skip_reason;  // empty when scanned
  FindingList findings;          // its name's finding first, then its text's
};

FileScan scan_file(RegularFileReader& reader, const std::string& rel, bool listing, std::size_t keep) {
  FileScan out;
  out.findings = FindingList(keep);
  std::string_view content;
  const ReadStatus status = reader.read(rel, content);
  if (listing && (status == ReadStatus::missing || status == ReadStatus::folder)) {
    out.passed_over = true;
    return out;
  }
  if (auto kind = secrets_sensitive_file_kind(rel)) out.findings.push_back(Finding{rel, 0, std::string(*kind)});
  switch (status) {
    case ReadStatus::ok:
      break;
    case ReadStatus::not_regular:
    case ReadStatus::folder:
      out.skip_reason = kSkipNotRegular;
      break;
    case ReadStatus::too_large:
      out.skip_reason = kSkipTooLarge;
      break;
    case ReadStatus::unreadable:
    case ReadStatus::missing:
      out.skip_reason = kSkipUnreadable;
      break;
    case ReadStatus::foreign_name:
      out.skip_reason = kSkipForeignName;
      break;
  }
  std::string decoded;
  std::optional<std::string_view> text;
  if (out.skip_reason.empty() && !(text = secrets_text_of(content, decoded))) out.skip_reason = kSkipBinary;
  if (out.skip_reason.empty()) secrets_scan_text(*text, rel, out.findings);
  return out;
}

// The report, put together in list order while the threads scan: a file's
// scan joins it as soon as every file before it has, and its memory is let
// go. Once the report keeps all the findings it can, a file scanned from then
// on keeps none, only their count; so however many there are, only the
// files scanned ahead of their turn hold findings that wait.
class ReportInOrder {
 public:
  ReportInOrder(const std::vector<std::string>& paths, std::vector<FileScan>& scans)
      : paths_(paths), scans_(scans), done_(paths.size(), false) {}

  // How many findings a file whose scan starts now should keep.
  std::size_t keep() const { return full_.load(std::memory_order_relaxed) ? 0 : kSecretsFindingsKept; }

  void scanned(std::size_t begin, std::size_t end) {
    const std::lock_guard<std::mutex> hold(lock_);
    for (std::size_t k = begin; k < end; ++k) done_[k] = true;
    for (; next_ < paths_.size() && done_[next_]; ++next_) add(scans_[next_], paths_[next_]);
    if (report_.findings.kept().size() >= kSecretsFindingsKept) full_.store(true, std::memory_order_relaxed);
  }

  ScanReport take() { return std::move(report_); }

 private:
  void add(FileScan& scan, const std::string& path) {
    FileScan done = std::move(scan);
    scan = FileScan{};
    if (done.passed_over) return;
    report_.findings.append(std::move(done.findings));
    if (!done.skip_reason.empty()) {
      report_.skipped.push_back(Json{{"file", path}, {"reason", std::string(done.skip_reason)}});
      return;
    }
    ++report_.files_scanned;
  }

  const std::vector<std::string>& paths_;
  std::vector<FileScan>& scans_;
  std::mutex lock_;
  std::vector<bool> done_;
  std::size_t next_ = 0;  // the files before it are in the report
  std::atomic<bool> full_{false};
  ScanReport report_;
};

// Files are read and scanned on a few threads, all started at once, each
// with its own reader; the report comes out in list order, as one thread
// would have made it.
ScanReport scan_files(const std::filesystem::path& root, const std::vector<std::string>& paths, bool listing,
                      const ParallelPace& pace) {
  std::vector<FileScan> scans(paths.size());
  ReportInOrder report(paths, scans);
  const std::size_t threads = parallel_threads(kMaxScanThreads);
  std::vector<std::unique_ptr<RegularFileReader>> readers(threads);
  const auto scan_slice = [&](std::size_t thread, std::size_t begin, std::size_t end) {
    auto& reader = readers[thread];
    if (!reader) reader = std::make_unique<RegularFileReader>(root, kSecretsMaxFileBytes);
    for (std::size_t k = begin; k < end; ++k) scans[k] = scan_file(*reader, paths[k], listing, report.keep());
    report.scanned(begin, end);
  };
  parallel_slices(paths.size(), kFilesPerSlice, threads, scan_slice, pace);
  return report.take();
}

}  // namespace

ScanReport secrets_scan(const std::filesystem::path& root, const std::vector<std::string>& paths,
                        const ParallelPace& pace) {
  return scan_files(root, paths, false, pace);
}

void secrets_scan_file(const std::string& file, std::string_view content, std::string_view skip_reason,
                       ScanReport& report, std::string& decoded) {
  if (auto kind = secrets_sensitive_file_kind(file)) report.findings.push_back(Finding{file, 0, std::string(*kind)});
  std::optional<std::string_view> text;
  if (skip_reason.empty() && !(text = secrets_text_of(content, decoded))) skip_reason = kSkipBinary;
  if (!skip_reason.empty()) {
    report.skipped.push_back(Json{{"file", file}, {"reason", std::string(skip_reason)}});
    return;
  }
  ++report.files_scanned;
  secrets_scan_text(*text, file, report.findings);
}

ScanReport secrets_scan_listed(const std::filesystem::path& root, const std::vector<std::string>& paths,
                               const ParallelPace& pace) {
  return scan_files(root, paths, true, pace);
}

Json secrets_findings_to_json(const std::vector<Finding>& findings) {
  Json out = Json::array();
  for (const auto& f : findings) out.push_back(Json{{"file", f.file}, {"kind", f.kind}, {"line", f.line}});
  return out;
}

void secrets_findings_into(Json& details, const FindingList& findings) {
  details["findings"] = secrets_findings_to_json(findings.kept());
  if (!findings.cut()) return;
  details["findings_total"] = findings.total();
  details["findings_note"] = "the list is cut: it holds the first " + std::to_string(findings.kept().size()) + " of " +
                             std::to_string(findings.total()) + " findings";
}

}  // namespace kest
