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

// An octal number (blanks and NULs around it; a field holds too few digits
// to overflow), or the base-256 form of
// large values (a first byte of 0x80, as GNU tar and Python's tarfile read
// it); none when it is neither.
std::optional<std::uint64_t> field_number(const unsigned char* field, std::size_t size) {
  if (field[0] & 0x80) {
    // 0xFF starts a negative value; the other forms no extractor reads.
    if (field[0] != 0x80) return std::nullopt;
    std::uint64_t value = 0;
    for (std::size_t i = 1; i < size; ++i) {
      if (value >> 56) return std::nullopt;
      value = (value << 8) | field[i];
    }
    return value;
  }
  std::size_t i = 0;
  while (i < size && field[i] == ' ') ++i;
  std::uint64_t value = 0;
  bool digits = false;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
    value = value * 8 + (field[i] - '0');
    digits = true;
  }
  for (; i < size; ++i)
    if (field[i] != ' ' && field[i] != 0) return std::nullopt;
  return digits ? std::optional<std::uint64_t>(value) : std::nullopt;
}

// The tar stream, fed in pieces of any size as they are unpacked. Members
// are read as the extractors that unpack packages (npm's, Python's, GNU tar)
// read them, and where they differ, so that every member any of them
// unpacks is read: one zero block alone does not end the archive (two in a
// row do); the values of a pax header reach the next member through a GNU
// long-name header; a header's check sum may be summed in signed bytes.
// What they would read differently (two names for one member, data after a
// link or after a name that makes a file a folder), and what they unpack
// into other bytes than the archive holds (sparse files, sizes set for all
// later members at once), is refused.
class TarReader {
 public:
  explicit TarReader(ArchiveVisitor& visit) : visit_(visit) {}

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
        const std::string_view piece = bytes.substr(0, n);
        if (is_extended()) {
          extended_.append(piece);
        } else if (wanted_) {
          visit_.bytes(piece);
        }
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
      // Python's tarfile fails on an extended header with no member after
      // it; GNU tar ends the archive there.
      if (pax_pending_ || long_name_ || long_link_) {
        error_ = "an extended member header is followed by an empty block, which extractors read differently";
        return;
      }
      done_ = zero_block_;
      zero_block_ = true;
      return;
    }
    zero_block_ = false;
    // The sum of the header's bytes, the check field counted as blanks; old
    // writers summed them as signed bytes.
    const auto stored = field_number(h + 148, 8);
    std::uint64_t sum = 0;
    std::int64_t signed_sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
      const unsigned char c = (i >= 148 && i < 156) ? ' ' : h[i];
      sum += c;
      signed_sum += static_cast<signed char>(c);
    }
    if (!stored || (*stored != sum && static_cast<std::int64_t>(*stored) != signed_sum)) {
      error_ = "a member header is damaged (its checksum does not match)";
      return;
    }
    const auto size = field_number(h + 124, 12);
    if (!size) {
      error_ = "a member header gives no size";
      return;
    }
    type_ = static_cast<char>(h[156]);
    if (is_extended()) {
      take_extended_header(*size);
    } else {
      take_member_header(h, *size);
    }
    if (failed()) return;
    padding_ = (kBlock - left_ % kBlock) % kBlock;
    state_ = State::data;
    if (left_ == 0) end_member();
  }

  bool is_extended() const { return is_pax() || type_ == 'g' || type_ == 'L' || type_ == 'K'; }
  // Solaris's 'X' is read as pax's 'x' by both GNU tar and Python.
  bool is_pax() const { return type_ == 'x' || type_ == 'X'; }

  void take_extended_header(std::uint64_t size) {
    // A second header of one kind before the member: GNU tar takes the last,
    // Python's tarfile the first.
    if ((is_pax() && pax_pending_) || (type_ == 'L' && long_name_) || (type_ == 'K' && long_link_)) {
      error_ = "a member has two extended headers of one kind, which extractors choose between differently";
      return;
    }
    if (size > kExtendedHeaderLimit) {
      error_ = "an extended member header is larger than 1 MiB";
      return;
    }
    left_ = size;
    extended_.clear();
  }

  void take_member_header(const unsigned char* h, std::uint64_t size) {
    std::string name = field_text(h, 100);
    const std::string prefix = field_text(h + 345, 155);
    if (!prefix.empty()) {
      if (std::memcmp(h + 257, "ustar\0", 6) == 0) {
        name = prefix + "/" + name;
      } else if (!pax_path_ && !long_name_ && type_ != 'S') {
        // Python's tarfile puts these bytes in front of the name whatever
        // the format; GNU tar reads them as the prefix of POSIX headers only.
        error_ = name + " has a name prefix that extractors read differently (its header is not POSIX ustar)";
        return;
      }
    }
    if (pax_path_ && long_name_ && *pax_path_ != *long_name_) {
      error_ = "a member has two names (a pax path and a GNU long name), which extractors choose between "
               "differently";
      return;
    }
    member_.name = pax_path_ ? std::move(*pax_path_) : long_name_ ? std::move(*long_name_) : std::move(name);
    member_.size = pax_size_.value_or(size);
    if (global_key_) {
      error_ = member_.name + " takes its " + *global_key_ +
               " from a global extended header, which extractors apply and this reader does not";
      return;
    }
    const bool sparse = sparse_ || type_ == 'S';
    const std::string sparse_name = sparse_name_.value_or(member_.name);
    pax_pending_ = false;
    pax_path_.reset();
    pax_size_.reset();
    sparse_ = false;
    sparse_name_.reset();
    long_name_.reset();
    long_link_ = false;
    if (sparse) {
      // Extractors fill in the holes its map gives between pieces of data:
      // the file they write holds other bytes than the archive does.
      error_ = sparse_name + " is a sparse file (extractors fill in the holes its map gives), which is not read";
      return;
    }
    switch (type_) {
      case '1':  // a hard link
      case '5':
        // Extractors read no data after a folder or a hard link, whatever
        // size its header gives: the next header follows.
        member_.type = type_ == '5' ? ArchiveMember::Type::folder : ArchiveMember::Type::other;
        member_.size = 0;
        break;
      case '2':
      case '3':
      case '4':
      case '6':
        // A link, a device or a pipe: some extractors pass over the data
        // its header gives it, others read a header there.
        if (member_.size != 0) {
          error_ = member_.name + " is a link, device or pipe with data, which extractors read differently";
          return;
        }
        member_.type = ArchiveMember::Type::other;
        break;
      case '0':
      case '\0':
      case '7':
        // GNU tar makes a folder of a file whose name ends in "/" and reads
        // a header where its data is; Python's tarfile does so for the
        // oldest kind only and unpacks the others as files.
        if (member_.name.ends_with('/') && member_.size != 0) {
          error_ = member_.name + " is a file named as a folder, with data, which extractors read differently";
          return;
        }
        member_.type = ArchiveMember::Type::file;
        break;
      default:
        // The kinds that extractors unpack as files, or as folders or
        // volume labels whose data they pass over.
        member_.type = ArchiveMember::Type::file;
    }
    const bool asked = visit_.begin(member_);
    wanted_ = asked && member_.type == ArchiveMember::Type::file;
    left_ = member_.size;
  }

  void end_member() {
    if (is_pax() || type_ == 'g') {
      read_pax();
      pax_pending_ = is_pax();
    } else if (type_ == 'L') {
      long_name_ = field_text(reinterpret_cast<const unsigned char*>(extended_.data()), extended_.size());
    } else if (type_ == 'K') {
      long_link_ = true;
    } else if (wanted_) {
      visit_.end();
    }
    left_ = padding_;
    state_ = left_ == 0 ? State::header : State::padding;
  }

  // Records "LEN key=value\n". Of a member's own header, the path and size
  // keys name the next member; a global header's records hold for every
  // member after it.
  void read_pax() {
    const bool global = type_ == 'g';
    std::string_view rest = extended_;
    while (!rest.empty()) {
      const std::size_t space = rest.find(' ');
      std::size_t len = 0;
      if (space == std::string_view::npos || space == 0) {
        error_ = "an extended member header is damaged";
        return;
      }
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
        if (global) {
          read_global_record(key);
        } else if (!read_member_record(key, value)) {
          return;
        }
      }
      rest.remove_prefix(len);
    }
  }

  // GNU tar and Python's tarfile give every later member the name, size or
  // sparse map that a global header sets (a packer writes none of them; git
  // writes a comment); the next member is refused.
  void read_global_record(std::string_view key) {
    if (key == "path" || key == "size" || key.starts_with("GNU.sparse.")) global_key_ = std::string(key);
  }

  bool read_member_record(std::string_view key, std::string_view value) {
    if (key.starts_with("GNU.sparse.")) {
      sparse_ = true;
      if (key == "GNU.sparse.name") sparse_name_ = std::string(value);
      return true;
    }
    if (key != "path" && key != "size") return true;
    // An empty value takes the header's own back for GNU tar, and gives
    // Python's tarfile an empty name or a size of 0.
    if (value.empty()) {
      error_ = "an extended member header gives an empty " + std::string(key);
      return false;
    }
    if (key == "path") {
      pax_path_ = std::string(value);
      return true;
    }
    std::uint64_t size = 0;
    for (const char c : value) {
      if (c < '0' || c > '9' || size >> 58) {
        error_ = "an extended member header gives a bad size";
        return false;
      }
      size = size * 10 + static_cast<std::uint64_t>(c - '0');
    }
    pax_size_ = size;
    return true;
  }

  ArchiveVisitor& visit_;
  State state_ = State::header;
  std::array<unsigned char, kBlock> header_{};
  std::size_t header_fill_ = 0;
  bool zero_block_ = false;  // the last header block was all zeros
  char type_ = 0;
  ArchiveMember member_;
  bool wanted_ = false;
  std::uint64_t left_ = 0;
  std::uint64_t padding_ = 0;
  std::string extended_;  // the data of an extended header, at most 1 MiB
  // What the extended headers read so far give the next member.
  bool pax_pending_ = false;
  std::optional<std::string> pax_path_;
  std::optional<std::uint64_t> pax_size_;
  bool sparse_ = false;
  std::optional<std::string> sparse_name_;
  std::optional<std::string> long_name_;
  bool long_link_ = false;
  // A record of a global header that would change every member after it.
  std::optional<std::string> global_key_;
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

Result<void> archive_read_tar_gz(std::istream& in, std::string_view name, ArchiveVisitor& visit,
                                 std::uint64_t unpacked_limit) {
  const auto damaged = [&](std::string_view reason) {
    return StepError(ErrorCode::E_IO, "cannot read " + std::string(name) + ": " + std::string(reason));
  };
  ByteSource source([&in](unsigned char* buf, std::size_t cap) {
    in.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(cap));
    return static_cast<std::size_t>(in.gcount());
  });
  TarReader tar(visit);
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
    if (auto error = inflate_stream(source, sink, unpacked_limit, unpacked)) return damaged(*error);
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
