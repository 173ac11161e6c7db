#include "archive/inflate.hpp"

#include <array>
#include <cstring>
#include <vector>

namespace kest {

namespace {

// Codes up to this many bits are decoded with one table look-up; longer
// ones (rare) bit by bit.
constexpr unsigned kFastBits = 10;
constexpr unsigned kMaxBits = 15;

// A canonical Huffman code: how many codes each length has, the symbols in
// code order, and the look-up table of the short codes.
struct Huffman {
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::array<std::uint16_t, 320> symbol{};
  std::array<std::uint16_t, 1u << kFastBits> fast{};  // (symbol << 4) | length; 0: longer or unused
  unsigned longest = 0;  // the longest code's length
};

unsigned reverse_bits(unsigned code, unsigned length) {
  unsigned out = 0;
  for (unsigned i = 0; i < length; ++i, code >>= 1) out = (out << 1) | (code & 1);
  return out;
}

// Whether a code that leaves some bit patterns unused may be sent, as zlib
// (which the packers' readers use) allows it: only a code of one symbol (a
// block of end-of-block and literals of one value, or of distances of one
// value).
enum class Incomplete { one_symbol, refused };

// False for lengths that describe more codes than the bits allow, or an
// incomplete code that `incomplete` refuses. A code with no symbol at all
// is accepted: reading any symbol of it fails.
bool build(Huffman& h, const std::uint8_t* lengths, unsigned n, Incomplete incomplete) {
  h.count.fill(0);
  h.fast.fill(0);
  h.longest = 0;
  for (unsigned s = 0; s < n; ++s) ++h.count[lengths[s]];
  if (h.count[0] == n) return true;
  int left = 1;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= h.count[len];
    if (left < 0) return false;
    if (h.count[len] != 0) h.longest = len;
  }
  if (left > 0 && (incomplete == Incomplete::refused || h.longest != 1)) return false;
  std::array<std::uint16_t, kMaxBits + 2> offset{};
  for (unsigned len = 1; len < kMaxBits; ++len) offset[len + 1] = static_cast<std::uint16_t>(offset[len] + h.count[len]);
  for (unsigned s = 0; s < n; ++s)
    if (lengths[s] != 0) h.symbol[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
  // Codes are given in order of length, then of symbol; DEFLATE sends their
  // bits from the highest down, so the table is indexed by reversed codes.
  unsigned code = 0;
  unsigned index = 0;
  for (unsigned len = 1; len <= kFastBits; ++len) {
    for (unsigned k = 0; k < h.count[len]; ++k, ++code, ++index) {
      const auto entry = static_cast<std::uint16_t>((h.symbol[index] << 4) | len);
      for (unsigned r = reverse_bits(code, len); r < (1u << kFastBits); r += 1u << len) h.fast[r] = entry;
    }
    code <<= 1;
  }
  return true;
}

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                     33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr std::size_t kWindow = 32768;
// Decoded bytes are handed on in pieces of at least this size.
constexpr std::size_t kFlushAt = 3 * kWindow;

class Decoder {
 public:
  Decoder(ByteSource& source, const ByteSink& sink, std::uint64_t limit, std::uint64_t already)
      : source_(source), sink_(sink), limit_(limit), total_(already), out_(kFlushAt + 2 * kWindow) {}

  std::optional<std::string> run() {
    bool last = false;
    while (!last) {
      std::uint32_t header = 0;
      if (!bits(3, header)) return truncated();
      last = header & 1;
      switch (header >> 1) {
        case 0:
          if (auto error = stored()) return error;
          break;
        case 1:
          if (auto error = codes(fixed_literals(), fixed_distances())) return error;
          break;
        case 2:
          if (auto error = dynamic()) return error;
          break;
        default:
          return std::string("invalid block type");
      }
      if (stopped_) return std::nullopt;
    }
    // Whole bytes read ahead belong to what follows the stream.
    source_.unread(count_ / 8);
    if (!flush(0)) return std::nullopt;
    return std::nullopt;
  }

 private:
  static std::optional<std::string> truncated() { return std::string("the compressed data ends early"); }

