// The package archives a publish uploads, read member by member: archives
// made by the real tools (GNU tar and gzip, Python's tarfile and zipfile,
// which npm's and the Python index's packers resemble), archives crafted the
// way extractors read differently, then damaged ones and ones that unpack
// to more than they may.

#include "archive/archive.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <random>

#include "proc/proc.hpp"
#include "support/pax_tarballs.hpp"
#include "support/sandbox.hpp"
#include "support/text_lines.hpp"
#include "support/tokens.hpp"
#include "support/zlib_deflate.hpp"

namespace kest {
namespace {

namespace fs = std::filesystem;

const Logger kQuiet{"test", "archive", std::nullopt};

struct Seen {
  std::string name;
  ArchiveMember::Type type;
  std::uint64_t size;
  std::optional<std::string> content;  // a file's bytes
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << "{" << s.name << ", " << static_cast<int>(s.type) << ", " << s.size << ", "
      << (s.content ? "\"" + s.content->substr(0, 40) + "\" (" + std::to_string(s.content->size()) + " bytes)"
                    : "none")
      << "}";
}

// Every member, with the bytes of every file, as they were handed on.
class Recorder final : public ArchiveVisitor {
 public:
  bool begin(const ArchiveMember& m) override {
    EXPECT_FALSE(open_) << "a member began before the one before it ended: " << m.name;
    seen.push_back({m.name, m.type, m.size, std::nullopt});
    if (m.type == ArchiveMember::Type::file) {
      seen.back().content.emplace();
      open_ = true;
    }
    return true;
  }
  void bytes(std::string_view piece) override {
    EXPECT_TRUE(open_);
    if (!open_) return;
    seen.back().content->append(piece);
    handed += piece.size();
    largest_piece = std::max(largest_piece, piece.size());
  }
  void end() override {
    EXPECT_TRUE(open_);
    open_ = false;
  }

  std::vector<Seen> seen;
  std::uint64_t handed = 0;
  std::size_t largest_piece = 0;

 private:
  bool open_ = false;
};

Result<std::vector<Seen>> read_all(const fs::path& path, std::uint64_t limit = kArchiveUnpackedLimit) {
  Recorder recorder;
  auto read = archive_read(path, recorder, limit);
  if (!read) return std::move(read).error();
  return recorder.seen;
}

void run(const fs::path& dir, std::vector<std::string> argv) {
  const std::string program = argv.front();
  argv.erase(argv.begin());
  auto out = proc_run_checked(cmd_with_cwd(cmd_new(program, std::move(argv)), dir), kQuiet);
  ASSERT_TRUE(out) << out.error().message << (out.error().details ? out.error().details->dump() : "");
}

// What a real program prints.
std::string output_of(const fs::path& dir, std::vector<std::string> argv) {
  const std::string program = argv.front();
  argv.erase(argv.begin());
  auto out = proc_run_checked(cmd_with_cwd(cmd_new(program, std::move(argv)), dir), kQuiet);
  EXPECT_TRUE(out) << out.error().message << (out.error().details ? out.error().details->dump() : "");
  return out ? out->stdout_text : std::string();
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

// gzip's own format, from zlib.
std::string gzip(std::string_view data) { return test::zlib_deflate(data, 15 + 16); }

// The header's check sum written anew, in unsigned bytes or in signed ones
// as some old writers summed it.
std::string with_check_sum(std::string h, bool signed_sum = false) {
  h.replace(148, 8, "        ");
  long long sum = 0;
  for (const char c : h) sum += signed_sum ? static_cast<signed char>(c) : static_cast<unsigned char>(c);
  char field[16];
  std::snprintf(field, sizeof field, "%06llo", sum);
  h.replace(148, 6, field);
  h[154] = '\0';
  return h;
}

// A ustar header block.
std::string tar_header(std::string_view name, std::uint64_t size, char type, bool signed_sum = false) {
  std::string h(512, '\0');
  h.replace(0, name.size(), name);
  const auto octal = [&](std::size_t at, std::size_t width, std::uint64_t value) {
    char field[24];
    std::snprintf(field, sizeof field, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
    h.replace(at, width - 1, field);
  };
  octal(100, 8, 0644);
  octal(108, 8, 0);
  octal(116, 8, 0);
  octal(124, 12, size);
  octal(136, 12, 0);
  h[156] = type;
  h.replace(257, 8, std::string_view("ustar\0" "00", 8));
  return with_check_sum(std::move(h), signed_sum);
}

// `header` with `bytes` at `at`, its check sum made to match.
std::string patched(std::string header, std::size_t at, std::string_view bytes) {
  header.replace(at, bytes.size(), bytes);
  return with_check_sum(std::move(header));
}

// `data` padded to whole blocks.
std::string tar_data(std::string_view data) {
  std::string out(data);
  out.append((512 - data.size() % 512) % 512, '\0');
  return out;
}

// A pax header of type `type` ('x': for the next member, 'g': for every
// member after it) holding these records.
std::string pax_records(const std::vector<std::pair<std::string, std::string>>& records, char type = 'x') {
  std::string body;
  for (const auto& [key, value] : records) {
    const std::string record = key + "=" + value;
    std::size_t len = record.size() + 3;
    while (std::to_string(len).size() + record.size() + 2 != len) ++len;
    body += std::to_string(len) + " " + record + "\n";
  }
  return tar_header("././@PaxHeader", body.size(), type) + tar_data(body);
}

// A pax header naming the next member's path and size.
std::string pax_header(std::string_view path, std::uint64_t size) {
  return pax_records({{"path", std::string(path)}, {"size", std::to_string(size)}});
}

const std::string kEndMarker(1024, '\0');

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
    auto seen = read_all(box.root() / "p.tgz");
    ASSERT_TRUE(seen) << seen.error().message;
    EXPECT_EQ(*seen, (std::vector<Seen>{
                         {"package/", kFolder, 0, std::nullopt},
                         {long_dir + "/", kFolder, 0, std::nullopt},
                         {long_dir + "/cfg.js", kFile, 20, "module.exports = 1;\n"},
                         {"package/empty.txt", kFile, 0, ""},
                         {"package/link.txt", kOther, 0, std::nullopt},
                         {"package/noise.bin", kFile, 70000, noise},
                         {"package/text.txt", kFile, 5001, std::string(5000, 'a') + "\n"},
                     }));
  }
}

// pax headers (Python's default) name long and non-ASCII paths; a gzip file
// of two members is one stream, cut inside a file's data.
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
  auto pax = read_all(box.root() / "a.tar.gz");
  ASSERT_TRUE(pax) << pax.error().message;
  EXPECT_EQ(*pax, (std::vector<Seen>{{"demo-1.0/src/caf\xC3\xA9/" + x90 + ".py", kFile, 6, "A = 1\n"},
                                     {"demo-1.0/" + p140 + "/PKG-INFO", kFile, 11, "Name: demo\n"}}));
  // ustar's prefix field holds the folders of a long path.
  auto ustar = read_all(box.root() / "b.tar.gz");
  ASSERT_TRUE(ustar) << ustar.error().message;
  EXPECT_EQ((*ustar)[0].name, "demo-1.0/src/cafe/" + x90 + ".py");

