#include "redact/redact.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>

// The search for two-byte starts runs sixteen positions at a time where the
// compiler targets SSE2 (every x86-64 compiler does), and thirty-two at a
// time on processors with AVX2 where the compiler can build one function for
// AVX2 and ask the processor at run time. Elsewhere a plain loop does it.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define KEST_REDACT_BLOCKS 1
#if defined(__x86_64__) && defined(__has_attribute) && defined(__has_builtin) && __has_include(<immintrin.h>)
#if __has_attribute(target) && __has_builtin(__builtin_cpu_supports)
#include <immintrin.h>
#define KEST_REDACT_WIDE_BLOCKS 1
#endif
#endif
#endif

namespace kest {

constexpr std::array<TokenRule, 21> TOKEN_RULES = {{
    {"github_pat_", "github_token", redact_is_word_char, 30, 255},
    {"ghp_", "github_token", redact_is_alnum, 30, 255},
    {"gho_", "github_token", redact_is_alnum, 30, 255},
    {"ghu_", "github_token", redact_is_alnum, 30, 255},
    {"ghs_", "github_token", redact_is_alnum, 30, 255},
    {"ghr_", "github_token", redact_is_alnum, 30, 255},
    {"glpat-", "gitlab_token", redact_is_dash_word_char, 20, 255},
    {"cio", "rust_registry_token", redact_is_alnum, 32, 32},
    {"npm_", "npm_token", redact_is_alnum, 36, 36},
    {"pypi-", "pypi_token", redact_is_dash_word_char, 50, 400},
    {"sk-ant-", "anthropic_key", redact_is_dash_word_char, 30, 255},
    {"sk-", "openai_style_key", redact_is_dash_word_char, 32, 255},
    {"sk_live_", "stripe_key", redact_is_alnum, 16, 255},
    {"rk_live_", "stripe_key", redact_is_alnum, 16, 255},
    {"xoxb-", "slack_token", redact_is_dash_word_char, 10, 255},
    {"xoxp-", "slack_token", redact_is_dash_word_char, 10, 255},
    {"xoxa-", "slack_token", redact_is_dash_word_char, 10, 255},
    {"AKIA", "aws_access_key_id", redact_is_upper_alnum, 16, 16},
    {"ASIA", "aws_access_key_id", redact_is_upper_alnum, 16, 16},
    {"AIza", "google_api_key", redact_is_dash_word_char, 35, 35},
    {"Bearer ", "bearer_token", redact_is_token68_char, 20, 4096},
}};

namespace {

constexpr std::string_view kPemBegin = "-----BEGIN ";
constexpr std::string_view kPemEnd = "-----END ";
constexpr std::string_view kPrivateKeyLabel = "PRIVATE KEY";
// OpenPGP armour names its private keys "... PRIVATE KEY BLOCK".
constexpr std::string_view kPrivateKeyBlockLabel = "PRIVATE KEY BLOCK";
constexpr std::string_view kPemDashes = "-----";
constexpr std::string_view kRedacted = "[REDACTED]";
constexpr std::string_view kPrivateKeyKind = "private_key";

constexpr std::size_t kRuleCount = TOKEN_RULES.size();

// A prefix that ends in a space is an authentication scheme word: HTTP
// compares scheme names in any letter case, and request dumps put any run of
// spaces or tabs behind it, so the word is matched in any case and its space
// stands for one or more blanks.
constexpr bool is_scheme_prefix(std::string_view prefix) { return prefix.size() > 1 && prefix.back() == ' '; }
constexpr std::size_t scheme_word_size(std::string_view prefix) {
  return is_scheme_prefix(prefix) ? prefix.size() - 1 : prefix.size();
}
constexpr bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }
constexpr unsigned char ascii_lower_byte(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
constexpr bool is_hex_byte(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr std::size_t kClassCount = 5;

// Every prefix is at least three bytes long, so the first two bytes of each
// position decide whether any rule (or the private-key opening text, through
// "--") can start there; the prefix itself is then compared as one masked
// 8-byte word. The compiler builds the table.
struct Index {
  std::array<std::uint64_t, 1024> bigram{};                   // 65536 bits
  std::array<std::uint32_t, 256> rules_by_first{};            // bit r: rule r starts with that byte
  std::array<std::uint64_t, kRuleCount> word{};               // the prefix's first 8 bytes
  std::array<std::uint64_t, kRuleCount> mask{};
  std::array<std::uint64_t, kRuleCount> fold{};               // 0x20 on the letters of a scheme word
  std::array<std::uint8_t, kRuleCount> word_size{};           // bytes compared before the run (or blanks)
  std::array<std::uint8_t, kRuleCount> slot{};                // the rule's class
  std::array<std::array<bool, 256>, kClassCount> in_class{};  // per class, per byte
  std::uint64_t pem_word = 0;                                 // first 8 bytes of kPemBegin
  // The same two-byte starts as byte pairs, for the search many positions
  // at a time; and the one scheme word's first two letters in lower case,
  // compared with the bytes' lower-case forms (only 'B' and 'b' give 'b'
  // under OR 0x20).
  std::array<unsigned char, kRuleCount + 1> pair_first{};
  std::array<unsigned char, kRuleCount + 1> pair_second{};
  unsigned char folded_first = 0;
  unsigned char folded_second = 0;
  std::size_t pair_count = 0;
  std::size_t class_count = 0;

  // Little-endian, as the scan reads eight text bytes into one word.
  static constexpr std::uint64_t pack(const unsigned char (&bytes)[8]) {
    std::uint64_t w = 0;
    for (std::size_t k = 8; k-- > 0;) w = (w << 8) | bytes[k];
    return w;
  }

  constexpr bool set_bigram(unsigned char a, unsigned char b) {
    const unsigned key = a | (b << 8);
    const std::uint64_t bit = std::uint64_t{1} << (key & 63);
    if (bigram[key >> 6] & bit) return false;
    bigram[key >> 6] |= bit;
    return true;
  }

  constexpr void add_bigram(unsigned char a, unsigned char b) {
    if (!set_bigram(a, b)) return;
    pair_first[pair_count] = a;
    pair_second[pair_count] = b;
    ++pair_count;
  }

  constexpr Index() {
    for (std::size_t r = 0; r < kRuleCount; ++r) {
      const auto& p = TOKEN_RULES[r].prefix;
      const bool scheme = is_scheme_prefix(p);
      const auto a = static_cast<unsigned char>(p[0]);
      const auto b = static_cast<unsigned char>(p[1]);
      if (scheme) {
        // Every case form of the first two letters; the blocks compare
        // lower-case forms instead of adding four pairs.
        for (const unsigned char x : {a, static_cast<unsigned char>(a ^ 0x20)})
          for (const unsigned char y : {b, static_cast<unsigned char>(b ^ 0x20)}) set_bigram(x, y);
        folded_first = ascii_lower_byte(a);
        folded_second = ascii_lower_byte(b);
        rules_by_first[a ^ 0x20] |= std::uint32_t{1} << r;
      } else {
        add_bigram(a, b);
      }
      rules_by_first[a] |= std::uint32_t{1} << r;
      word_size[r] = static_cast<std::uint8_t>(scheme_word_size(p));
      const std::size_t n = std::min<std::size_t>(word_size[r], 8);
      unsigned char ones[8] = {};
      unsigned char folds[8] = {};
      unsigned char bytes[8] = {};
      for (std::size_t k = 0; k < n; ++k) {
        ones[k] = 0xFF;
        const auto c = static_cast<unsigned char>(p[k]);
        const bool letter = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
        folds[k] = scheme && letter ? 0x20 : 0;
        bytes[k] = scheme ? ascii_lower_byte(c) : c;
      }
      word[r] = pack(bytes);
      mask[r] = pack(ones);
      fold[r] = pack(folds);
      // Rules of one class share a slot, so that runs can be memoised per
      // class. Classes are told apart by their byte tables: comparing the
      // predicates' addresses is no constant expression everywhere.
      std::array<bool, 256> bytes_in{};
      for (unsigned byte = 0; byte < 256; ++byte) bytes_in[byte] = TOKEN_RULES[r].cls(byte);
      std::size_t s = 0;
      while (s < class_count && in_class[s] != bytes_in) ++s;
      if (s == class_count) in_class[class_count++] = bytes_in;  // past kClassCount: no constant, no build
      slot[r] = static_cast<std::uint8_t>(s);
    }
    add_bigram('-', '-');
    unsigned char pem[8] = {};
    for (std::size_t k = 0; k < 8; ++k) pem[k] = static_cast<unsigned char>(kPemBegin[k]);
    pem_word = pack(pem);
  }
};

constexpr Index kIndex{};

const Index& index() { return kIndex; }

struct Candidate {
  std::size_t rule;
  std::size_t start;
  std::size_t end;
};

// Every class holds ASCII characters only, so a run is counted in bytes. The
// end of the run from a position is remembered per class: a later position
// inside the same run ends at the same place, so a text made of overlapping
// candidates (a long line of "sk-sk-sk-...") is read once, not once per
// candidate.
class RunFinder {
 public:
  RunFinder(std::string_view text, const Index& idx) : text_(text), idx_(idx) {}

  std::size_t run_end(std::size_t slot, std::size_t pos) {
    Memo& m = memo_[slot];
    if (m.valid && pos >= m.start && pos <= m.end) return m.end;
    const auto& in_class = idx_.in_class[slot];
    std::size_t end = pos;
    while (end < text_.size() && in_class[static_cast<unsigned char>(text_[end])]) ++end;
    m = Memo{true, pos, end};
    return end;
  }

 private:
  struct Memo {
    bool valid = false;
    std::size_t start = 0;
    std::size_t end = 0;
  };
  std::string_view text_;
  const Index& idx_;
  std::array<Memo, kClassCount> memo_{};
};

bool is_ascii_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether a word boundary lies right before position `i`: the start of the
// text, a byte that is not a word character, or the end of an escape. Text
// that was escaped once already (a child's JSON, a quoted value, a URL) shows
// a line feed as a backslash and a letter; that letter must not hide the
// token behind it. Backslash escapes of one letter (\n \t \r \0 \b \f),
// \xHH, \uHHHH and percent escapes %HH count; \" \\ \/ already end in a
// byte that is no word character.
bool word_boundary_before(const unsigned char* bytes, std::size_t i) {
  if (i == 0 || !is_ascii_word_byte(bytes[i - 1])) return true;
  const auto back = [&](std::size_t k) -> unsigned char { return i >= k ? bytes[i - k] : 0; };
  switch (back(1)) {
    case 'n': case 't': case 'r': case '0': case 'b': case 'f':
      if (back(2) == '\\') return true;
      break;
    default:
      break;
  }
  if (!is_hex_byte(back(1)) || !is_hex_byte(back(2))) return false;
  if (back(3) == '%') return true;
  if (back(3) == 'x' && back(4) == '\\') return true;
  return is_hex_byte(back(3)) && is_hex_byte(back(4)) && back(5) == 'u' && back(6) == '\\';
}

// What one pass over the text finds: the token candidates of every row, and
// the positions of every private-key opening boundary text.
struct Scan {
  std::vector<Candidate> candidates;
  std::vector<std::size_t> pem_begins;
};

#ifdef KEST_REDACT_BLOCKS
constexpr std::size_t kBatch = 512;

// Gathers, from position `i` on, the positions where one of the two-byte
// starts begins, sixteen positions at a time: a position passes when its byte
// and the next one equal a pair. Stops when the batch could not take another
// block, or before the last 16 positions of the text. Returns where it stopped.
std::size_t gather_starts_16(const Index& idx, const unsigned char* bytes, std::size_t n, std::size_t i,
                             std::size_t* batch, std::size_t& batched) {
  __m128i first[kRuleCount + 1];
  __m128i second[kRuleCount + 1];
  for (std::size_t k = 0; k < idx.pair_count; ++k) {
    first[k] = _mm_set1_epi8(static_cast<char>(idx.pair_first[k]));
    second[k] = _mm_set1_epi8(static_cast<char>(idx.pair_second[k]));
  }
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i folded_first = _mm_set1_epi8(static_cast<char>(idx.folded_first));
  const __m128i folded_second = _mm_set1_epi8(static_cast<char>(idx.folded_second));
  for (; i + 17 <= n && batched <= kBatch - 32; i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 1));
    __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(here, case_bit), folded_first),
                                 _mm_cmpeq_epi8(_mm_or_si128(next, case_bit), folded_second));
    for (std::size_t k = 0; k < idx.pair_count; ++k)
      hits = _mm_or_si128(hits, _mm_and_si128(_mm_cmpeq_epi8(here, first[k]), _mm_cmpeq_epi8(next, second[k])));
    auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
    while (mask) {
      batch[batched++] = i + static_cast<std::size_t>(std::countr_zero(mask));
      mask &= mask - 1;
    }
  }
  return i;
}