  bool bits(unsigned n, std::uint32_t& value) {
    while (count_ < n) {
      const auto byte = source_.next();
      if (!byte) return false;
      buffer_ |= static_cast<std::uint64_t>(*byte) << count_;
      count_ += 8;
    }
    value = static_cast<std::uint32_t>(buffer_ & ((std::uint64_t{1} << n) - 1));
    buffer_ >>= n;
    count_ -= n;
    return true;
  }

  // The next symbol of `h`; kLacking for a code it lacks, kEnded at the end
  // of the input.
  static constexpr int kLacking = -1;
  static constexpr int kEnded = -2;
  int decode(const Huffman& h) {
    while (count_ < kFastBits) {
      const auto byte = source_.next();
      if (!byte) break;
      buffer_ |= static_cast<std::uint64_t>(*byte) << count_;
      count_ += 8;
    }
    if (count_ >= kFastBits) {
      const std::uint16_t entry = h.fast[buffer_ & ((1u << kFastBits) - 1)];
      if (entry != 0) {
        buffer_ >>= entry & 15;
        count_ -= entry & 15;
        return entry >> 4;
      }
    }
    // Bit by bit, for long codes and near the end of the input.
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= h.longest; ++len) {
      std::uint32_t bit = 0;
      if (!bits(1, bit)) return kEnded;
      code |= static_cast<int>(bit);
      const int n = h.count[len];
      if (code - n < first) return h.symbol[static_cast<std::size_t>(index + (code - first))];
      index += n;
      first += n;
      first <<= 1;
      code <<= 1;
    }
    return kLacking;
  }

  // Hands on all but the last `keep` bytes; false when the sink stopped.
  bool flush(std::size_t keep) {
    if (size_ <= keep) return true;
    const std::size_t n = size_ - keep;
    if (!sink_(std::string_view(reinterpret_cast<const char*>(out_.data()), n))) {
      stopped_ = true;
      return false;
    }
    std::memmove(out_.data(), out_.data() + n, keep);
    size_ = keep;
    return true;
  }

  std::optional<std::string> put(unsigned char byte) {
    if (++total_ > limit_) return too_much();
    out_[size_++] = byte;
    if (size_ >= kFlushAt + kWindow) flush(kWindow);
    return std::nullopt;
  }

  std::optional<std::string> too_much() const {
    return "it unpacks to more than " + std::to_string(limit_) + " bytes";
  }

  std::optional<std::string> stored() {
    // The rest of the current byte is padding.
    buffer_ >>= count_ % 8;
    count_ -= count_ % 8;
    std::uint32_t len = 0, nlen = 0;
    if (!bits(16, len) || !bits(16, nlen)) return truncated();
    if (len != (~nlen & 0xFFFF)) return std::string("a stored block's length does not match its check");
    for (std::uint32_t i = 0; i < len && !stopped_; ++i) {
      std::uint32_t byte = 0;
      if (!bits(8, byte)) return truncated();
      if (auto error = put(static_cast<unsigned char>(byte))) return error;
    }
    return std::nullopt;
  }