  // The second gzip member holds the end of the file's data and the end
  // marker: the file is read whole across the two.
  std::string text;
  for (int i = 0; text.size() < 3000; ++i) text += "line " + std::to_string(i) + "\n";
  box.write_file("hello", text);
  run(box.root(), {"sh", "-c", "tar -cf one.tar hello && head -c 2000 one.tar | gzip > two.tgz && "
                               "tail -c +2001 one.tar | gzip >> two.tgz"});
  auto two = read_all(box.root() / "two.tgz");
  ASSERT_TRUE(two) << two.error().message;
  EXPECT_EQ(*two, (std::vector<Seen>{{"hello", kFile, text.size(), text}}));
}

// Forms that GNU tar and Python's tarfile unpack into other bytes than a
// reader that passes over them finds: a global header (which tarfile
// writes) that gives notes.txt its size, its own header saying 0 and its
// data beginning as the archive's end marker does; GNU's pax 1.0 sparse
// form (tarfile writes its records, GNU tar every sparse form), its data a
// map of holes before the text. Each is refused, naming the member; a
// global header of git's changes nothing.
TEST(Archive, MembersExtractorsUnpackToOtherBytesAreRefused) {
  test::Sandbox box;
  const std::string text = "T = \"" + test::fake_github_token() + "\"\n";
  const std::string sparse =
      "notes.txt is a sparse file (extractors fill in the holes its map gives), which is not read";
  const struct {
    std::string form;
    std::string extracted;  // notes.txt, as both unpack it
    std::string reason;
  } forms[] = {
      {"global-size", std::string(1024, '\0') + text,
       "notes.txt takes its size from a global extended header, which extractors apply and this reader does not"},
      {"sparse", text, sparse},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.form);
    const std::string name = f.form + ".tgz";
    run(box.root(), {"python3", "-c", std::string(test::kPaxTarballScript), f.form, name, "", text});
    EXPECT_EQ(output_of(box.root(), {"python3", "-c", std::string(test::kTarfileExtractScript), name, "notes.txt"}),
              f.extracted);
    EXPECT_EQ(output_of(box.root(), {"tar", "-xzOf", name, "notes.txt"}), f.extracted);
    const auto read = read_all(box.root() / name);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, ErrorCode::E_IO);
    EXPECT_EQ(read.error().message, "cannot read " + name + ": " + f.reason);
  }

  // A file with a hole (GNU tar packs only those as sparse).
  box.write_file("src/notes.txt", text);
  run(box.root() / "src", {"sh", "-c", "truncate -s 65536 holes && cat notes.txt >> holes && mv holes notes.txt"});
  for (const std::string format : {"gnu", "pax --sparse-version=0.0", "pax --sparse-version=0.1",
                                   "pax --sparse-version=1.0"}) {
    SCOPED_TRACE(format);
    fs::remove(box.root() / "gnu-sparse.tgz");
    run(box.root() / "src", {"sh", "-c", "tar --sparse --format=" + format + " -czf ../gnu-sparse.tgz notes.txt"});
    EXPECT_EQ(output_of(box.root(), {"tar", "-xzOf", "gnu-sparse.tgz"}),
              std::string(std::size_t{1} << 16, '\0') + text);
    const auto read = read_all(box.root() / "gnu-sparse.tgz");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "cannot read gnu-sparse.tgz: " + sparse);
  }

  const fs::path repo = box.git_project("repo");
  box.git(repo, {"archive", "--format=tar", "-o", "../git.tar", "HEAD"});
  const std::string tar = test::read_file(box.root() / "git.tar");
  ASSERT_EQ(tar[156], 'g');
  box.write_file("git.tgz", gzip(tar));
  const auto read = read_all(box.root() / "git.tgz");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (std::vector<Seen>{{"README.md", kFile, fs::file_size(repo / "README.md"),
                                       test::read_file(repo / "README.md")}}));
}

