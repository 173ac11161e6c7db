#include "redact/redact.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <map>

// The search for two-byte starts runs sixteen positions at a time where the
// compiler targets SSE2 (every x86-64 compiler does), and thirty-two at a
// time, through nibble tables, on processors with AVX2 where the compiler can
// build one function for AVX2 and ask the processor at run time. Elsewhere a
// plain loop does it.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define KEST_REDACT_BLOCKS 1
#if defined(__x86_64__) && defined(__has_attribute) && defined(__has_builtin) && __has_include(<immintrin.h>)
#if __has_attribute(target) && __has_builtin(__builtin_cpu_supports)
#include <immintrin.h>
#define KEST_REDACT_WIDE_BLOCKS 1
// Every processor with AVX2 counts bits and finds the lowest one in one step.
#define KEST_REDACT_WIDE_TARGET "avx2,popcnt,bmi"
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
  // The two-byte starts once more, as up to eight buckets of byte pairs for
  // the wide search: a byte is looked up by its low and its high nibble, and
  // a position passes when one bucket holds both its byte (first tables) and
  // the next one (second tables). A bucket holds every pair of its nibbles,
  // so it may pass a little more than its starts; visiting repeats the exact
  // test.
  std::array<std::uint8_t, 16> first_low{};
  std::array<std::uint8_t, 16> first_high{};
  std::array<std::uint8_t, 16> second_low{};
  std::array<std::uint8_t, 16> second_high{};
  // A run too long for a rule is too long for every later occurrence inside
  // it of the prefixes that share the rule's first three bytes, when all of
  // them read runs of the rule's class; the search then passes over those
  // occurrences (see Zone). `zone_slack` is the longest such prefix plus its
  // longest run. Not for a prefix that can overlap itself ("AKIAKIA"): which
  // of its occurrences count depends on every earlier one.
  std::array<bool, kRuleCount> zone_ok{};
  std::array<std::size_t, kRuleCount> zone_slack{};
  // Per class, for measuring long runs many bytes at a time: bit h of entry
  // l is set when the byte with high nibble h and low nibble l is in the
  // class (every class holds ASCII characters only).
  std::array<std::array<std::uint8_t, 16>, kClassCount> class_by_low{};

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
    build_buckets();
    for (std::size_t c = 0; c < class_count; ++c)
      for (unsigned byte = 0; byte < 128; ++byte)
        if (in_class[c][byte]) class_by_low[c][byte & 15] |= static_cast<std::uint8_t>(1u << (byte >> 4));
    for (std::size_t r = 0; r < kRuleCount; ++r) {
      const auto& p = TOKEN_RULES[r].prefix;
      zone_ok[r] = !is_scheme_prefix(p);
      for (std::size_t o = 0; o < kRuleCount; ++o) {
        const auto& q = TOKEN_RULES[o].prefix;
        if (q.substr(0, 3) != p.substr(0, 3)) continue;
        zone_ok[r] = zone_ok[r] && !is_scheme_prefix(q) && slot[o] == slot[r] && !overlaps_itself(q);
        zone_slack[r] = std::max(zone_slack[r], q.size() + TOKEN_RULES[o].max_chars);
      }
    }
  }

  static constexpr bool overlaps_itself(std::string_view p) {
    for (std::size_t k = 1; k < p.size(); ++k)
      if (p.substr(0, k) == p.substr(p.size() - k)) return true;
    return false;
  }

  // A bucket as the nibbles of its first and of its second bytes (bit n:
  // nibble n occurs).
  struct Bucket {
    std::uint16_t first_low = 0, first_high = 0, second_low = 0, second_high = 0;
    constexpr void add(unsigned char a, unsigned char b) {
      first_low |= std::uint16_t(1u << (a & 15));
      first_high |= std::uint16_t(1u << (a >> 4));
      second_low |= std::uint16_t(1u << (b & 15));
      second_high |= std::uint16_t(1u << (b >> 4));
    }
    constexpr Bucket merged(const Bucket& o) const {
      return Bucket{std::uint16_t(first_low | o.first_low), std::uint16_t(first_high | o.first_high),
                    std::uint16_t(second_low | o.second_low), std::uint16_t(second_high | o.second_high)};
    }
    // How many byte pairs of ordinary text the bucket passes: pairs of
    // lower-case letters and spaces, the common ones; then pairs of any bytes.
    static constexpr std::size_t common(std::uint16_t low, std::uint16_t high) {
      std::size_t n = 0;
      for (unsigned c = 0; c < 128; ++c)
        n += ((low >> (c & 15)) & (high >> (c >> 4)) & 1) && ((c >= 'a' && c <= 'z') || c == ' ');
      return n;
    }
    constexpr std::size_t common_pairs() const {
      return common(first_low, first_high) * common(second_low, second_high);
    }
    constexpr std::size_t all_pairs() const {
      return std::size_t(std::popcount(first_low)) * std::size_t(std::popcount(first_high)) *
             std::size_t(std::popcount(second_low)) * std::size_t(std::popcount(second_high));
    }
  };

  // One bucket per first byte (the scheme word's first letter in both cases
  // counts as one), then the two buckets whose union passes the fewest
  // extra pairs are merged until eight are left.
  constexpr void build_buckets() {
    std::array<Bucket, 256> buckets{};
    std::array<int, 256> bucket_of_first{};
    for (auto& b : bucket_of_first) b = -1;
    std::size_t count = 0;
    for (std::size_t k = 0; k < 65536; ++k) {
      if (!((bigram[k >> 6] >> (k & 63)) & 1)) continue;
      const auto a = static_cast<unsigned char>(k & 0xFF);
      const auto b = static_cast<unsigned char>(k >> 8);
      const bool letter = (a | 0x20) >= 'a' && (a | 0x20) <= 'z';
      const unsigned char other = letter ? static_cast<unsigned char>(a ^ 0x20) : a;
      const bool folded = ascii_lower_byte(a) == folded_first && ascii_lower_byte(b) == folded_second;
      int at = bucket_of_first[a];
      if (at < 0 && folded) at = bucket_of_first[other];
      if (at < 0) at = static_cast<int>(count++);
      bucket_of_first[a] = at;
      if (folded) bucket_of_first[other] = at;
      buckets[static_cast<std::size_t>(at)].add(a, b);
    }
    while (count > 8) {
      std::size_t best_i = 0, best_j = 1;
      long best_common = 0, best_all = 0;
      for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = i + 1; j < count; ++j) {
          // Negative where the two already pass some of the same pairs.
          const Bucket u = buckets[i].merged(buckets[j]);
          const long extra_common = long(u.common_pairs()) - long(buckets[i].common_pairs()) -
                                    long(buckets[j].common_pairs());
          const long extra_all = long(u.all_pairs()) - long(buckets[i].all_pairs()) - long(buckets[j].all_pairs());
          const bool first = i == 0 && j == 1;
          if (first || extra_common < best_common || (extra_common == best_common && extra_all < best_all)) {
            best_i = i;
            best_j = j;
            best_common = extra_common;
            best_all = extra_all;
          }
        }
      }
      buckets[best_i] = buckets[best_i].merged(buckets[best_j]);
      buckets[best_j] = buckets[--count];
    }
    for (std::size_t k = 0; k < count; ++k) {
      const auto bit = static_cast<std::uint8_t>(1u << k);
      for (unsigned n = 0; n < 16; ++n) {
        if ((buckets[k].first_low >> n) & 1) first_low[n] |= bit;
        if ((buckets[k].first_high >> n) & 1) first_high[n] |= bit;
        if ((buckets[k].second_low >> n) & 1) second_low[n] |= bit;
        if ((buckets[k].second_high >> n) & 1) second_high[n] |= bit;
      }
    }
  }
};

