// zip archives (PKWARE's APPNOTE), the form of a Python wheel: the central
// directory at the end names the members; each is stored or deflated.

#include <istream>
#include <vector>

#include "archive/archive.hpp"
#include "archive/inflate.hpp"

namespace kest {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064B50;
constexpr std::uint32_t kEnd64Signature = 0x06064B50;
constexpr std::uint32_t kEntrySignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::size_t kEndBytes = 22;
constexpr std::size_t kMaxComment = 65535;
// The directory of any package fits in this; more is not one.
constexpr std::uint64_t kDirectoryLimit = 64u << 20;

std::uint64_t le(const unsigned char* p, unsigned bytes) {
  std::uint64_t v = 0;
  for (unsigned i = bytes; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

struct Entry {
  std::string name;
  ArchiveMember::Type type = ArchiveMember::Type::file;
  unsigned flags = 0;
  unsigned method = 0;
  std::uint32_t crc = 0;
  std::uint64_t packed = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

class ZipReader {
 public:
  ZipReader(std::istream& in, std::string_view name, std::size_t limit, const ArchiveVisitor& visit)
      : in_(in), name_(name), limit_(limit), visit_(visit) {}

  Result<void> run() {
    in_.seekg(0, std::ios::end);
    const std::streamoff end = in_.tellg();
    if (end < static_cast<std::streamoff>(kEndBytes)) return damaged("it is not a zip archive");
    file_size_ = static_cast<std::uint64_t>(end);
    KEST_TRY_LET(entries, directory());
    for (const Entry& entry : *entries) KEST_TRY(member(entry));
    return {};
  }

 private:
  StepError damaged(std::string_view reason) const {
    return StepError(ErrorCode::E_IO, "cannot read " + std::string(name_) + ": " + std::string(reason));
  }

  bool read_at(std::uint64_t at, unsigned char* out, std::size_t n) {
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(at));
    in_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(in_.gcount()) == n;
  }

  Result<std::vector<Entry>> directory() {
    // The end record is last, after a comment of at most 64 KiB.
    const std::uint64_t tail = std::min<std::uint64_t>(file_size_, kEndBytes + kMaxComment);
    std::vector<unsigned char> buf(tail);
    if (!read_at(file_size_ - tail, buf.data(), buf.size())) return damaged("it cannot be read");
    std::size_t at = tail - kEndBytes + 1;
    do {
      --at;
    } while (at > 0 && le(buf.data() + at, 4) != kEndSignature);
    if (le(buf.data() + at, 4) != kEndSignature) return damaged("it is not a zip archive");
    const unsigned char* end = buf.data() + at;
    if (le(end + 4, 2) != 0 || le(end + 6, 2) != 0) return damaged("it spans several disks");
    std::uint64_t count = le(end + 10, 2);
    std::uint64_t dir_size = le(end + 12, 4);
    std::uint64_t dir_offset = le(end + 16, 4);
    if (count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) {
      // zip64: a locator right before the end record points at the larger one.
      const std::uint64_t end_at = file_size_ - tail + at;
      unsigned char locator[20], end64[56];
      if (end_at < sizeof locator || !read_at(end_at - sizeof locator, locator, sizeof locator) ||
          le(locator, 4) != kEnd64LocatorSignature || !read_at(le(locator + 8, 8), end64, sizeof end64) ||
          le(end64, 4) != kEnd64Signature)
        return damaged("its zip64 end record is missing");
      count = le(end64 + 32, 8);
      dir_size = le(end64 + 40, 8);
      dir_offset = le(end64 + 48, 8);
    }
    if (dir_size > kDirectoryLimit || dir_offset > file_size_ || dir_size > file_size_ - dir_offset)
      return damaged("its directory is out of bounds");
    std::vector<unsigned char> dir(static_cast<std::size_t>(dir_size));
    if (!read_at(dir_offset, dir.data(), dir.size())) return damaged("its directory cannot be read");

    std::vector<Entry> entries;
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      if (dir.size() - pos < 46 || le(&dir[pos], 4) != kEntrySignature) return damaged("its directory is damaged");
      const unsigned char* e = &dir[pos];
      const std::size_t name_len = le(e + 28, 2), extra_len = le(e + 30, 2), comment_len = le(e + 32, 2);
      if (dir.size() - pos - 46 < name_len + extra_len + comment_len) return damaged("its directory is damaged");
      Entry entry;
      entry.flags = static_cast<unsigned>(le(e + 8, 2));
      entry.method = static_cast<unsigned>(le(e + 10, 2));
      entry.crc = static_cast<std::uint32_t>(le(e + 16, 4));
      entry.packed = le(e + 20, 4);
      entry.size = le(e + 24, 4);
      entry.offset = le(e + 42, 4);
      entry.name.assign(reinterpret_cast<const char*>(e + 46), name_len);
      // Larger values are in the zip64 extra field, in this order.
      const unsigned char* extra = e + 46 + name_len;
      for (std::size_t x = 0; x + 4 <= extra_len;) {
        const std::size_t id = le(extra + x, 2), len = le(extra + x + 2, 2);
        if (x + 4 + len > extra_len) break;
        if (id == 1) {
          std::size_t v = x + 4;
          for (std::uint64_t* field : {&entry.size, &entry.packed, &entry.offset}) {
            if (*field != 0xFFFFFFFF) continue;
            if (v + 8 > x + 4 + len) return damaged("its zip64 sizes are damaged");
            *field = le(extra + v, 8);
            v += 8;
          }
        }
        x += 4 + len;
      }
      const unsigned host = static_cast<unsigned>(le(e + 5, 1));
      const std::uint32_t mode = static_cast<std::uint32_t>(le(e + 38, 4) >> 16);
      if (!entry.name.empty() && entry.name.back() == '/') {
        entry.type = ArchiveMember::Type::folder;
      } else if (host == 3 && (mode & 0170000) != 0 && (mode & 0170000) != 0100000) {
        // A Unix link or device, as its mode says.
        entry.type = (mode & 0170000) == 0040000 ? ArchiveMember::Type::folder : ArchiveMember::Type::other;
      }
      entries.push_back(std::move(entry));
      pos += 46 + name_len + extra_len + comment_len;
    }
    return entries;
  }

  Result<void> member(const Entry& entry) {
    ArchiveMember m{entry.name, entry.type, entry.size, std::nullopt};
    if (entry.type != ArchiveMember::Type::file || entry.size > limit_) {
      visit_(m);
      return {};
    }
    if (entry.flags & 1) return damaged(entry.name + " is encrypted");
    if (entry.method != 0 && entry.method != 8)
      return damaged(entry.name + " is compressed with method " + std::to_string(entry.method));
    unsigned char local[30];
    if (!read_at(entry.offset, local, sizeof local) || le(local, 4) != kLocalSignature)
      return damaged("the header of " + entry.name + " is missing");
    const std::uint64_t data_at = entry.offset + 30 + le(local + 26, 2) + le(local + 28, 2);
    if (data_at > file_size_ || entry.packed > file_size_ - data_at) return damaged(entry.name + " is out of bounds");
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(data_at));
    std::uint64_t left = entry.packed;
    ByteSource source([&](unsigned char* buf, std::size_t cap) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(cap, left));
      in_.read(reinterpret_cast<char*>(buf), static_cast<std::streamsize>(n));
      const auto got = static_cast<std::size_t>(in_.gcount());
      left -= got;
      return got;
    });
    content_.clear();
    if (entry.method == 0) {
      content_.resize(static_cast<std::size_t>(entry.packed));
      if (source.take(reinterpret_cast<unsigned char*>(content_.data()), content_.size()) != content_.size())
        return damaged(entry.name + " ends early");
    } else {
      const ByteSink sink = [&](std::string_view bytes) {
        content_.append(bytes);
        return true;
      };
      if (auto error = inflate_stream(source, sink, entry.size)) return damaged(entry.name + ": " + *error);
    }
    if (content_.size() != entry.size || crc32_update(0, content_) != entry.crc)
      return damaged(entry.name + " does not match its size or check sum");
    m.content = std::string_view(content_);
    visit_(m);
    return {};
  }

  std::istream& in_;
  std::string_view name_;
  std::size_t limit_;
  const ArchiveVisitor& visit_;
  std::uint64_t file_size_ = 0;
  std::string content_;
};

}  // namespace

Result<void> archive_read_zip(std::istream& in, std::string_view name, std::size_t limit,
                              const ArchiveVisitor& visit) {
  return ZipReader(in, name, limit, visit).run();
}

}  // namespace kest