// gzip's optional header fields (extra bytes, a name, a comment, the
// header's own check sum) are passed over, as Python's gzip does.
TEST(Archive, GzipHeaderWithEveryOptionalField) {
  test::Sandbox box;
  const std::string plain = gzip(tar_header("inside.txt", 6, '0') + tar_data("hello\n") + kEndMarker);
  std::string header = plain.substr(0, 10);
  header[3] = 2 | 4 | 8 | 16;  // FHCRC, FEXTRA, FNAME, FCOMMENT
  header += std::string("\x04\x00" "AbCd", 6) + std::string("inside.tar\0", 11) + std::string("a comment\0", 10) +
            "\x12\x34";
  box.write_file("fields.tgz", header + plain.substr(10));
  EXPECT_EQ(output_of(box.root(), {"python3", "-c", "import sys, tarfile; print(tarfile.open(sys.argv[1]).getnames())",
                                   "fields.tgz"}),
            "['inside.txt']\n");
  const auto read = read_all(box.root() / "fields.tgz");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, (std::vector<Seen>{{"inside.txt", kFile, 6, "hello\n"}}));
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
  auto seen = read_all(box.root() / "w.whl");
  ASSERT_TRUE(seen) << seen.error().message;
  // A Unix link's mode does not make it one: Python's zipfile, which
  // installs wheels, unpacks it as a file holding the target's name.
  EXPECT_EQ(*seen, (std::vector<Seen>{{"demo/", kFolder, 0, std::nullopt},
                                      {"demo/stored.py", kFile, 6, "A = 1\n"},
                                      {"demo/deflated.py", kFile, 6000, deflated},
                                      {"demo/big.txt", kFile, 5000, std::string(5000, 'c')},
                                      {"demo/link.py", kFile, 9, "stored.py"}}));

  auto zip64 = read_all(box.root() / "w64.whl");
  ASSERT_TRUE(zip64) << zip64.error().message;
  EXPECT_EQ(*zip64, *seen);
}

// A member of any size reaches the visitor in pieces, never whole.
TEST(Archive, LargeMembersArriveInPieces) {
  test::Sandbox box;
  const std::string script =
      "import tarfile, zipfile, io\n"
      "data = b''.join(b'%08d some text that compresses\\n' % i for i in range(400000))\n"
      "with tarfile.open('big.tgz', 'w:gz') as t:\n"
      "    info = tarfile.TarInfo('big.js'); info.size = len(data); t.addfile(info, io.BytesIO(data))\n"
      "with zipfile.ZipFile('big.whl', 'w') as z:\n"
      "    z.writestr('big.js', data, compress_type=zipfile.ZIP_DEFLATED)\n"
      "    z.writestr('stored.js', data, compress_type=zipfile.ZIP_STORED)\n"
      "open('big.js', 'wb').write(data)\n";
  run(box.root(), {"python3", "-c", script});
  const std::string data = test::read_file(box.root() / "big.js");
  ASSERT_GT(data.size(), std::size_t{10} << 20);
  for (const char* name : {"big.tgz", "big.whl"}) {
    SCOPED_TRACE(name);
    Recorder recorder;
    ASSERT_TRUE(archive_read(box.root() / name, recorder));
    ASSERT_FALSE(recorder.seen.empty());
    for (const Seen& s : recorder.seen) EXPECT_TRUE(s.content == data) << s.name;
    EXPECT_LE(recorder.largest_piece, std::size_t{1} << 20);
  }
}