constexpr Index kIndex{};

const Index& index() { return kIndex; }

struct Candidate {
  std::size_t rule;
  std::size_t start;
  std::size_t end;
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

// What one pass over the text finds: the token candidates of every row, the
// positions of every private-key opening boundary text and, when asked, of
// every quote byte.
struct Scan {
  std::vector<Candidate> candidates;
  std::vector<std::size_t> pem_begins;
  const QuoteSink* quotes = nullptr;
};

constexpr bool is_quote(unsigned char c) { return c == '"' || c == '\''; }

// Positions whose start is known to lead nowhere: inside [start, end) every
// occurrence of `key` (a prefix's first three bytes) starts a run too long
// for every rule whose prefix opens with it. A long line of "sk-sk-sk-..."
// is then searched, not visited, position after position.
struct Zone {
  std::size_t start = 0;
  std::size_t end = 0;
  std::array<unsigned char, 3> key{};
};

// Start positions found by the search, visited in increasing order once the
// batch is full, so that the search loops and the visiting loop each stay
// small; and the quote positions found on the way.
constexpr std::size_t kBatch = 512;
constexpr std::size_t kBlockRoom = 64;  // the most positions one block adds
struct Batch {
  std::size_t at[kBatch];
  std::size_t size = 0;
  std::size_t quote_at[kBatch];
  std::size_t quotes = 0;
  // Whether another block fits.
  bool has_room() const { return size <= kBatch - kBlockRoom && quotes <= kBatch - kBlockRoom; }
};

// Writes the positions of the set bits of `mask`, from `base` on, to `out`,
// four at a time without asking first: most blocks hold none or a few, and a
// branch on which would be guessed wrong about every other block. Up to three
// entries past the count are written (the batch keeps room for a whole
// block). Returns the count.
template <typename Mask>
inline std::size_t put_positions(std::size_t* out, std::size_t base, Mask mask) {
  const auto count = static_cast<std::size_t>(std::popcount(mask));
  do {
    out[0] = base + static_cast<std::size_t>(std::countr_zero(mask));
    mask &= mask - 1;
    out[1] = base + static_cast<std::size_t>(std::countr_zero(mask));
    mask &= mask - 1;
    out[2] = base + static_cast<std::size_t>(std::countr_zero(mask));
    mask &= mask - 1;
    out[3] = base + static_cast<std::size_t>(std::countr_zero(mask));
    mask &= mask - 1;
    out += 4;
  } while (mask);
  return count;
}

#ifdef KEST_REDACT_BLOCKS
// Gathers, from position `i` on, the positions where one of the two-byte
// starts begins, sixteen positions at a time: a position passes when its byte
// and the next one equal a pair. Stops when the batch could not take another
// block, or before the last 16 positions of the text. Returns where it stopped.
template <bool kQuotes>
std::size_t gather_starts_16(const Index& idx, const unsigned char* bytes, std::size_t n, std::size_t i, Batch& batch,
                             const Zone&) {
  __m128i first[kRuleCount + 1];
  __m128i second[kRuleCount + 1];
  for (std::size_t k = 0; k < idx.pair_count; ++k) {
    first[k] = _mm_set1_epi8(static_cast<char>(idx.pair_first[k]));
    second[k] = _mm_set1_epi8(static_cast<char>(idx.pair_second[k]));
  }
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i folded_first = _mm_set1_epi8(static_cast<char>(idx.folded_first));
  const __m128i folded_second = _mm_set1_epi8(static_cast<char>(idx.folded_second));
  const __m128i double_quote = _mm_set1_epi8('"');
  const __m128i single_quote = _mm_set1_epi8('\'');
  for (; i + 17 <= n && batch.has_room(); i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 1));
    __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(here, case_bit), folded_first),
                                 _mm_cmpeq_epi8(_mm_or_si128(next, case_bit), folded_second));
    for (std::size_t k = 0; k < idx.pair_count; ++k)
      hits = _mm_or_si128(hits, _mm_and_si128(_mm_cmpeq_epi8(here, first[k]), _mm_cmpeq_epi8(next, second[k])));
    batch.size += put_positions(batch.at + batch.size, i, static_cast<std::uint32_t>(_mm_movemask_epi8(hits)));
    if constexpr (kQuotes) {
      const auto q = static_cast<std::uint32_t>(
          _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(here, double_quote), _mm_cmpeq_epi8(here, single_quote))));
      batch.quotes += put_positions(batch.quote_at + batch.quotes, i, q);
    }
  }
  return i;
}

