// Our DEFLATE decoder against zlib, the decoder behind the readers that
// unpack packages: on the streams zlib makes of generated data, on the same
// streams damaged at random, and on streams built bit by bit to break one
// rule each, both must agree whether a stream is valid and, when it is, on
// every byte it decodes to.

#include "archive/inflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>

#include "support/zlib_deflate.hpp"

namespace kest {
namespace {

struct Decoded {
  bool ok = false;
  std::string out;
  std::string error;  // ours only
};

// Ours, its input handed over `piece` bytes at a time; `rest` receives what
// the source holds after the stream.
Decoded ours(std::string_view in, std::uint64_t limit, std::size_t piece = 65536, std::string* rest = nullptr) {
  std::size_t at = 0;
  ByteSource source([&](unsigned char* buf, std::size_t cap) {
    const std::size_t n = std::min({cap, piece, in.size() - at});
    std::memcpy(buf, in.data() + at, n);
    at += n;
    return n;
  });
  Decoded d;
  const auto error = inflate_stream(
      source,
      [&](std::string_view bytes) {
        d.out.append(bytes);
        return true;
      },
      limit);
  d.ok = !error;
  if (error) d.error = *error;
  if (rest) {
    unsigned char c[1];
    while (source.take(c, 1) == 1) rest->push_back(static_cast<char>(c[0]));
  }
  return d;
}

// zlib's, with the same bound on what it may decode to.
Decoded reference(std::string_view in, std::uint64_t limit) {
  z_stream z{};
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  Decoded d;
  int ret = Z_OK;
  std::array<unsigned char, 65536> buf;
  while (ret == Z_OK) {
    z.next_out = buf.data();
    z.avail_out = static_cast<uInt>(buf.size());
    ret = inflate(&z, Z_NO_FLUSH);
    d.out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - z.avail_out);
    if (d.out.size() > limit) break;
  }
  d.ok = ret == Z_STREAM_END && d.out.size() <= limit;
  inflateEnd(&z);
  return d;
}

std::string deflate_raw(std::string_view data, int level, int strategy) {
  return test::zlib_deflate(data, -15, level, strategy);
}

// Inputs that reach every kind of block and match: nothing, noise (stored
// blocks), text, long runs (the longest matches, distance 1), and noise
// repeated at the window's size (the farthest matches).
std::vector<std::pair<std::string, std::string>> generated_inputs() {
  std::mt19937 rng(7);
  const auto noise = [&](std::size_t n) {
    std::string out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
  };
  std::string text;
  for (int i = 0; text.size() < 300000; ++i)
    text += "const value" + std::to_string(i % 977) + " = require('./m" + std::to_string(i * 31 % 1000) + "');\n";
  const std::string block = noise(32768);
  std::string mixed;
  for (int i = 0; i < 40; ++i) mixed += i % 3 == 0 ? noise(rng() % 5000) : text.substr(rng() % 200000, rng() % 9000);
  return {{"empty", ""},
          {"noise", noise(100000)},
          {"text", text},
          {"runs", std::string(200000, '\0') + std::string(70000, 'z')},
          {"window", block + block + block},
          {"mixed", mixed}};
}

TEST(InflateDifferential, StreamsZlibMakesDecodeToTheirInput) {
  constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};
  for (const auto& [name, data] : generated_inputs()) {
    for (const int level : {0, 1, 6, 9}) {
      for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
        SCOPED_TRACE(name + " level " + std::to_string(level) + " strategy " + std::to_string(strategy));
        const std::string packed = deflate_raw(data, level, strategy);
        const Decoded mine = ours(packed, kNoLimit);
        ASSERT_TRUE(mine.ok) << mine.error;
        ASSERT_TRUE(mine.out == data);
        ASSERT_TRUE(reference(packed, kNoLimit).out == data);
      }
    }
  }
  // Handed over a byte at a time, and followed by other bytes: the source
  // is left right after the stream, whatever its pieces.
  for (const auto& [name, data] : generated_inputs()) {
    SCOPED_TRACE(name);
    const std::string packed = deflate_raw(data, 6, Z_DEFAULT_STRATEGY);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{65536}}) {
      std::string rest;
      const Decoded mine = ours(packed + "gzip trailer", kNoLimit, piece, &rest);
      ASSERT_TRUE(mine.ok) << mine.error;
      ASSERT_TRUE(mine.out == data);
      EXPECT_EQ(rest, "gzip trailer");
    }
  }
}