// Where extractors read a tar differently, every member that any of them
// unpacks is read, or the archive is refused. Each case is listed as
// GNU tar lists it when GNU tar reads it so.
TEST(Archive, TarEntriesAsExtractorsReadThem) {
  test::Sandbox box;
  const std::string hello = tar_header("inside.txt", 6, '0') + tar_data("hello\n");
  const std::string long_name(150, 'L');
  const struct {
    std::string name;
    std::string tar;
    std::vector<Seen> members;
    bool gnu_tar_agrees;
    std::string refused = {};  // why, when it is
  } cases[] = {
      // GNU tar, Python's tarfile and npm's reader read no data after a
      // folder or a hard link, whatever size its header gives: the next
      // header follows at once.
      {"folder-with-size",
       tar_header("dir/", 512, '5') + hello + kEndMarker,
       {{"dir/", kFolder, 0, std::nullopt}, {"inside.txt", kFile, 6, "hello\n"}},
       true},
      {"hard-link-with-size",
       tar_header("hard", 512, '1') + hello + kEndMarker,
       {{"hard", kOther, 0, std::nullopt}, {"inside.txt", kFile, 6, "hello\n"}},
       true},
      // After a symbolic link GNU tar passes over the data, Python reads a
      // header there: neither reading is safe to choose.
      {"symlink-with-size", tar_header("sym", 512, '2') + tar_header("a.txt", 0, '0') + hello + kEndMarker, {},
       false, "sym is a link, device or pipe with data, which extractors read differently"},
      // Without the end marker, every extractor reads to the end.
      {"no-end-marker", hello, {{"inside.txt", kFile, 6, "hello\n"}}, true},
      // npm's reader goes on after one zero block (GNU tar and Python stop).
      {"lone-zero-block",
       tar_header("one.txt", 4, '0') + tar_data("one\n") + std::string(512, '\0') + hello + kEndMarker,
       {{"one.txt", kFile, 4, "one\n"}, {"inside.txt", kFile, 6, "hello\n"}},
       false},
      // The pax values reach the member through a GNU long-name header: the
      // header's size of 0 would leave the data to be read as a header.
      {"pax-then-long-name",
       pax_header(long_name, 6) + tar_header("././@LongLink", long_name.size() + 1, 'L') +
           tar_data(long_name + '\0') + tar_header("short", 0, '0') + tar_data("hello\n") + kEndMarker,
       {{long_name, kFile, 6, "hello\n"}},
       true},
      // More than a pax header of any package holds.
      {"large-pax-header",
       [&] {
         const std::string record = " comment=" + std::string((1 << 20) + 100, 'c') + "\n";
         const std::string len = std::to_string(record.size() + 7);
         return tar_header("././@PaxHeader", len.size() + record.size(), 'x') + tar_data(len + record) + hello +
                kEndMarker;
       }(),
       {},
       false,
       "an extended member header is larger than 1 MiB"},
      {"pax-and-long-name-differ",
       pax_header("a.txt", 6) + tar_header("././@LongLink", long_name.size() + 1, 'L') +
           tar_data(long_name + '\0') + tar_header("short", 6, '0') + tar_data("hello\n") + kEndMarker,
       {},
       false,
       "a member has two names (a pax path and a GNU long name), which extractors choose between differently"},
      {"signed-check-sum",
       tar_header("caf\xC3\xA9.txt", 6, '0', true) + tar_data("hello\n") + kEndMarker,
       {{"caf\xC3\xA9.txt", kFile, 6, "hello\n"}},
       true},
      // A kind no extractor knows is unpacked as a file.
      {"unknown-kind", tar_header("odd", 6, 'Z') + tar_data("hello\n") + kEndMarker,
       {{"odd", kFile, 6, "hello\n"}},
       true},
      // GNU tar makes a folder of a file named as one, and reads a header
      // where its data is: so does Python's tarfile for the oldest kind
      // ('\0'), while it unpacks the data of the others ('0', '7') as a file.
      {"file-named-as-folder", tar_header("d/", 1024, '\0') + hello + kEndMarker, {}, false,
       "d/ is a file named as a folder, with data, which extractors read differently"},
      {"regular-named-as-folder", tar_header("d/", 1024, '0') + hello + kEndMarker, {}, false,
       "d/ is a file named as a folder, with data, which extractors read differently"},
      {"pax-path-as-folder", pax_records({{"path", "d/"}}) + tar_header("f", 1024, '7') + hello + kEndMarker, {},
       false, "d/ is a file named as a folder, with data, which extractors read differently"},
      {"empty-file-named-as-folder", tar_header("d/", 0, '0') + hello + kEndMarker,
       {{"d/", kFile, 0, ""}, {"inside.txt", kFile, 6, "hello\n"}},
       true},
      // Solaris's extended header, read as pax's by both.
      {"solaris-extended-header",
       pax_records({{"path", "sol.txt"}, {"size", "6"}}, 'X') + tar_header("short", 0, '0') + tar_data("hello\n") +
           kEndMarker,
       {{"sol.txt", kFile, 6, "hello\n"}},
       true},
      // A global header that names no member's path or size (git writes
      // its commit this way) changes nothing; one that does would give it
      // to every member after it.
      {"global-comment", pax_records({{"comment", "0123abcd"}}, 'g') + hello + kEndMarker,
       {{"inside.txt", kFile, 6, "hello\n"}},
       true},
      {"global-path", pax_records({{"path", "every.txt"}}, 'g') + hello + kEndMarker, {}, false,
       "inside.txt takes its path from a global extended header, which extractors apply and this reader does not"},
      {"global-sparse-map", pax_records({{"GNU.sparse.map", "0,6"}}, 'g') + hello + kEndMarker, {}, false,
       "inside.txt takes its GNU.sparse.map from a global extended header, which extractors apply and this reader "
       "does not"},
      // Sparse files: the old GNU kind, and pax 0.1 (the map as a record).
      {"old-gnu-sparse", tar_header("holes.txt", 6, 'S') + tar_data("hello\n") + kEndMarker, {}, false,
       "holes.txt is a sparse file (extractors fill in the holes its map gives), which is not read"},
      {"pax-sparse-map",
       pax_records({{"GNU.sparse.size", "70000"}, {"GNU.sparse.map", "65536,6"}, {"GNU.sparse.name", "holes.txt"}}) +
           tar_header("GNUSparseFile.0/holes.txt", 6, '0') + tar_data("hello\n") + kEndMarker,
       {}, false, "holes.txt is a sparse file (extractors fill in the holes its map gives), which is not read"},
      // Python's tarfile puts the prefix field in front of the name of every
      // header; GNU tar only of POSIX ones.
      {"prefix-outside-posix",
       patched(patched(tar_header("f.txt", 6, '0'), 257, std::string_view("ustar  \0", 8)), 345, "pre") +
           tar_data("hello\n") + kEndMarker,
       {}, false, "f.txt has a name prefix that extractors read differently (its header is not POSIX ustar)"},
      // Both take a GNU long name over the header's name and its prefix.
      {"prefix-under-a-long-name",
       tar_header("././@LongLink", 9, 'L') + tar_data(std::string("long.txt", 9)) +
           patched(patched(tar_header("f.txt", 6, '0'), 257, std::string_view("ustar  \0", 8)), 345, "pre") +
           tar_data("hello\n") + kEndMarker,
       {{"long.txt", kFile, 6, "hello\n"}},
       true},
      // Two headers of one kind for one member: GNU tar takes the last, Python
      // the first.
      {"two-pax-headers",
       pax_records({{"path", "first.txt"}}) + pax_records({{"path", "second.txt"}}) + hello + kEndMarker, {},
       false, "a member has two extended headers of one kind, which extractors choose between differently"},
      {"two-long-names",
       tar_header("././@LongLink", 6, 'L') + tar_data(std::string("first", 6)) + tar_header("././@LongLink", 7, 'L') +
           tar_data(std::string("second", 7)) + hello + kEndMarker,
       {}, false, "a member has two extended headers of one kind, which extractors choose between differently"},
      // Python's tarfile fails there, GNU tar ends the archive.
      {"pax-then-empty-block", pax_header("a.txt", 6) + std::string(512, '\0') + hello + kEndMarker, {}, false,
       "an extended member header is followed by an empty block, which extractors read differently"},
      // An empty value: GNU tar takes the header's own, Python's tarfile an
      // empty name or a size of 0 (and reads the data as the next header).
      {"empty-pax-size", pax_records({{"size", ""}}) + tar_header("f", 1024, '0') + hello + kEndMarker, {}, false,
       "an extended member header gives an empty size"},
      {"empty-pax-path", pax_records({{"path", ""}}) + hello + kEndMarker, {}, false,
       "an extended member header gives an empty path"},
      {"pax-size-past-64-bits", pax_records({{"size", "18446744073709551622"}}) + hello + kEndMarker, {}, false,
       "an extended member header gives a bad size"},
      // A record's length past 64 bits, which read modulo 2^64 is the
      // record's own.
      {"pax-length-past-64-bits",
       tar_header("././@PaxHeader", 32, 'x') + tar_data("18446744073709551648 path=a.txt\n") + hello + kEndMarker,
       {}, false, "an extended member header is damaged"},
      {"pax-trailing-bytes",
       tar_header("././@PaxHeader", 17, 'x') + tar_data("14 path=a.txt\nxyz") + hello + kEndMarker,
       {}, false, "an extended member header is damaged"},
      // Python's tarfile drops a record's last byte, whatever it is; GNU tar
      // wants a line end there.
      {"pax-record-without-line-end", tar_header("././@PaxHeader", 14, 'x') + tar_data("14 path=a.txtx") + hello +
           kEndMarker, {}, false, "an extended member header is damaged"},
      {"pax-record-past-its-header", tar_header("././@PaxHeader", 14, 'x') + tar_data("15 path=a.txt\n") + hello +
           kEndMarker, {}, false, "an extended member header is damaged"},
      // Sizes past the octal digits, in base 256 (a first byte of 0x80).
      {"base-256-size", patched(tar_header("big.txt", 0, '0'), 124, std::string("\x80\0\0\0\0\0\0\0\0\0\0\x06", 12)) +
           tar_data("hello\n") + kEndMarker,
       {{"big.txt", kFile, 6, "hello\n"}},
       true},
      // A first byte of 0xFF starts a negative number; others are no form.
      {"negative-base-256-size",
       patched(tar_header("big.txt", 0, '0'), 124, std::string("\xFF\0\0\0\0\0\0\0\0\0\0\x06", 12)) +
           tar_data("hello\n") + kEndMarker,
       {}, false, "a member header gives no size"},
      {"base-256-size-past-64-bits",
       patched(tar_header("big.txt", 0, '0'), 124, std::string("\x80\0\0\x01\0\0\0\0\0\0\0\x06", 12)) +
           tar_data("hello\n") + kEndMarker,
       {}, false, "a member header gives no size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = box.write_file(c.name + ".tgz", gzip(c.tar));
    auto seen = read_all(path);
    if (!c.refused.empty()) {
      ASSERT_FALSE(seen);
      EXPECT_EQ(seen.error().message, "cannot read " + c.name + ".tgz: " + c.refused);
      continue;
    }
    ASSERT_TRUE(seen) << seen.error().message;
    EXPECT_EQ(*seen, c.members);
    if (!c.gnu_tar_agrees) continue;
    std::vector<std::string> names;
    for (const Seen& s : c.members) names.push_back(s.name);
    EXPECT_EQ(test::lines_of(output_of(box.root(), {"tar", "--quoting-style=literal", "-tzf", path.string()})),
              names);
  }
}

// Python's zipfile, which installs wheels, reads the directory through its
// size, with data in front of the archive; it takes the zip64 end record
// right before its locator, whatever the locator and the end record say.
// What it refuses (a zip64 field shorter than the values it must hold, an
// extra field past its entry, a member whose own header names another file,
// an end record cut short) is refused, never read otherwise.
TEST(Archive, ZipAsPythonReadsIt) {
  test::Sandbox box;
  const std::string script =
      "import struct, sys, zipfile\n"
      "def entry_at(data, n):\n"
      "    at = data.find(b'PK\\x01\\x02')\n"
      "    for _ in range(n): at = data.find(b'PK\\x01\\x02', at + 4)\n"
      "    return at\n"
      "with zipfile.ZipFile('w.zip', 'w') as z:\n"
      "    for i in range(3): z.writestr('m%d.txt' % i, 'member %d\\n' % i, compress_type=zipfile.ZIP_DEFLATED)\n"
      "data = open('w.zip', 'rb').read()\n"
      "at = data.rfind(b'PK\\x05\\x06')\n"
      "_, _, _, _, n, size, offset, _ = struct.unpack('<IHHHHIIH', data[at:at + 22])\n"
      "def end64(n, size, offset):\n"
      "    return struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, n, n, size, offset)\n"
      "def locator(at, disks=1): return struct.pack('<IIQI', 0x07064b50, 0, at, disks)\n"
      "marked = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)\n"
      "out = {}\n"
      "out['front.zip'] = b'#!/bin/sh\\necho a program in front\\n' * 40 + data\n"
      "out['count.zip'] = data[:at + 8] + struct.pack('<HH', 1, 1) + data[at + 12:]\n"
      // A zip64 end record with an end record that does not ask for one.
      "out['zip64-unmarked.zip'] = data[:at] + end64(n, size, offset) + locator(at) + data[at:]\n"
      // The locator points at a zip64 end record of an empty directory,
      // stored as a member's data.
      "decoy = end64(0, 0, 0)\n"
      "with zipfile.ZipFile('decoy.zip', 'w') as z:\n"
      "    z.writestr('m0.txt', 'member 0\\n')\n"
      "    z.writestr('decoy.bin', decoy)\n"
      "d = open('decoy.zip', 'rb').read()\n"
      "d_at = d.rfind(b'PK\\x05\\x06')\n"
      "_, _, _, _, d_n, d_size, d_offset, _ = struct.unpack('<IHHHHIIH', d[d_at:d_at + 22])\n"
      "out['locator-elsewhere.zip'] = d[:d_at] + end64(d_n, d_size, d_offset) + locator(d.find(decoy)) + marked\n"
      // The last entry's sizes in a zip64 field that holds one of the two,
      // at the very end of the directory.
      "e = entry_at(data, 2)\n"
      "short = bytearray(data[:at])\n"
      "short[e + 20:e + 28] = b'\\xff' * 8\n"
      "short[e + 30:e + 32] = struct.pack('<H', 12)\n"
      "short += struct.pack('<HHQ', 1, 8, 9)\n"
      "def end(size): return struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, n, n, size, offset, 0)\n"
      "out['short-zip64-field.zip'] = bytes(short) + end(size + 12)\n"
      "past = bytearray(data[:at])\n"
      "past[e + 30:e + 32] = struct.pack('<H', 8)\n"
      "past += struct.pack('<HHI', 0x9999, 16, 0)\n"
      "out['extra-past-entry.zip'] = bytes(past) + end(size + 8)\n"
      "renamed = bytearray(data)\n"
      "renamed[30:36] = b'x0.txt'\n"
      "out['other-local-name.zip'] = bytes(renamed)\n"
      "out['end-record-cut.zip'] = data + b'PK\\x05\\x06' + bytes(8)\n"
      "out['two-disks.zip'] = data[:at] + end64(n, size, offset) + locator(at, 2) + data[at:]\n"
      // The end record's two counts spell its signature: the last one in
      // the file starts a record cut short.
      "out['signature-in-end-record.zip'] = data[:at] + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0x4b50, 0x0605,\n"
      "                                                           size, offset, 1)\n"
      "for name, bytes_ in out.items():\n"
      "    open(name, 'wb').write(bytes_)\n"
      "    try:\n"
      "        with zipfile.ZipFile(name) as z:\n"
      "            for m in z.namelist(): z.read(m)\n"
      "            print(name, *z.namelist())\n"
      "    except Exception:\n"
      "        print(name, 'refused')\n";
  // Each archive's members as Python's zipfile lists them, or "refused".
  std::map<std::string, std::vector<std::string>> python;
  for (const std::string& line : test::lines_of(output_of(box.root(), {"python3", "-c", script}))) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at <= line.size();) {
      const std::size_t space = std::min(line.find(' ', at), line.size());
      words.push_back(line.substr(at, space - at));
      at = space + 1;
    }
    python[words.front()] = std::vector<std::string>(words.begin() + 1, words.end());
  }
  const struct {
    std::string name;
    std::string refused;  // why, when it is
  } cases[] = {
      {"front.zip", ""},
      {"count.zip", ""},
      {"zip64-unmarked.zip", ""},
      {"locator-elsewhere.zip", ""},
      {"short-zip64-field.zip", "its zip64 sizes are damaged"},
      {"extra-past-entry.zip", "its directory is damaged"},
      {"other-local-name.zip", "the header of m0.txt gives another name"},
      {"end-record-cut.zip", "it is not a zip archive"},
      {"two-disks.zip", "it spans several disks"},
      {"signature-in-end-record.zip", "it is not a zip archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(python.contains(c.name));
    auto seen = read_all(box.root() / c.name);
    if (!c.refused.empty()) {
      EXPECT_EQ(python[c.name], std::vector<std::string>{"refused"});
      ASSERT_FALSE(seen);
      EXPECT_EQ(seen.error().message, "cannot read " + c.name + ": " + c.refused);
      continue;
    }
    ASSERT_TRUE(seen) << seen.error().message;
    std::vector<std::string> names;
    for (const Seen& m : *seen) names.push_back(m.name);
    EXPECT_EQ(names, python[c.name]);
  }
  const std::vector<Seen> expected = {{"m0.txt", kFile, 9, "member 0\n"},
                                      {"m1.txt", kFile, 9, "member 1\n"},
                                      {"m2.txt", kFile, 9, "member 2\n"}};
  for (const char* name : {"w.zip", "front.zip", "count.zip", "zip64-unmarked.zip"}) {
    SCOPED_TRACE(name);
    auto seen = read_all(box.root() / name);
    ASSERT_TRUE(seen) << seen.error().message;
    EXPECT_EQ(*seen, expected);
  }
}