#ifdef KEST_REDACT_WIDE_BLOCKS
// A 16-entry table in both halves, for looking bytes up by a nibble.
__attribute__((target(KEST_REDACT_WIDE_TARGET))) inline __m256i table_32(const std::uint8_t* table) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

// The nibble tables and the bytes the wide search compares with.
struct WideTables {
  __m256i first_low, first_high, second_low, second_high, nibble, double_quote, single_quote, key0, key1, key2;
};

// The starts among 32 positions: bit k for position `at` + k.
__attribute__((target(KEST_REDACT_WIDE_TARGET))) inline std::uint32_t starts_32(const WideTables& t,
                                                                               const unsigned char* at) {
  const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
  const __m256i in_first =
      _mm256_and_si256(_mm256_shuffle_epi8(t.first_low, _mm256_and_si256(here, t.nibble)),
                       _mm256_shuffle_epi8(t.first_high, _mm256_and_si256(_mm256_srli_epi16(here, 4), t.nibble)));
  const __m256i in_second =
      _mm256_and_si256(_mm256_shuffle_epi8(t.second_low, _mm256_and_si256(next, t.nibble)),
                       _mm256_shuffle_epi8(t.second_high, _mm256_and_si256(_mm256_srli_epi16(next, 4), t.nibble)));
  return ~static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(in_first, in_second), _mm256_setzero_si256())));
}