#ifdef KEST_REDACT_WIDE_BLOCKS
// The same, thirty-two positions at a time, for processors that can.
__attribute__((target("avx2"))) std::size_t gather_starts_32(const Index& idx, const unsigned char* bytes,
                                                             std::size_t n, std::size_t i, std::size_t* batch,
                                                             std::size_t& batched) {
  __m256i first[kRuleCount + 1];
  __m256i second[kRuleCount + 1];
  for (std::size_t k = 0; k < idx.pair_count; ++k) {
    first[k] = _mm256_set1_epi8(static_cast<char>(idx.pair_first[k]));
    second[k] = _mm256_set1_epi8(static_cast<char>(idx.pair_second[k]));
  }
  const __m256i case_bit = _mm256_set1_epi8(0x20);
  const __m256i folded_first = _mm256_set1_epi8(static_cast<char>(idx.folded_first));
  const __m256i folded_second = _mm256_set1_epi8(static_cast<char>(idx.folded_second));
  for (; i + 33 <= n && batched <= kBatch - 32; i += 32) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + i + 1));
    __m256i hits = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(here, case_bit), folded_first),
                                    _mm256_cmpeq_epi8(_mm256_or_si256(next, case_bit), folded_second));
    for (std::size_t k = 0; k < idx.pair_count; ++k) {
      hits = _mm256_or_si256(hits,
                             _mm256_and_si256(_mm256_cmpeq_epi8(here, first[k]), _mm256_cmpeq_epi8(next, second[k])));
    }
    auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
    while (mask) {
      batch[batched++] = i + static_cast<std::size_t>(std::countr_zero(mask));
      mask &= mask - 1;
    }
  }
  return gather_starts_16(idx, bytes, n, i, batch, batched);
}
#endif