TEST(InflateDifferential, DamagedStreamsAreJudgedAsZlibJudgesThem) {
  std::mt19937 rng(11);
  constexpr std::uint64_t kLimit = 1 << 20;
  const auto inputs = generated_inputs();
  int valid = 0, invalid = 0;
  for (int round = 0; round < 6000; ++round) {
    const auto& [name, full] = inputs[1 + round % (inputs.size() - 1)];
    const std::string data = full.substr(rng() % (full.size() / 2), 1 + rng() % 20000);
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    std::string packed = deflate_raw(data, 1 + static_cast<int>(rng() % 9), strategies[rng() % 5]);
    // A few bit flips, a byte set at random, or a cut; the header bits of
    // the first block are hit often.
    switch (rng() % 4) {
      case 0:
      case 1:
        for (unsigned k = 0, n = 1 + rng() % 3; k < n; ++k) {
          const std::size_t at = rng() % 2 ? rng() % std::min<std::size_t>(packed.size(), 64) : rng() % packed.size();
          packed[at] = static_cast<char>(packed[at] ^ (1 << (rng() % 8)));
        }
        break;
      case 2:
        packed[rng() % packed.size()] = static_cast<char>(rng());
        break;
      default:
        packed.resize(rng() % packed.size());
    }
    const Decoded mine = ours(packed, kLimit);
    const Decoded theirs = reference(packed, kLimit);
    ASSERT_EQ(mine.ok, theirs.ok) << "round " << round << ": " << name << ", ours: " << mine.error;
    if (mine.ok) {
      ASSERT_TRUE(mine.out == theirs.out) << "round " << round;
    }
    ++(mine.ok ? valid : invalid);
  }
  // Both outcomes were reached often enough to mean something.
  EXPECT_GT(valid, 100);
  EXPECT_GT(invalid, 1000);
}

// Bits in DEFLATE's order: values from their lowest bit, Huffman codes from
// their highest.
class Bits {
 public:
  Bits& put(std::uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; ++i) bit((value >> i) & 1);
    return *this;
  }
  Bits& code(std::uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) bit((value >> i) & 1);
    return *this;
  }
  // To the next byte boundary.
  Bits& align() {
    while (used_ != 0) bit(0);
    return *this;
  }
  std::string done() {
    align();
    return out_;
  }

 private:
  void bit(unsigned b) {
    if (used_ == 0) out_.push_back('\0');
    out_.back() = static_cast<char>(out_.back() | (b << used_));
    used_ = (used_ + 1) % 8;
  }
  std::string out_;
  unsigned used_ = 0;
};

// The fixed code's literal/length symbols.
void fixed_symbol(Bits& b, unsigned s) {
  if (s < 144) {
    b.code(0x30 + s, 8);
  } else if (s < 256) {
    b.code(0x190 + s - 144, 9);
  } else if (s < 280) {
    b.code(s - 256, 7);
  } else {
    b.code(0xC0 + s - 280, 8);
  }
}