// The occurrences of a zone's key among 32 positions.
__attribute__((target(KEST_REDACT_WIDE_TARGET))) inline std::uint32_t keys_32(const WideTables& t,
                                                                             const unsigned char* at) {
  const __m256i first = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), t.key0);
  const __m256i second = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1)), t.key1);
  const __m256i third = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2)), t.key2);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(_mm256_and_si256(first, second), third)));
}

// The quotes among 32 positions.
__attribute__((target(KEST_REDACT_WIDE_TARGET))) inline std::uint32_t quotes_32(const WideTables& t,
                                                                               const unsigned char* at) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  const __m256i quote = _mm256_or_si256(_mm256_cmpeq_epi8(v, t.double_quote), _mm256_cmpeq_epi8(v, t.single_quote));
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(quote));
}

// The same, sixty-four positions at a time through the nibble tables, for
// processors that can; inside a zone the occurrences of its key are left out.
template <bool kQuotes>
__attribute__((target(KEST_REDACT_WIDE_TARGET))) std::size_t gather_starts_64(const Index& idx,
                                                                              const unsigned char* bytes,
                                                                              std::size_t n, std::size_t i,
                                                                              Batch& batch, const Zone& zone) {
  const WideTables t{table_32(idx.first_low.data()),
                     table_32(idx.first_high.data()),
                     table_32(idx.second_low.data()),
                     table_32(idx.second_high.data()),
                     _mm256_set1_epi8(0x0F),
                     _mm256_set1_epi8('"'),
                     _mm256_set1_epi8('\''),
                     _mm256_set1_epi8(static_cast<char>(zone.key[0])),
                     _mm256_set1_epi8(static_cast<char>(zone.key[1])),
                     _mm256_set1_epi8(static_cast<char>(zone.key[2]))};
  // Kept in registers: the stores below could otherwise change them.
  const std::size_t zone_start = zone.start;
  const std::size_t zone_end = zone.end;
  std::size_t* starts = batch.at + batch.size;
  std::size_t* quotes = batch.quote_at + batch.quotes;
  std::size_t* const starts_full = batch.at + (kBatch - kBlockRoom);
  std::size_t* const quotes_full = batch.quote_at + (kBatch - kBlockRoom);
  for (; i + 66 <= n && starts <= starts_full && quotes <= quotes_full; i += 64) {
    std::uint64_t mask = starts_32(t, bytes + i) | (std::uint64_t{starts_32(t, bytes + i + 32)} << 32);
    if (zone_start <= i && i + 64 <= zone_end) [[unlikely]]
      mask &= ~(keys_32(t, bytes + i) | (std::uint64_t{keys_32(t, bytes + i + 32)} << 32));
    starts += put_positions(starts, i, mask);
    if constexpr (kQuotes) {
      const std::uint64_t found = quotes_32(t, bytes + i) | (std::uint64_t{quotes_32(t, bytes + i + 32)} << 32);
      quotes += put_positions(quotes, i, found);
    }
  }
  batch.size = static_cast<std::size_t>(starts - batch.at);
  batch.quotes = static_cast<std::size_t>(quotes - batch.quote_at);
  return gather_starts_16<kQuotes>(idx, bytes, n, i, batch, zone);
}

// Where the run of a class's bytes from `pos` on ends, thirty-two bytes at a
// time: a byte is in the class when its low nibble's entry has the bit of
// its high nibble.
__attribute__((target(KEST_REDACT_WIDE_TARGET))) std::size_t class_run_end_32(const Index& idx, std::size_t slot,
                                                             const unsigned char* bytes, std::size_t n,
                                                             std::size_t pos) {
  static constexpr std::uint8_t kHighBits[16] = {1, 2, 4, 8, 16, 32, 64, 128};
  const __m256i by_low = table_32(idx.class_by_low[slot].data());
  const __m256i high_bits = table_32(kHighBits);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  for (; pos + 32 <= n; pos += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + pos));
    const __m256i in =
        _mm256_and_si256(_mm256_shuffle_epi8(by_low, _mm256_and_si256(v, nibble)),
                         _mm256_shuffle_epi8(high_bits, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
    const auto out = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(in, zero)));
    if (out) return pos + static_cast<std::size_t>(std::countr_zero(out));
  }
  return pos;
}

