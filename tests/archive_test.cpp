// The package archives a publish uploads, read member by member: archives
// made by the real tools (GNU tar and gzip, Python's tarfile and zipfile,
// which npm's and the Python index's packers resemble), then damaged ones.

#include "archive/archive.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "proc/proc.hpp"
#include "support/sandbox.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

const Logger kQuiet{"test", "archive", std::nullopt};

struct Seen {
  std::string name;
  ArchiveMember::Type type;
  std::uint64_t size;
  std::optional<std::string> content;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{" << s.name << ", " << static_cast<int>(s.type) << ", " << s.size << ", "
      << (s.content ? "\"" + s.content->substr(0, 40) + "\"" : "none") << "}";
}

Result<std::vector<Seen>> read_all(const fs::path& path, std::size_t limit) {
  std::vector<Seen> seen;
  auto read = archive_read(path, limit, [&](const ArchiveMember& m) {
    seen.push_back({m.name, m.type, m.size, m.content ? std::optional<std::string>(*m.content) : std::nullopt});
  });
  if (!read) return std::move(read).error();
  return seen;
}

void run(const fs::path& dir, std::vector<std::string> argv) {
  const std::string program = argv.front();
  argv.erase(argv.begin());
  auto out = proc_run_checked(cmd_with_cwd(cmd_new(program, std::move(argv)), dir), kQuiet);
  ASSERT_TRUE(out) << out.error().message << (out.error().details ? out.error().details->dump() : "");
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

constexpr auto kFile = ArchiveMember::Type::file;
constexpr auto kFolder = ArchiveMember::Type::folder;
constexpr auto kOther = ArchiveMember::Type::other;

TEST(Archive, GnuTarWithLongNamesLinksAndEveryKindOfBlock) {
  test::Sandbox box;
  const fs::path src = box.root() / "src";
  const std::string long_dir = "package/" + std::string(120, 'd');
  box.write_file(fs::path("src") / long_dir / "cfg.js", "module.exports = 1;\n");
  box.write_file("src/package/text.txt", std::string(5000, 'a') + "\n");       // fixed or dynamic codes
  const std::string noise = random_bytes(70000, 1);                             // stored blocks
  box.write_file("src/package/noise.bin", noise);
  box.write_file("src/package/empty.txt", "");
  fs::create_symlink("text.txt", src / "package" / "link.txt");
  run(src, {"tar", "--format=gnu", "--sort=name", "-cf", "../p.tar", "package"});
  for (const char* level : {"-1", "-9"}) {
    SCOPED_TRACE(level);
    fs::remove(box.root() / "p.tgz");
    run(box.root(), {"sh", "-c", std::string("gzip ") + level + " -c p.tar > p.tgz"});
    auto seen = read_all(box.root() / "p.tgz", 10000);
    ASSERT_TRUE(seen) << seen.error().message;
    EXPECT_EQ(*seen, (std::vector<Seen>{
                         {"package/", kFolder, 0, std::nullopt},
                         {long_dir + "/", kFolder, 0, std::nullopt},
                         {long_dir + "/cfg.js", kFile, 20, "module.exports = 1;\n"},
                         {"package/empty.txt", kFile, 0, ""},
                         {"package/link.txt", kOther, 0, std::nullopt},
                         {"package/noise.bin", kFile, 70000, std::nullopt},  // above the limit: not held
                         {"package/text.txt", kFile, 5001, std::string(5000, 'a') + "\n"},
                     }));
  }
  // Larger than the limit is told by the size alone; at the limit it is read.
  auto whole = read_all(box.root() / "p.tgz", 70000);
  ASSERT_TRUE(whole);
  EXPECT_EQ((*whole)[5].content, std::optional<std::string>(noise));
}

// pax headers (Python's default) name long and non-ASCII paths; a gzip file
// of two members is one stream.
TEST(Archive, PaxNamesAndGzipMembersInARow) {
  test::Sandbox box;
  const std::string script =
      "import io, sys, tarfile\n"
      "for name, fmt in (('a.tar.gz', tarfile.PAX_FORMAT), ('b.tar.gz', tarfile.USTAR_FORMAT)):\n"
      "    with tarfile.open(name, 'w:gz', format=fmt) as t:\n"
      "        for path, data in (('demo-1.0/src/caf\\u00e9/' + 'x' * 90 + '.py', b'A = 1\\n'),\n"
      "                           ('demo-1.0/' + 'p' * 140 + '/PKG-INFO', b'Name: demo\\n')):\n"
      "            if fmt == tarfile.USTAR_FORMAT: path = path.replace('\\u00e9', 'e')\n"
      "            info = tarfile.TarInfo(path)\n"
      "            info.size = len(data)\n"
      "            t.addfile(info, io.BytesIO(data))\n";
  run(box.root(), {"python3", "-c", script});
  const std::string x90(90, 'x'), p140(140, 'p');
  auto pax = read_all(box.root() / "a.tar.gz", 100);
  ASSERT_TRUE(pax) << pax.error().message;
  EXPECT_EQ(*pax, (std::vector<Seen>{{"demo-1.0/src/caf\xC3\xA9/" + x90 + ".py", kFile, 6, "A = 1\n"},
                                     {"demo-1.0/" + p140 + "/PKG-INFO", kFile, 11, "Name: demo\n"}}));
  // ustar's prefix field holds the folders of a long path.
  auto ustar = read_all(box.root() / "b.tar.gz", 100);
  ASSERT_TRUE(ustar) << ustar.error().message;
  EXPECT_EQ((*ustar)[0].name, "demo-1.0/src/cafe/" + x90 + ".py");

  // Two gzip members in a row hold one tar stream.
  run(box.root(), {"sh", "-c", "printf 'hello\\n' > hello && tar -cf one.tar hello && head -c 1024 one.tar | gzip > "
                               "two.tgz && tail -c +1025 one.tar | gzip >> two.tgz"});
  auto two = read_all(box.root() / "two.tgz", 100);
  ASSERT_TRUE(two) << two.error().message;
  EXPECT_EQ(*two, (std::vector<Seen>{{"hello", kFile, 6, "hello\n"}}));
}

TEST(Archive, ZipMembersStoredDeflatedLinkedAndZip64) {
  test::Sandbox box;
  const std::string script =
      "import sys, zipfile\n"
      "with zipfile.ZipFile('w.whl', 'w') as z:\n"
      "    z.writestr('demo/', '')\n"
      "    z.writestr(zipfile.ZipInfo('demo/stored.py'), 'A = 1\\n')\n"
      "    z.writestr('demo/deflated.py', 'B = 2\\n' * 1000, compress_type=zipfile.ZIP_DEFLATED)\n"
      "    big = zipfile.ZipInfo('demo/big.txt')\n"
      "    big.compress_type = zipfile.ZIP_DEFLATED\n"
      "    with z.open(big, 'w', force_zip64=True) as f: f.write(b'c' * 5000)\n"
      "    link = zipfile.ZipInfo('demo/link.py')\n"
      "    link.create_system = 3\n"
      "    link.external_attr = 0o120777 << 16\n"
      "    z.writestr(link, 'stored.py')\n"
      "    z.comment = b'a comment after the directory'\n"
      // The same directory behind a zip64 end record, as writers of large
      // archives put it.
      "import struct\n"
      "data = open('w.whl', 'rb').read()\n"
      "at = data.rfind(b'PK\\x05\\x06')\n"
      "_, _, _, _, n, size, offset, _ = struct.unpack('<IHHHHIIH', data[at:at + 22])\n"
      "end64 = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, n, n, size, offset)\n"
      "locator = struct.pack('<IIQI', 0x07064b50, 0, at, 1)\n"
      "end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)\n"
      "open('w64.whl', 'wb').write(data[:at] + end64 + locator + end)\n";
  run(box.root(), {"python3", "-c", script});
  std::string deflated;
  for (int i = 0; i < 1000; ++i) deflated += "B = 2\n";
  auto seen = read_all(box.root() / "w.whl", 4096);
  ASSERT_TRUE(seen) << seen.error().message;
  EXPECT_EQ(*seen, (std::vector<Seen>{{"demo/", kFolder, 0, std::nullopt},
                                      {"demo/stored.py", kFile, 6, "A = 1\n"},
                                      {"demo/deflated.py", kFile, 6000, std::nullopt},
                                      {"demo/big.txt", kFile, 5000, std::nullopt},
                                      {"demo/link.py", kOther, 9, std::nullopt}}));
  seen = read_all(box.root() / "w.whl", 6000);
  ASSERT_TRUE(seen) << seen.error().message;
  EXPECT_EQ((*seen)[2].content, std::optional<std::string>(deflated));
  EXPECT_EQ((*seen)[3].content, std::optional<std::string>(std::string(5000, 'c')));

  auto zip64 = read_all(box.root() / "w64.whl", 6000);
  ASSERT_TRUE(zip64) << zip64.error().message;
  EXPECT_EQ(*zip64, *seen);
}

// A damaged archive is an error naming it, never a short list of members
// that would let the rest go out unread.
TEST(Archive, DamagedArchivesAreRefused) {
  test::Sandbox box;
  box.write_file("src/a.txt", std::string(3000, 'q') + "\n");
  run(box.root() / "src", {"sh", "-c",
                           "tar -czf ../good.tgz a.txt && python3 -c \"import zipfile; "
                           "zipfile.ZipFile('../good.zip', 'w', zipfile.ZIP_DEFLATED).writestr('a.txt', 'q' * 3000)\""});
  const std::string tgz = test::read_file(box.root() / "good.tgz");
  const std::string zip = test::read_file(box.root() / "good.zip");
  ASSERT_TRUE(read_all(box.root() / "good.tgz", 10000));
  ASSERT_TRUE(read_all(box.root() / "good.zip", 10000));
  const auto flip = [](std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x55);
    return s;
  };
  const struct {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"plain.tgz", "just text, not compressed"},
      {"cut.tgz", tgz.substr(0, tgz.size() / 2)},
      {"check.tgz", flip(tgz, tgz.size() - 6)},   // the trailer's CRC
      {"empty.tgz", ""},
      {"plain.whl", "PK not really"},
      {"cut.zip", zip.substr(0, zip.size() - 30)},
      {"check.zip", flip(zip, 40)},  // inside the deflated member
  };
  for (const auto& c : cases) {
    box.write_file(c.name, c.bytes);
    const auto read = read_all(box.root() / c.name, 10000);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().code, ErrorCode::E_IO) << c.name;
    EXPECT_TRUE(read.error().message.starts_with("cannot read " + c.name + ": ")) << read.error().message;
  }
}

}  // namespace
}  // namespace kest