using GatherStarts = std::size_t (*)(const Index&, const unsigned char*, std::size_t, std::size_t, std::size_t*,
                                     std::size_t&);

GatherStarts gather_starts() {
#ifdef KEST_REDACT_WIDE_BLOCKS
  static const GatherStarts chosen = __builtin_cpu_supports("avx2") ? gather_starts_32 : gather_starts_16;
  return chosen;
#else
  return gather_starts_16;
#endif
}
#endif

Scan scan_text(std::string_view text) {
  Scan out;
  const std::size_t n = text.size();
  if (n < 3) return out;
  const Index& idx = index();
  RunFinder runs(text, idx);
  // Occurrences of one prefix never overlap each other: after a match the
  // search for that prefix resumes behind it.
  std::array<std::size_t, kRuleCount> next_allowed{};
  // Below this position a rule's run is known to be too long: it lies inside
  // a run already measured.
  std::array<std::size_t, kRuleCount> too_long_before{};
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // Everything at a position where one of the two-byte starts begins.
  auto visit = [&](std::size_t i) {
    std::uint64_t here = 0;
    if (n - i >= 8) [[likely]]
      std::memcpy(&here, bytes + i, 8);
    else
      std::memcpy(&here, bytes + i, n - i);
    if (here == idx.pem_word) {
      if (text.compare(i, kPemBegin.size(), kPemBegin) == 0) out.pem_begins.push_back(i);
      return;
    }
    std::uint32_t rules = idx.rules_by_first[bytes[i]];
    while (rules) {
      const auto r = static_cast<std::size_t>(std::countr_zero(rules));
      rules &= rules - 1;
      if (((here | idx.fold[r]) & idx.mask[r]) != idx.word[r] || i < next_allowed[r]) continue;
      const TokenRule& rule = TOKEN_RULES[r];
      const std::size_t word_size = idx.word_size[r];
      if (word_size > 8 && text.compare(i, rule.prefix.size(), rule.prefix) != 0) continue;
      // A scheme word's blanks belong to the prefix: one at least.
      std::size_t run_start = i + word_size;
      const bool scheme = word_size != rule.prefix.size();
      if (scheme) {
        while (run_start < n && is_blank(bytes[run_start])) ++run_start;
        if (run_start == i + word_size) continue;
      }
      next_allowed[r] = run_start;
      if (i < too_long_before[r] || !word_boundary_before(bytes, i)) continue;
      const std::size_t end = runs.run_end(idx.slot[r], run_start);
      const std::size_t count = end - run_start;
      if (count > rule.max_chars) {
        // Later occurrences inside this run end where it ends; a scheme
        // word cannot lie inside its own run (its blanks end the run).
        if (!scheme) too_long_before[r] = end - rule.max_chars - rule.prefix.size();
        continue;
      }
      if (count < rule.min_chars) continue;
      out.candidates.push_back(Candidate{r, i, end});
    }
  };
  // Positions are gathered in batches and then visited in increasing order,
  // so that the search loops and the visiting loop each stay small.
#ifndef KEST_REDACT_BLOCKS
  constexpr std::size_t kBatch = 512;
#endif
  std::size_t batch[kBatch];
  std::size_t batched = 0;
  auto flush = [&] {
    for (std::size_t k = 0; k < batched; ++k) visit(batch[k]);
    batched = 0;
  };
  std::size_t i = 0;
#ifdef KEST_REDACT_BLOCKS
  // Blocks of positions first; visit() repeats the exact test.
  const GatherStarts gather = gather_starts();
  while (true) {
    i = gather(idx, bytes, n, i, batch, batched);
    if (batched <= kBatch - 32) break;
    flush();
  }
#endif
  for (; i + 1 < n; ++i) {
    const unsigned key = bytes[i] | (bytes[i + 1] << 8);
    if (!((idx.bigram[key >> 6] >> (key & 63)) & 1)) [[likely]]
      continue;
    batch[batched++] = i;
    if (batched == kBatch) flush();
  }
  flush();
  return out;
}