bool wide_blocks() {
  static const bool supported =
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
  return supported;
}
#endif

using GatherStarts = std::size_t (*)(const Index&, const unsigned char*, std::size_t, std::size_t, Batch&,
                                     const Zone&);

template <bool kQuotes>
GatherStarts gather_starts() {
#ifdef KEST_REDACT_WIDE_BLOCKS
  return wide_blocks() ? gather_starts_64<kQuotes> : gather_starts_16<kQuotes>;
#else
  return gather_starts_16<kQuotes>;
#endif
}
#endif

// Every class holds ASCII characters only, so a run is counted in bytes. The
// end of the run from a position is remembered per class: a later position
// inside the same run ends at the same place, so a text made of overlapping
// candidates (a long line of "sk-sk-sk-...") is read once, not once per
// candidate.
class RunFinder {
 public:
  RunFinder(std::string_view text, const Index& idx)
      : bytes_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), idx_(idx) {}

  std::size_t run_end(std::size_t slot, std::size_t pos) {
    Memo& m = memo_[slot];
    if (m.valid && pos >= m.start && pos <= m.end) return m.end;
    const auto& in_class = idx_.in_class[slot];
    std::size_t end = pos;
    // Most runs are short: their first bytes one at a time.
    const std::size_t quick = std::min(n_, pos + 16);
    while (end < quick && in_class[bytes_[end]]) ++end;
#ifdef KEST_REDACT_WIDE_BLOCKS
    if (end == quick && wide_blocks()) end = class_run_end_32(idx_, slot, bytes_, n_, end);
#endif
    while (end < n_ && in_class[bytes_[end]]) ++end;
    m = Memo{true, pos, end};
    return end;
  }

 private:
  struct Memo {
    bool valid = false;
    std::size_t start = 0;
    std::size_t end = 0;
  };
  const unsigned char* bytes_;
  std::size_t n_;
  const Index& idx_;
  std::array<Memo, kClassCount> memo_{};
};

