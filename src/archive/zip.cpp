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
// How far before the end record a comment may reach, as Python's zipfile
// looks for the record.
constexpr std::size_t kCommentSearch = std::size_t{1} << 16;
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

// Read as the extractors that install wheels read a zip: the central
// directory entry by entry through its whole size (the end record's count
// is not trusted), a member's kind by its name alone, and the offsets
// shifted by whatever data sits in front of the archive proper.
class ZipReader {
 public:
  ZipReader(std::istream& in, std::string_view name, ArchiveVisitor& visit, std::uint64_t unpacked_limit)
      : in_(in), name_(name), visit_(visit), limit_(unpacked_limit) {}

  Result<void> run() {
    in_.seekg(0, std::ios::end);
    const std::streamoff end = in_.tellg();
    if (end < static_cast<std::streamoff>(kEndBytes)) return damaged("it is not a zip archive");
    file_size_ = static_cast<std::uint64_t>(end);
    KEST_TRY_LET(dir, directory());
    std::size_t pos = 0;
    while (pos < dir->size()) {
      KEST_TRY_LET(entry, next_entry(*dir, pos));
      KEST_TRY(member(*entry));
    }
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

  // The central directory's bytes; sets `shift_`. Found as Python's zipfile
  // (which installs wheels) finds it.
  Result<std::vector<unsigned char>> directory() {
    // The end record is last, after a comment of at most 64 KiB: right at the
    // end when there is no comment, else the last signature there.
    const std::uint64_t tail = std::min<std::uint64_t>(file_size_, kEndBytes + kCommentSearch);
    std::vector<unsigned char> buf(tail);
    if (!read_at(file_size_ - tail, buf.data(), buf.size())) return damaged("it cannot be read");
    std::size_t at = tail - kEndBytes;
    if (le(buf.data() + at, 4) != kEndSignature || le(buf.data() + tail - 2, 2) != 0) {
      at = tail - 4;
      while (at > 0 && le(buf.data() + at, 4) != kEndSignature) --at;
      if (le(buf.data() + at, 4) != kEndSignature || tail - at < kEndBytes) return damaged("it is not a zip archive");
    }
    const unsigned char* end = buf.data() + at;
    if (le(end + 4, 2) != 0 || le(end + 6, 2) != 0) return damaged("it spans several disks");
    std::uint64_t dir_size = le(end + 12, 4);
    std::uint64_t dir_offset = le(end + 16, 4);
    // Where the directory ends in this file: right before the end record, or
    // before the zip64 end record when a locator lies right before the end
    // record; the zip64 record is read right before the locator, whatever
    // the locator says, and whatever the end record's own values are.
    std::uint64_t dir_end = file_size_ - tail + at;
    unsigned char locator[20], end64[56];
    if (dir_end >= sizeof locator && read_at(dir_end - sizeof locator, locator, sizeof locator) &&
        le(locator, 4) == kEnd64LocatorSignature) {
      if (le(locator + 4, 4) != 0 || le(locator + 16, 4) > 1) return damaged("it spans several disks");
      if (dir_end < sizeof locator + sizeof end64) return damaged("it is not a zip archive");
      const std::uint64_t end64_at = dir_end - sizeof locator - sizeof end64;
      if (read_at(end64_at, end64, sizeof end64) && le(end64, 4) == kEnd64Signature) {
        dir_size = le(end64 + 40, 8);
        dir_offset = le(end64 + 48, 8);
        dir_end = end64_at;
      }
    }
    if (dir_size > kDirectoryLimit || dir_size > dir_end || dir_offset > dir_end - dir_size)
      return damaged("its directory is out of bounds");
    shift_ = dir_end - dir_size - dir_offset;
    std::vector<unsigned char> dir(static_cast<std::size_t>(dir_size));
    if (!read_at(dir_offset + shift_, dir.data(), dir.size())) return damaged("its directory cannot be read");
    return dir;
  }

  // The directory entry at `pos`; `pos` moves past it.
  Result<Entry> next_entry(const std::vector<unsigned char>& dir, std::size_t& pos) {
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
      if (x + 4 + len > extra_len) return damaged("its directory is damaged");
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
    if (!entry.name.empty() && entry.name.back() == '/') entry.type = ArchiveMember::Type::folder;
    pos += 46 + name_len + extra_len + comment_len;
    return entry;
  }

  Result<void> member(const Entry& entry) {
    const ArchiveMember m{entry.name, entry.type, entry.size};
    if (!visit_.begin(m) || entry.type != ArchiveMember::Type::file) return {};
    if (entry.flags & 1) return damaged(entry.name + " is encrypted");
    if (entry.method != 0 && entry.method != 8)
      return damaged(entry.name + " is compressed with method " + std::to_string(entry.method));
    // What the archive has left to unpack bounds the member before a byte of
    // it is read; the decoder then holds it to its size.
    if (entry.size > limit_ - unpacked_) return damaged("it unpacks to more than " + std::to_string(limit_) + " bytes");
    if (entry.method == 0 && entry.packed != entry.size)
      return damaged(entry.name + " does not match its size or check sum");
    unsigned char local[30];
    if (entry.offset > file_size_ - shift_ || !read_at(entry.offset + shift_, local, sizeof local) ||
        le(local, 4) != kLocalSignature)
      return damaged("the header of " + entry.name + " is missing");
    // Python's zipfile refuses a member whose own header names another file;
    // readers that go through the local headers alone would take that name.
    const std::size_t local_name_len = le(local + 26, 2);
    std::string local_name(local_name_len, '\0');
    if (local_name_len != entry.name.size() ||
        !read_at(entry.offset + shift_ + 30, reinterpret_cast<unsigned char*>(local_name.data()), local_name_len) ||
        local_name != entry.name)
      return damaged("the header of " + entry.name + " gives another name");
    const std::uint64_t data_at = entry.offset + shift_ + 30 + local_name_len + le(local + 28, 2);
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
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    const ByteSink sink = [&](std::string_view bytes) {
      crc = crc32_update(crc, bytes);
      size += bytes.size();
      visit_.bytes(bytes);
      return true;
    };
    if (entry.method == 0) {
      unsigned char buf[65536];
      while (size < entry.size) {
        const std::size_t n = source.take(buf, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buf, entry.size - size)));
        if (n == 0) return damaged(entry.name + " ends early");
        sink(std::string_view(reinterpret_cast<const char*>(buf), n));
      }
    } else if (auto error = inflate_stream(source, sink, entry.size)) {
      return damaged(entry.name + ": " + *error);
    }
    unpacked_ += size;
    if (size != entry.size || crc != entry.crc) return damaged(entry.name + " does not match its size or check sum");
    visit_.end();
    return {};
  }

  std::istream& in_;
  std::string_view name_;
  ArchiveVisitor& visit_;
  std::uint64_t limit_;
  std::uint64_t unpacked_ = 0;
  std::uint64_t file_size_ = 0;
  std::uint64_t shift_ = 0;  // the bytes in front of the archive proper
};

}  // namespace

Result<void> archive_read_zip(std::istream& in, std::string_view name, ArchiveVisitor& visit,
                              std::uint64_t unpacked_limit) {
  return ZipReader(in, name, visit, unpacked_limit).run();
}

}  // namespace kest
