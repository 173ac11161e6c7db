// gzip-compressed tar archives (RFC 1952 around POSIX ustar, with the pax
// and GNU long-name extensions that npm and Python's packers write).

#include <algorithm>
#include <array>
#include <cstring>
#include <istream>

#include "archive/archive.hpp"
#include "archive/inflate.hpp"

namespace kest {

namespace {

constexpr std::size_t kBlock = 512;
// The extended headers that name a member are small; more is not a package.
constexpr std::size_t kExtendedHeaderLimit = 1 << 20;

// The text of a NUL-terminated header field.
std::string field_text(const unsigned char* field, std::size_t size) {
  std::size_t n = 0;
  while (n < size && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

// An octal number (blanks and NULs around it), or the base-256 form of
// large values; none when it is neither.
std::optional<std::uint64_t> field_number(const unsigned char* field, std::size_t size) {
  if (field[0] & 0x80) {
    std::uint64_t value = field[0] & 0x3F;
    for (std::size_t i = 1; i < size; ++i) {
      if (value >> 55) return std::nullopt;
      value = (value << 8) | field[i];
    }
    return value;
  }
  std::size_t i = 0;
  while (i < size && field[i] == ' ') ++i;
  std::uint64_t value = 0;
  bool digits = false;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (value >> 60) return std::nullopt;
    value = value * 8 + (field[i] - '0');
    digits = true;
  }
  for (; i < size; ++i)
    if (field[i] != ' ' && field[i] != 0) return std::nullopt;
  return digits ? std::optional<std::uint64_t>(value) : std::nullopt;
}

// The tar stream, fed in pieces of any size as they are unpacked.
class TarReader {
 public:
  TarReader(std::size_t limit, const ArchiveVisitor& visit) : limit_(limit), visit_(visit) {}

  // Takes the next bytes; what follows the end marker is passed over.
  void feed(std::string_view bytes) {
    while (!bytes.empty() && !done_ && !failed()) {
      if (state_ == State::header) {
        const std::size_t n = std::min(bytes.size(), kBlock - header_fill_);
        std::memcpy(header_.data() + header_fill_, bytes.data(), n);
        header_fill_ += n;
        bytes.remove_prefix(n);
        if (header_fill_ == kBlock) {
          header_fill_ = 0;
          take_header();
        }
      } else if (state_ == State::data) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), left_));
        if (keep_) data_.append(bytes.substr(0, n));
        left_ -= n;
        bytes.remove_prefix(n);
        if (left_ == 0) end_member();
      } else {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), left_));
        left_ -= n;
        bytes.remove_prefix(n);
        if (left_ == 0) state_ = State::header;
      }
    }
  }

  bool done() const { return done_; }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // Between two members: an archive that ends here lacks only its end marker.
  bool between_members() const { return state_ == State::header && header_fill_ == 0; }

 private:
  enum class State { header, data, padding };

  void take_header() {
    const unsigned char* h = header_.data();
    if (std::all_of(header_.begin(), header_.end(), [](unsigned char c) { return c == 0; })) {
      done_ = true;
      return;
    }
    const auto stored = field_number(h + 148, 8);
    unsigned sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
    if (!stored || *stored != sum) {
      error_ = "a member header is damaged (its checksum does not match)";
      return;
    }
    const auto size = field_number(h + 124, 12);
    if (!size) {
      error_ = "a member header gives no size";
      return;
    }
    type_ = static_cast<char>(h[156]);
    std::string name = field_text(h, 100);
    if (std::memcmp(h + 257, "ustar\0", 6) == 0) {
      const std::string prefix = field_text(h + 345, 155);
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    member_.name = next_name_ ? std::move(*next_name_) : std::move(name);
    member_.size = next_size_.value_or(*size);
    next_name_.reset();
    next_size_.reset();
    left_ = is_extended() ? *size : member_.size;
    if (is_extended() && left_ > kExtendedHeaderLimit) {
      error_ = "an extended member header is larger than 1 MiB";
      return;
    }
    switch (type_) {
      case '0':
      case '\0':
      case '7':
        member_.type = ArchiveMember::Type::file;
        break;
      case '5':
        member_.type = ArchiveMember::Type::folder;
        break;
      default:
        member_.type = ArchiveMember::Type::other;
    }
    keep_ = is_extended() || (member_.type == ArchiveMember::Type::file && member_.size <= limit_);
    data_.clear();
    padding_ = (kBlock - left_ % kBlock) % kBlock;
    state_ = State::data;
    if (left_ == 0) end_member();
  }

  bool is_extended() const { return type_ == 'x' || type_ == 'g' || type_ == 'L' || type_ == 'K'; }

  void end_member() {
    if (type_ == 'x') {
      read_pax();
    } else if (type_ == 'L') {
      next_name_ = field_text(reinterpret_cast<const unsigned char*>(data_.data()), data_.size());
    } else if (!is_extended()) {
      member_.content.reset();
      if (keep_) member_.content = std::string_view(data_);
      visit_(member_);
    }
    left_ = padding_;
    state_ = left_ == 0 ? State::header : State::padding;
  }

  // Records "LEN key=value\n"; the path and size keys name the next member.
  void read_pax() {
    std::string_view rest = data_;
    while (!rest.empty()) {
      const std::size_t space = rest.find(' ');
      std::size_t len = 0;
      if (space == std::string_view::npos || space == 0) break;
      for (std::size_t i = 0; i < space; ++i) {
        if (rest[i] < '0' || rest[i] > '9' || len > kExtendedHeaderLimit) {
          error_ = "an extended member header is damaged";
          return;
        }
        len = len * 10 + static_cast<std::size_t>(rest[i] - '0');
      }
      if (len <= space + 1 || len > rest.size() || rest[len - 1] != '\n') {
        error_ = "an extended member header is damaged";
        return;
      }
      const std::string_view record = rest.substr(space + 1, len - space - 2);
      const std::size_t eq = record.find('=');
      if (eq != std::string_view::npos) {
        const std::string_view key = record.substr(0, eq);
        const std::string_view value = record.substr(eq + 1);
        if (key == "path") next_name_ = std::string(value);
        if (key == "size") {
          std::uint64_t size = 0;
          for (const char c : value) {
            if (c < '0' || c > '9' || size >> 58) {
              error_ = "an extended member header gives a bad size";
              return;
            }
            size = size * 10 + static_cast<std::uint64_t>(c - '0');
          }
          next_size_ = size;
        }
      }
      rest.remove_prefix(len);
    }
  }

  std::size_t limit_;
  const ArchiveVisitor& visit_;
  State state_ = State::header;
  std::array<unsigned char, kBlock> header_{};
  std::size_t header_fill_ = 0;
  char type_ = 0;
  ArchiveMember member_;
  std::uint64_t left_ = 0;
  std::uint64_t padding_ = 0;
  bool keep_ = false;
  std::string data_;
  std::optional<std::string> next_name_;
  std::optional<std::uint64_t> next_size_;
  bool done_ = false;
  std::string error_;
};