// Every limit holds on the bytes actually unpacked, not on what a header
// claims: a member holding more than its size, and many directory entries
// that all point at one member, stop at the limit.
TEST(Archive, LimitsHoldOnWhatIsUnpacked) {
  test::Sandbox box;
  const std::string script =
      "import struct, zipfile, zlib\n"
      "def zip_of(name, data, method, size, copies=1):\n"
      "    packed = data if method == 0 else zlib.compress(data, 9)[2:-4]\n"
      "    crc = zlib.crc32(data)\n"
      "    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, method, 0, 0, crc, len(packed), size,\n"
      "                        len(name), 0) + name\n"
      "    entry = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, method, 0, 0, crc, len(packed), size,\n"
      "                        len(name), 0, 0, 0, 0, 0, 0) + name\n"
      "    directory = entry * copies\n"
      "    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, copies & 0xFFFF, copies & 0xFFFF, len(directory),\n"
      "                      len(local) + len(packed), 0)\n"
      "    return local + packed + directory + end\n"
      "big = b'x' * (1 << 20)\n"
      "open('stored-claims-less.zip', 'wb').write(zip_of(b'a.txt', big, 0, 10))\n"
      "open('deflated-claims-less.zip', 'wb').write(zip_of(b'a.txt', big, 8, 10))\n"
      "unit = b'y' * (1 << 16)\n"
      "open('one-member-many-times.whl', 'wb').write(zip_of(b'a.txt', unit, 8, len(unit), 200))\n"
      "import gzip, io, tarfile\n"
      "raw = io.BytesIO()\n"
      "with tarfile.open(fileobj=raw, mode='w') as t:\n"
      "    for i in range(3):\n"
      "        info = tarfile.TarInfo('m%d' % i); info.size = len(big); t.addfile(info, io.BytesIO(big))\n"
      "tar = raw.getvalue()\n"
      "open('big.tgz', 'wb').write(gzip.compress(tar))\n"
      // The same tar stream as three gzip members, each less than the limit.
      "third = len(tar) // 3 + 1\n"
      "open('members.tgz', 'wb').write(b''.join(gzip.compress(tar[k:k + third]) for k in range(0, len(tar), third)))\n";
  run(box.root(), {"python3", "-c", script});
  const std::uint64_t mib = std::uint64_t{1} << 20;
  const std::uint64_t unit = std::uint64_t{1} << 16;
  const struct {
    std::string name;
    std::uint64_t limit;
    std::string reason;
  } cases[] = {
      {"stored-claims-less.zip", kArchiveUnpackedLimit, "a.txt does not match its size or check sum"},
      {"deflated-claims-less.zip", kArchiveUnpackedLimit, "a.txt: it unpacks to more than 10 bytes"},
      {"one-member-many-times.whl", 5 * unit, "it unpacks to more than 327680 bytes"},
      {"big.tgz", 2 * mib, "it unpacks to more than 2097152 bytes"},
      {"members.tgz", 2 * mib, "it unpacks to more than 2097152 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    auto read = archive_read(box.root() / c.name, recorder, c.limit);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "cannot read " + c.name + ": " + c.reason);
    EXPECT_LE(recorder.handed, std::min(c.limit, 10 * mib));
  }
  // At the limit, all is read.
  auto whole = read_all(box.root() / "one-member-many-times.whl", 200 * unit);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->size(), 200u);
  EXPECT_TRUE(read_all(box.root() / "big.tgz", 4 * mib));
  EXPECT_TRUE(read_all(box.root() / "members.tgz", 4 * mib));
}