class TextScan {
 public:
  TextScan(std::string_view text, Scan& out)
      : text_(text), bytes_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), out_(out),
        runs_(text, index()) {}

  void run() {
    if (out_.quotes)
      run<true>();
    else
      run<false>();
  }

 private:
  template <bool kQuotes>
  void run() {
    const Index& idx = index();
    std::size_t i = 0;
#ifdef KEST_REDACT_BLOCKS
    // Blocks of positions first; visit() repeats the exact test.
    const GatherStarts gather = gather_starts<kQuotes>();
    while (true) {
      i = gather(idx, bytes_, n_, i, batch_, zone_);
      // Stopped with room left: at the text's last positions.
      const bool ended = batch_.has_room();
      if constexpr (kQuotes) take_quotes();
      if (ended) break;
      if (batch_.size > kBatch - kBlockRoom) flush();
    }
#endif
    // The last positions one at a time (there is room for their quotes).
    for (; i < n_; ++i) {
      if constexpr (kQuotes) {
        if (is_quote(bytes_[i])) batch_.quote_at[batch_.quotes++] = i;
      }
      if (i + 1 == n_) break;
      const unsigned key = bytes_[i] | (bytes_[i + 1] << 8);
      if (!((idx.bigram[key >> 6] >> (key & 63)) & 1)) [[likely]]
        continue;
      batch_.at[batch_.size++] = i;
      if (batch_.size == kBatch) flush();
    }
    flush();
    if constexpr (kQuotes) take_quotes();
  }

  void flush() {
    for (std::size_t k = 0; k < batch_.size; ++k) visit(batch_.at[k]);
    batch_.size = 0;
  }

  void take_quotes() {
    if (batch_.quotes) (*out_.quotes)(batch_.quote_at, batch_.quotes);
    batch_.quotes = 0;
  }

  // Everything at a position where one of the two-byte starts may begin.
  [[gnu::always_inline]] inline void visit(std::size_t i) {
    const Index& idx = index();
    std::uint64_t here = 0;
    if (n_ - i >= 8) [[likely]]
      std::memcpy(&here, bytes_ + i, 8);
    else
      std::memcpy(&here, bytes_ + i, n_ - i);
    if (here == idx.pem_word) {
      if (text_.compare(i, kPemBegin.size(), kPemBegin) == 0) out_.pem_begins.push_back(i);
      return;
    }
    std::uint32_t rules = idx.rules_by_first[bytes_[i]];
    while (rules) {
      const auto r = static_cast<std::size_t>(std::countr_zero(rules));
      rules &= rules - 1;
      if (((here | idx.fold[r]) & idx.mask[r]) != idx.word[r] || i < next_allowed_[r]) continue;
      const TokenRule& rule = TOKEN_RULES[r];
      const std::size_t word_size = idx.word_size[r];
      if (word_size > 8 && text_.compare(i, rule.prefix.size(), rule.prefix) != 0) continue;
      // Inside a run measured too long already: nothing more to learn here.
      if (i < too_long_before_[r]) {
        next_allowed_[r] = i + word_size;
        continue;
      }
      // A scheme word's blanks belong to the prefix: one at least.
      std::size_t run_start = i + word_size;
      const bool scheme = word_size != rule.prefix.size();
      if (scheme) {
        while (run_start < n_ && is_blank(bytes_[run_start])) ++run_start;
        if (run_start == i + word_size) continue;
      }
      next_allowed_[r] = run_start;
      if (!word_boundary_before(bytes_, i)) continue;
      const std::size_t end = runs_.run_end(idx.slot[r], run_start);
      const std::size_t count = end - run_start;
      if (count > rule.max_chars) {
        // Later occurrences inside this run end where it ends; a scheme
        // word cannot lie inside its own run (its blanks end the run).
        if (!scheme) too_long_before_[r] = end - rule.max_chars - rule.prefix.size();
        if (idx.zone_ok[r] && end - run_start > idx.zone_slack[r] && end - idx.zone_slack[r] > zone_.end)
          zone_ = Zone{run_start, end - idx.zone_slack[r], {bytes_[i], bytes_[i + 1], bytes_[i + 2]}};
        continue;
      }
      if (count < rule.min_chars) continue;
      out_.candidates.push_back(Candidate{r, i, end});
    }
  }

  std::string_view text_;
  const unsigned char* bytes_;
  std::size_t n_;
  Scan& out_;
  RunFinder runs_;
  // Occurrences of one prefix never overlap each other: after a match the
  // search for that prefix resumes behind it.
  std::array<std::size_t, kRuleCount> next_allowed_{};
  // Below this position a rule's run is known to be too long: it lies inside
  // a run already measured.
  std::array<std::size_t, kRuleCount> too_long_before_{};
  Zone zone_;
  Batch batch_;
};

Scan scan_text(std::string_view text, const QuoteSink* quotes = nullptr) {
  Scan out;
  out.quotes = quotes;
  if (text.size() < 3) {
    for (std::size_t i = 0; quotes && i < text.size(); ++i)
      if (is_quote(static_cast<unsigned char>(text[i]))) (*quotes)(&i, 1);
    return out;
  }
  TextScan(text, out).run();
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
    std::size_t end = redact_private_key_block_end(text, start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(SecretSpan{kPrivateKeyKind, start, end});
    covered = end;
  }
  return out;
}

}  // namespace

std::size_t redact_private_key_block_end(std::string_view text, std::size_t begin) {
  for (std::size_t pos = text.find(kPemEnd, begin); pos != std::string_view::npos;
       pos = text.find(kPemEnd, pos + kPemEnd.size())) {
    const std::size_t end = labelled_line_end(text, pos, kPemEnd);
    if (end != std::string_view::npos) return end;
  }
  return std::string_view::npos;
}

std::vector<SecretSpan> redact_find_spans(std::string_view text) {
  Scan scan = scan_text(text);
  return spans_of(text, scan, KeyHeaders::first_in_text);
}

std::vector<SecretSpan> redact_find_line_spans(std::string_view text) {
  Scan scan = scan_text(text);
  return spans_of(text, scan, KeyHeaders::first_in_line);
}

std::vector<SecretSpan> redact_find_line_spans(std::string_view text, const QuoteSink& quotes) {
  Scan scan = scan_text(text, &quotes);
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