  std::optional<std::string> codes(const Huffman& literals, const Huffman& distances) {
    while (!stopped_) {
      const int symbol = decode(literals);
      if (symbol == kEnded) return truncated();
      if (symbol < 0) return std::string("invalid literal or length code");
      if (symbol < 256) {
        if (auto error = put(static_cast<unsigned char>(symbol))) return error;
        continue;
      }
      if (symbol == 256) return std::nullopt;
      const int l = symbol - 257;
      if (l >= 29) return std::string("invalid length code");
      std::uint32_t extra = 0;
      if (!bits(kLengthExtra[l], extra)) return truncated();
      const std::uint32_t length = kLengthBase[l] + extra;
      const int d = decode(distances);
      if (d == kEnded) return truncated();
      if (d < 0 || d >= 30) return std::string("invalid distance code");
      if (!bits(kDistExtra[d], extra)) return truncated();
      const std::size_t distance = kDistBase[d] + extra;
      if (distance > size_) return std::string("a distance reaches before the start of the data");
      for (std::uint32_t i = 0; i < length; ++i) {
        if (auto error = put(out_[size_ - distance])) return error;
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> dynamic() {
    std::uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!bits(5, hlit) || !bits(5, hdist) || !bits(4, hclen)) return truncated();
    hlit += 257;
    hdist += 1;
    hclen += 4;
    if (hlit > 286 || hdist > 30) return std::string("too many length or distance codes");
    std::array<std::uint8_t, 19> code_lengths{};
    for (std::uint32_t i = 0; i < hclen; ++i) {
      std::uint32_t len = 0;
      if (!bits(3, len)) return truncated();
      code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(len);
    }
    Huffman lengths_code;
    if (!build(lengths_code, code_lengths.data(), 19, Incomplete::refused))
      return std::string("invalid code lengths");
    std::array<std::uint8_t, 316> lengths{};
    for (std::uint32_t i = 0; i < hlit + hdist;) {
      const int symbol = decode(lengths_code);
      if (symbol == kEnded) return truncated();
      if (symbol < 0) return std::string("invalid code length code");
      if (symbol < 16) {
        lengths[i++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t value = 0;
      std::uint32_t repeat = 0;
      if (symbol == 16) {
        if (i == 0) return std::string("a repeat with nothing before it");
        value = lengths[i - 1];
        if (!bits(2, repeat)) return truncated();
        repeat += 3;
      } else if (symbol == 17) {
        if (!bits(3, repeat)) return truncated();
        repeat += 3;
      } else {
        if (!bits(7, repeat)) return truncated();
        repeat += 11;
      }
      if (i + repeat > hlit + hdist) return std::string("too many code lengths");
      while (repeat-- > 0) lengths[i++] = value;
    }
    if (lengths[256] == 0) return std::string("no end-of-block code");
    Huffman literals, distances;
    if (!build(literals, lengths.data(), hlit, Incomplete::one_symbol))
      return std::string("invalid literal or length codes");
    if (!build(distances, lengths.data() + hlit, hdist, Incomplete::one_symbol))
      return std::string("invalid distance codes");
    return codes(literals, distances);
  }

  static const Huffman& fixed_literals() {
    static const Huffman h = [] {
      std::array<std::uint8_t, 288> lengths{};
      for (unsigned s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
      Huffman out;
      build(out, lengths.data(), 288, Incomplete::refused);
      return out;
    }();
    return h;
  }

  static const Huffman& fixed_distances() {
    // All 32 five-bit codes: the last two are sent, and refused as
    // distances, not as codes.
    static const Huffman h = [] {
      std::array<std::uint8_t, 32> lengths{};
      lengths.fill(5);
      Huffman out;
      build(out, lengths.data(), 32, Incomplete::refused);
      return out;
    }();
    return h;
  }

  ByteSource& source_;
  const ByteSink& sink_;
  std::uint64_t limit_;
  std::uint64_t total_;
  std::uint64_t buffer_ = 0;
  unsigned count_ = 0;
  std::vector<unsigned char> out_;
  std::size_t size_ = 0;
  bool stopped_ = false;
};

std::array<std::uint32_t, 256> crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

}  // namespace

bool ByteSource::refill() {
  // The last bytes stay in front, so that a few read too far can be given back.
  constexpr std::size_t kKeep = 8;
  const std::size_t keep = std::min(len_, kKeep);
  std::memmove(buf_, buf_ + len_ - keep, keep);
  const std::size_t got = read_(buf_ + keep, sizeof buf_ - keep);
  pos_ = keep;
  len_ = keep + got;
  return got > 0;
}

std::size_t ByteSource::take(unsigned char* out, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (pos_ == len_ && !refill()) break;
    const std::size_t k = std::min(n - done, len_ - pos_);
    std::memcpy(out + done, buf_ + pos_, k);
    pos_ += k;
    done += k;
  }
  return done;
}

std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes) {
  static const auto table = crc_table();
  crc = ~crc;
  for (const char c : bytes) crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::optional<std::string> inflate_stream(ByteSource& source, const ByteSink& sink, std::uint64_t limit,
                                          std::uint64_t already) {
  return Decoder(source, sink, limit, already).run();
}

}  // namespace kest