// A damaged archive is an error naming it, never a short list of members
// that would let the rest go out unread.
TEST(Archive, DamagedArchivesAreRefused) {
  test::Sandbox box;
  box.write_file("src/a.txt", std::string(3000, 'q') + "\n");
  run(box.root() / "src", {"sh", "-c",
                           "tar -cf ../good.tar a.txt && gzip -c ../good.tar > ../good.tgz && python3 -c \""
                           "import zipfile\n"
                           "z = zipfile.ZipFile('../good.zip', 'w', zipfile.ZIP_DEFLATED)\n"
                           "z.writestr('a.txt', 'q' * 3000)\n"
                           "z.writestr('s.txt', 'stored text', compress_type=zipfile.ZIP_STORED)\n"
                           "z.close()\""});
  const std::string tar = test::read_file(box.root() / "good.tar");
  const std::string tgz = test::read_file(box.root() / "good.tgz");
  const std::string zip = test::read_file(box.root() / "good.zip");
  ASSERT_TRUE(read_all(box.root() / "good.tgz"));
  ASSERT_TRUE(read_all(box.root() / "good.zip"));
  const auto flip = [](std::string s, std::size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x55);
    return s;
  };
  const auto put16 = [](std::string s, std::size_t at, unsigned value) {
    s[at] = static_cast<char>(value & 0xFF);
    s[at + 1] = static_cast<char>(value >> 8);
    return s;
  };
  // The zip's directory entries, its end record, and where the stored
  // member's data lies.
  const std::size_t entry1 = zip.find("PK\x01\x02");
  const std::size_t entry2 = zip.find("PK\x01\x02", entry1 + 4);
  const std::size_t end = zip.rfind("PK\x05\x06");
  const std::size_t stored_text = zip.find("stored text");
  ASSERT_NE(entry2, std::string::npos);
  ASSERT_NE(stored_text, std::string::npos);
  std::string renamed = tar;
  renamed[0] = 'b';
  // A directory that ends inside its last entry: 24 bytes of one more.
  std::string short_entry = zip.substr(0, end) + "PK\x01\x02" + std::string(20, 'x') + zip.substr(end);
  short_entry[end + 24 + 12] = static_cast<char>(short_entry[end + 24 + 12] + 24);
  const struct {
    std::string name;
    std::string bytes;
    std::string reason;
  } cases[] = {
      {"plain.tgz", "just text, not compressed", "it is not gzip-compressed"},
      {"cut.tgz", tgz.substr(0, tgz.size() / 2), "the compressed data ends early"},
      {"check.tgz", flip(tgz, tgz.size() - 6), "its content does not match its check sum"},  // the trailer's CRC
      {"size.tgz", flip(tgz, tgz.size() - 2), "its content does not match its check sum"},   // its size
      {"empty.tgz", "", "it is not gzip-compressed"},
      {"header.tgz", gzip(renamed), "a member header is damaged (its checksum does not match)"},
      {"flags.tgz", put16(tgz, 2, 0xE008), "its gzip header is damaged"},  // flags no reader knows
      {"inside.tgz", gzip(tar.substr(0, 1024)), "it ends inside a member"},
      {"plain.whl", "PK not really", "it is not a zip archive"},
      {"cut.zip", zip.substr(0, zip.size() - 30), "it is not a zip archive"},
      {"check.zip", flip(zip, 40), ""},  // inside the deflated member: the decoder or the check sum
      {"stored-check.zip", flip(zip, stored_text), "s.txt does not match its size or check sum"},
      {"encrypted.zip", put16(zip, entry2 + 8, 1), "s.txt is encrypted"},
      {"method.zip", put16(zip, entry2 + 10, 12), "s.txt is compressed with method 12"},
      {"short-member.zip", put16(zip, entry1 + 24, 3001), "a.txt does not match its size or check sum"},
      {"entry-past-directory.zip", put16(zip, entry2 + 28, 200), "its directory is damaged"},
      {"short-entry.zip", short_entry, "its directory is damaged"},
      {"directory-past-end.zip", put16(zip, end + 12, 0xFFF0), "its directory is out of bounds"},
      {"no-local-header.zip", put16(zip, entry2 + 42, 4), "the header of s.txt is missing"},
      {"stored-size.zip", put16(zip, entry2 + 20, 0xFFF0), "s.txt does not match its size or check sum"},
      {"data-past-end.zip", put16(put16(zip, entry2 + 20, 0xFFF0), entry2 + 24, 0xFFF0), "s.txt is out of bounds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    box.write_file(c.name, c.bytes);
    const auto read = read_all(box.root() / c.name);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().code, ErrorCode::E_IO);
    EXPECT_TRUE(read.error().message.starts_with("cannot read " + c.name + ": " + c.reason)) << read.error().message;
  }

  // A directory larger than any package's is refused before it is read
  // (the file is sparse: what it claims is there, as zeros).
  const fs::path huge = box.root() / "huge.zip";
  {
    std::ofstream out(huge, std::ios::binary);
    out.seekp(std::streamoff{65} << 20);
    const std::string end_record = zip.substr(end);
    out << put16(put16(end_record, 12, 0), 14, 1025);  // 64 MiB + 64 KiB, before the end record
  }
  const auto read = read_all(huge);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "cannot read huge.zip: its directory is out of bounds");
}

}  // namespace
}  // namespace kest
