#include "secrets/secrets.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KEST_SECRETS_BLOCKS 1
#endif

#include "platform/read_file.hpp"
#include "redact/redact.hpp"
#include "util/utf8.hpp"

namespace kest {

namespace {

constexpr std::string_view kGenericKind = "generic_secret_assignment";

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

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Where a quote could open a generic value: a quote preceded, within its line,
// by optional white space and ":" or "=". The rule's quote always is, so a
// line without one cannot match; the rule itself decides the rest. White
// space outside ASCII is not decoded here: it lets the line through.
class AssignmentQuotes {
 public:
  explicit AssignmentQuotes(std::string_view text) : text_(text) {}

  // The first such quote at or after `from`, or npos.
  std::size_t next(std::size_t from) {
    while (true) {
      const std::size_t q = next_quote(from);
      if (q == std::string_view::npos || follows_assignment(q)) return q;
      from = q + 1;
    }
  }

 private:
  std::size_t next_quote(std::size_t from) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
#ifdef KEST_SECRETS_BLOCKS
    // Quotes come close together: the last block's quotes are kept, so a
    // block is loaded once however many of its quotes are asked for.
    if (from >= block_ && from < block_ + 16) {
      const std::uint32_t rest = block_mask_ & (~std::uint32_t{0} << (from - block_));
      if (rest) return block_ + static_cast<std::size_t>(__builtin_ctz(rest));
      from = block_ + 16;
    }
    const __m128i double_quote = _mm_set1_epi8('"');
    const __m128i single_quote = _mm_set1_epi8('\'');
    for (; from + 16 <= text_.size(); from += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from));
      const auto mask = static_cast<std::uint32_t>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, double_quote), _mm_cmpeq_epi8(v, single_quote))));
      if (mask) {
        block_ = from;
        block_mask_ = mask;
        return from + static_cast<std::size_t>(__builtin_ctz(mask));
      }
    }
#endif
    for (; from < text_.size(); ++from) {
      if (bytes[from] == '"' || bytes[from] == '\'') return from;
    }
    return std::string_view::npos;
  }

  bool follows_assignment(std::size_t q) const {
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

  std::string_view text_;
#ifdef KEST_SECRETS_BLOCKS
  std::size_t block_ = std::string_view::npos;  // the last block loaded, and its quotes
  std::uint32_t block_mask_ = 0;
#endif
};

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

// The keywords' first two letters, for a quick look at each position.
class KeywordStarts {
 public:
  KeywordStarts() {
    for (const auto keyword : kSecretKeywords) {
      const unsigned key = static_cast<unsigned char>(keyword[0]) | (static_cast<unsigned char>(keyword[1]) << 8);
      bits_[key >> 6] |= std::uint64_t{1} << (key & 63);
    }
  }
  bool may_start(char a, char b) const {
    const unsigned key = static_cast<unsigned char>(a) | (static_cast<unsigned char>(b) << 8);
    return (bits_[key >> 6] >> (key & 63)) & 1;
  }

 private:
  std::array<std::uint64_t, 1024> bits_{};
};

// Where the first of the keywords starts in the line, compared in ASCII
// lower case, or npos. Every keyword is tried at each position in turn, so
// the first hit is the smallest start of any keyword.
std::size_t first_keyword(std::string_view line) {
  static const KeywordStarts starts;
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const char c = ascii_lower_char(line[i]);
    if (!starts.may_start(c, ascii_lower_char(line[i + 1]))) [[likely]]
      continue;
    for (const auto keyword : kSecretKeywords) {
      if (keyword.front() != c || line.size() - i < keyword.size()) continue;
      std::size_t k = 1;
      while (k < keyword.size() && ascii_lower_char(line[i + k]) == keyword[k]) ++k;
      if (k == keyword.size()) return i;
    }
  }
  return std::string_view::npos;
}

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
  const std::size_t first = first_keyword(line);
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

void secrets_scan_text(std::string_view text, const std::string& file, std::vector<Finding>& out) {
  // The text is searched as a whole, not line by line: tokens, quotes and the
  // allow marker are ASCII and no token crosses a line end, so what is found
  // in the raw bytes is what each decoded line holds, and only the few lines
  // that can yield a finding are looked at on their own.
  const std::vector<SecretSpan> spans = redact_find_line_spans(text);
  AssignmentQuotes quotes(text);
  LineNumbers numbers(text);
  std::size_t next_span = 0;
  std::size_t next_quote = quotes.next(0);
  std::size_t from = 0;  // the start of the first line not looked at yet
  std::vector<std::string_view> kinds;
  while (true) {
    const std::size_t span_pos = next_span < spans.size() ? spans[next_span].start : std::string_view::npos;
    const std::size_t pos = std::min(span_pos, next_quote);
    if (pos == std::string_view::npos) break;
    const std::size_t nl_before = text.substr(from, pos - from).rfind('\n');
    const std::size_t start = nl_before == std::string_view::npos ? from : from + nl_before + 1;
    const std::size_t nl_after = text.find('\n', pos);
    const std::size_t end = nl_after == std::string_view::npos ? text.size() : nl_after;
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);

    kinds.clear();
    for (; next_span < spans.size() && spans[next_span].start < end; ++next_span) {
      // Neighbouring spans of one kind make one finding.
      if (kinds.empty() || kinds.back() != spans[next_span].kind) kinds.push_back(spans[next_span].kind);
    }
    if (kinds.empty()) {
      if (auto kind = secrets_generic_assignment(line)) kinds.push_back(*kind);
    }
    // The marker is looked for only on a line that would yield a finding.
    if (!kinds.empty() && line.find(kAllowSecretMarker) == std::string_view::npos) {
      const std::uint64_t number = numbers.at(start);
      for (const auto kind : kinds) out.push_back(Finding{file, number, std::string(kind)});
    }
    from = end + 1;
    if (from > text.size()) break;
    if (next_quote < from) next_quote = quotes.next(from);
  }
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

ScanReport secrets_scan(const std::filesystem::path& root, const std::vector<std::string>& paths) {
  ScanReport report;
  RegularFileReader reader(root, kSecretsMaxFileBytes);
  std::string decoded;
  for (const std::string& rel : paths) {
    std::string_view content;
    const ReadStatus status = reader.read(rel, content);
    std::string_view reason;
    switch (status) {
      case ReadStatus::ok:
        break;
      case ReadStatus::not_regular:
        reason = kSkipNotRegular;
        break;
      case ReadStatus::too_large:
        reason = kSkipTooLarge;
        break;
      case ReadStatus::unreadable:
        reason = kSkipUnreadable;
        break;
    }
    secrets_scan_file(rel, content, reason, report, decoded);
  }
  return report;
}

Json secrets_findings_to_json(const std::vector<Finding>& findings) {
  Json out = Json::array();
  for (const auto& f : findings) out.push_back(Json{{"file", f.file}, {"kind", f.kind}, {"line", f.line}});
  return out;
}

}  // namespace kest