// Records spans in rule order; a candidate overlapping an earlier record is
// dropped. The records are disjoint, so one lookup of the neighbours answers
// the overlap question.
class SpanSet {
 public:
  bool overlaps(std::size_t start, std::size_t end) const {
    auto it = by_start_.lower_bound(start);
    if (it != by_start_.end() && it->first < end) return true;
    if (it != by_start_.begin()) {
      --it;
      if (it->second.end > start) return true;
    }
    return false;
  }
  void add(SecretSpan span) { by_start_.emplace(span.start, span); }
  std::vector<SecretSpan> sorted() const {
    std::vector<SecretSpan> out;
    out.reserve(by_start_.size());
    for (const auto& [start, span] : by_start_) out.push_back(span);
    return out;
  }

 private:
  std::map<std::size_t, SecretSpan> by_start_;
};

// The end of "<opening><label>-----" at `pos` whose label run (capitals and
// spaces) ends with the private-key words, or npos.
std::size_t labelled_line_end(std::string_view text, std::size_t pos, std::string_view opening) {
  std::size_t run_end = pos + opening.size();
  while (run_end < text.size() && (text[run_end] == ' ' || (text[run_end] >= 'A' && text[run_end] <= 'Z'))) ++run_end;
  const std::string_view run = text.substr(pos + opening.size(), run_end - (pos + opening.size()));
  if (!run.ends_with(kPrivateKeyLabel) && !run.ends_with(kPrivateKeyBlockLabel)) return std::string_view::npos;
  if (text.compare(run_end, kPemDashes.size(), kPemDashes) != 0) return std::string_view::npos;
  return run_end + kPemDashes.size();
}