// Canonical codes of a list of lengths: {code, length} by symbol.
std::vector<std::pair<unsigned, unsigned>> canonical(const std::vector<unsigned>& lengths) {
  std::array<unsigned, 16> count{}, next{};
  for (const unsigned l : lengths) ++count[l];
  count[0] = 0;
  for (unsigned len = 1, code = 0; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<std::pair<unsigned, unsigned>> codes(lengths.size());
  for (std::size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) codes[s] = {next[lengths[s]]++, lengths[s]};
  return codes;
}

constexpr std::array<unsigned, 19> kOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A final dynamic block's header: `cl` the code-length code's lengths by
// symbol, `seq` the code lengths sent with it ({symbol, repeat bits}).
struct Dynamic {
  std::vector<unsigned> cl;
  unsigned hlit = 258;
  unsigned hdist = 1;
  std::vector<std::pair<unsigned, unsigned>> seq;
};

Bits dynamic_header(const Dynamic& d) {
  Bits b;
  b.put(1, 1).put(2, 2).put(d.hlit - 257, 5).put(d.hdist - 1, 5).put(19 - 4, 4);
  std::vector<unsigned> cl = d.cl;
  cl.resize(19);
  for (const unsigned s : kOrder) b.put(cl[s], 3);
  const auto codes = canonical(cl);
  for (const auto& [symbol, extra] : d.seq) {
    b.code(codes[symbol].first, codes[symbol].second);
    if (symbol == 16) b.put(extra, 2);
    if (symbol == 17) b.put(extra, 3);
    if (symbol == 18) b.put(extra, 7);
  }
  return b;
}

// The code-length code used below: 18 (a run of zeros), 1 and 2.
std::vector<unsigned> cl_code(unsigned l18, unsigned l1, unsigned l2, unsigned l16 = 0) {
  std::vector<unsigned> cl(19, 0);
  cl[18] = l18;
  cl[1] = l1;
  cl[2] = l2;
  cl[16] = l16;
  return cl;
}

// Streams that break one rule each, next to valid ones that differ only in
// that: each of the decoder's checks is the one that refuses its case, in
// its own words, and zlib refuses it too.
TEST(InflateDifferential, EachRuleOfTheFormatIsCheckedAsZlibChecksIt) {
  const std::string hello = "hello";
  const auto stored = [](std::uint16_t len, std::uint16_t nlen, std::string_view data) {
    Bits b;
    b.put(1, 1).put(0, 2).align();
    std::string out = b.done();
    out += static_cast<char>(len & 0xFF);
    out += static_cast<char>(len >> 8);
    out += static_cast<char>(nlen & 0xFF);
    out += static_cast<char>(nlen >> 8);
    return out + std::string(data);
  };
  const auto fixed = [](std::vector<unsigned> symbols_and_distances) {
    // Symbols; after a length symbol, the next entry is a distance code
    // (no extra bits are used below).
    Bits b;
    b.put(1, 1).put(1, 2);
    for (std::size_t i = 0; i < symbols_and_distances.size(); ++i) {
      const unsigned s = symbols_and_distances[i];
      fixed_symbol(b, s);
      if (s > 256 && s < 286 && i + 1 < symbols_and_distances.size()) b.code(symbols_and_distances[++i], 5);
    }
    return b.done();
  };
  // A valid dynamic block: literals 'a' and 'b', end-of-block and the
  // length symbol 257, two bits each; one distance code of one bit.
  const std::vector<std::pair<unsigned, unsigned>> two_literals = {{18, 86}, {2, 0}, {2, 0}, {18, 127}, {18, 8},
                                                                   {2, 0},   {2, 0}, {1, 0}};
  const auto with_data = [](Bits b) {
    // 'a', 'b', then length 3 at distance 1, then the end: canonical codes
    // 'a' 00, 'b' 01, 256 10, 257 11; distance 0.
    b.code(0, 2).code(1, 2).code(3, 2).code(0, 1).code(2, 2);
    return b.done();
  };

  const struct {
    std::string name;
    std::string stream;
    std::string error;  // empty: valid
    std::string out = {};
    std::uint64_t limit = 1 << 20;
  } cases[] = {
      {"stored", stored(5, static_cast<std::uint16_t>(~5), hello), "", hello},
      {"stored length check", stored(5, static_cast<std::uint16_t>(~5 ^ 1), hello),
       "a stored block's length does not match its check"},
      {"stored cut", stored(5, static_cast<std::uint16_t>(~5), "hel"), "the compressed data ends early"},
      {"block type 3", Bits().put(1, 1).put(3, 2).done(), "invalid block type"},
      {"fixed with a match", fixed({'a', 257, 0, 256}), "", "aaaa"},
      {"fixed distance before the start", fixed({257, 0, 256}), "a distance reaches before the start of the data"},
      {"fixed distance past what was written", fixed({'a', 'b', 257, 2, 256}),
       "a distance reaches before the start of the data"},
      {"fixed length symbol 286", fixed({'a', 286}), "invalid length code"},
      {"fixed distance code 30", fixed({'a', 257, 30, 256}), "invalid distance code"},
      {"fixed without its end", fixed({'a', 'b'}).substr(0, 1), "the compressed data ends early"},
      {"within the limit", fixed({'a', 257, 0, 256}), "", "aaaa", 4},
      {"past the limit", fixed({'a', 257, 0, 256}), "it unpacks to more than 3 bytes", "", 3},
      {"dynamic", with_data(dynamic_header({cl_code(1, 2, 2), 258, 1, two_literals})), "", "abbbb"},
      {"code-length code over-subscribed",
       with_data(dynamic_header({cl_code(1, 1, 2), 258, 1, two_literals})), "invalid code lengths"},
      {"code-length code incomplete", with_data(dynamic_header({cl_code(2, 2, 2), 258, 1, two_literals})),
       "invalid code lengths"},
      {"too many literal codes", with_data(dynamic_header({cl_code(1, 2, 2), 287, 1, two_literals})),
       "too many length or distance codes"},
      {"too many distance codes", with_data(dynamic_header({cl_code(1, 2, 2), 258, 31, two_literals})),
       "too many length or distance codes"},
      {"repeat with nothing before", with_data(dynamic_header({cl_code(2, 2, 2, 2), 258, 1, {{16, 0}}})),
       "a repeat with nothing before it"},
      {"more code lengths than codes",
       with_data(dynamic_header({cl_code(1, 2, 2), 258, 1, {{18, 127}, {18, 127}}})), "too many code lengths"},
      {"no end-of-block code",
       with_data(dynamic_header({cl_code(1, 2, 2), 258, 1, {{18, 86}, {1, 0}, {1, 0}, {18, 127}, {18, 10}, {1, 0}}})),
       "no end-of-block code"},
      {"literal code over-subscribed",
       with_data(dynamic_header({cl_code(1, 2, 2), 257, 1, {{18, 86}, {1, 0}, {1, 0}, {18, 127}, {18, 8}, {1, 0}, {1, 0}}})),
       "invalid literal or length codes"},
      {"literal code incomplete",
       with_data(dynamic_header({cl_code(1, 2, 2), 257, 1, {{18, 86}, {2, 0}, {2, 0}, {18, 127}, {18, 8}, {2, 0}, {1, 0}}})),
       "invalid literal or length codes"},
      {"distance code incomplete",
       with_data(dynamic_header({cl_code(1, 2, 2), 258, 2, {{18, 86}, {2, 0}, {2, 0}, {18, 127}, {18, 8}, {2, 0}, {2, 0}, {2, 0}, {2, 0}}})),
       "invalid distance codes"},
      // A code of one symbol leaves half its patterns unused: zlib takes it.
      {"one-symbol codes",
       [&] {
         Bits b = dynamic_header({cl_code(1, 2, 2), 257, 1, {{18, 127}, {18, 107}, {1, 0}, {1, 0}}});
         b.code(0, 1);
         return b.done();
       }(),
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded mine = ours(c.stream, c.limit);
    const Decoded theirs = reference(c.stream, c.limit);
    EXPECT_EQ(theirs.ok, c.error.empty());
    EXPECT_EQ(mine.error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(mine.out, c.out);
      EXPECT_EQ(theirs.out, c.out);
    }
  }
}

}  // namespace
}  // namespace kest