std::uint32_t little_endian(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Skips a gzip member's header (after its first two bytes); false when it
// is not one this reader knows.
bool skip_gzip_header(ByteSource& source) {
  unsigned char fixed[8];
  if (source.take(fixed, sizeof fixed) != sizeof fixed || fixed[0] != 8) return false;
  const unsigned flags = fixed[1];
  if (flags & 0xE0) return false;
  if (flags & 4) {  // FEXTRA
    unsigned char len[2];
    if (source.take(len, 2) != 2) return false;
    for (unsigned n = len[0] | (len[1] << 8); n > 0; --n)
      if (!source.next()) return false;
  }
  for (const unsigned bit : {8u, 16u}) {  // FNAME, FCOMMENT: NUL-terminated
    if (!(flags & bit)) continue;
    for (;;) {
      const auto c = source.next();
      if (!c) return false;
      if (*c == 0) break;
    }
  }
  if (flags & 2) {  // FHCRC
    unsigned char crc[2];
    if (source.take(crc, 2) != 2) return false;
  }
  return true;
}

}  // namespace

Result<void> archive_read_tar_gz(std::istream& in, std::string_view name, std::size_t limit,
                                 const ArchiveVisitor& visit) {
  const auto damaged = [&](std::string_view reason) {
    return StepError(ErrorCode::E_IO, "cannot read " + std::string(name) + ": " + std::string(reason));
  };
  ByteSource source([&in](unsigned char* buf, std::size_t cap) {
    in.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(cap));
    return static_cast<std::size_t>(in.gcount());
  });
  TarReader tar(limit, visit);
  std::uint64_t unpacked = 0;
  // A gzip file may hold several members, one after the other.
  for (bool first = true;; first = false) {
    const auto b1 = source.next();
    const auto b2 = b1 ? source.next() : std::nullopt;
    if (!b1 || !b2 || *b1 != 0x1F || *b2 != 0x8B) {
      if (first) return damaged("it is not gzip-compressed");
      break;  // what follows the last member is not read, as gzip does
    }
    if (!skip_gzip_header(source)) return damaged("its gzip header is damaged");
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    // After the end marker the rest is padding, still unpacked so that the
    // check sum covers the whole member.
    const ByteSink sink = [&](std::string_view bytes) {
      crc = crc32_update(crc, bytes);
      size += bytes.size();
      tar.feed(bytes);
      return !tar.failed();
    };
    if (auto error = inflate_stream(source, sink, kArchiveUnpackedLimit - unpacked)) return damaged(*error);
    if (tar.failed()) return damaged(tar.error());
    unsigned char trailer[8];
    if (source.take(trailer, sizeof trailer) != sizeof trailer) return damaged("the compressed data ends early");
    if (little_endian(trailer) != crc || little_endian(trailer + 4) != static_cast<std::uint32_t>(size))
      return damaged("its content does not match its check sum");
    unpacked += size;
  }
  if (!tar.done() && !tar.between_members()) return damaged("it ends inside a member");
  return {};
}

}  // namespace kest