// Where the private-key header rule applies: nowhere (the redactor replaces
// whole key blocks instead), once in the whole text, or once in every line.
enum class KeyHeaders { none, first_in_text, first_in_line };

std::vector<SecretSpan> spans_of(std::string_view text, Scan& scan, KeyHeaders headers) {
  SpanSet spans;
  auto& candidates = scan.candidates;
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.rule < b.rule; });
  for (const auto& c : candidates) {
    if (!spans.overlaps(c.start, c.end)) spans.add(SecretSpan{TOKEN_RULES[c.rule].kind, c.start, c.end});
  }
  // At most one header line per text (or per line): the first opening text
  // that forms one, added unless it overlaps a token.
  if (headers != KeyHeaders::none) {
    std::size_t decided_until = 0;  // the end of the last line that had its header
    bool decided = false;
    for (const std::size_t pos : scan.pem_begins) {
      if (decided && pos < decided_until) continue;
      const std::size_t end = labelled_line_end(text, pos, kPemBegin);
      if (end == std::string_view::npos) continue;
      if (!spans.overlaps(pos, end)) spans.add(SecretSpan{kPrivateKeyKind, pos, end});
      if (headers == KeyHeaders::first_in_text) break;
      decided = true;
      decided_until = text.find('\n', end);
    }
  }
  return spans.sorted();
}

// Every private-key block: from its header through the matching end line, or
// to the end of the text when none follows.
std::vector<SecretSpan> private_key_blocks(std::string_view text, const std::vector<std::size_t>& pem_begins) {
  std::vector<SecretSpan> out;
  std::size_t covered = 0;
  for (const std::size_t start : pem_begins) {
    if (start < covered) continue;
    if (labelled_line_end(text, start, kPemBegin) == std::string_view::npos) continue;
    std::size_t end = text.size();
    for (std::size_t pos = text.find(kPemEnd, start); pos != std::string_view::npos;
         pos = text.find(kPemEnd, pos + kPemEnd.size())) {
      const std::size_t e = labelled_line_end(text, pos, kPemEnd);
      if (e != std::string_view::npos) {
        end = e;
        break;
      }
    }
    out.push_back(SecretSpan{kPrivateKeyKind, start, end});
    covered = end;
  }
  return out;
}

}  // namespace

std::vector<SecretSpan> redact_find_spans(std::string_view text) {
  Scan scan = scan_text(text);
  return spans_of(text, scan, KeyHeaders::first_in_text);
}

std::vector<SecretSpan> redact_find_line_spans(std::string_view text) {
  Scan scan = scan_text(text);
  return spans_of(text, scan, KeyHeaders::first_in_line);
}

std::string redact(std::string_view text) {
  Scan scan = scan_text(text);
  std::vector<SecretSpan> spans = spans_of(text, scan, KeyHeaders::none);
  if (!scan.pem_begins.empty()) {
    auto blocks = private_key_blocks(text, scan.pem_begins);
    spans.insert(spans.end(), blocks.begin(), blocks.end());
    std::sort(spans.begin(), spans.end(), [](const SecretSpan& a, const SecretSpan& b) { return a.start < b.start; });
  }
  if (spans.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < spans.size()) {
    // Overlapping spans (a token inside a key block) become one replacement;
    // spans that merely touch stay separate.
    const std::size_t start = spans[i].start;
    std::size_t end = spans[i].end;
    for (++i; i < spans.size() && spans[i].start < end; ++i) end = std::max(end, spans[i].end);
    out.append(text.substr(copied, start - copied));
    out.append(kRedacted);
    copied = end;
  }
  out.append(text.substr(copied));
  return out;
}

std::string redact_ascii_lower(std::string_view raw) {
  std::string out = redact(raw);
  for (std::size_t i = 0; i < out.size();) {
    if (out.compare(i, kRedacted.size(), kRedacted) == 0) {
      i += kRedacted.size();
      continue;
    }
    out[i] = static_cast<char>(ascii_lower_byte(static_cast<unsigned char>(out[i])));
    ++i;
  }
  return out;
}

}  // namespace kest
